// Named moments of the page's start for benchmarks and profiles, as User
// Timing marks ("tk:" and the name). Marking never fails the page.
export type Milestone = 'snapshot-asked' | 'listing-received' | 'snapshot-first-part' | 'snapshot-received' | 'list-drawn';

export function markMilestone(name: Milestone): void {
  try {
    if (performance.getEntriesByName(`tk:${name}`, 'mark').length === 0) performance.mark(`tk:${name}`);
  } catch {
    // no User Timing here
  }
}
