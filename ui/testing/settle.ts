// Lets every promise chain that is ready run to its end: the code under test
// hops through a few hundred microtasks (bridge answers, store updates,
// lanes) without a timer in between, and fake timers never run these.
export async function settle(turns = 1000): Promise<void> {
  for (let i = 0; i < turns; i++) await Promise.resolve();
}
