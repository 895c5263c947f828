// A bound on the work one frame does, in units of the caller's choosing
// (characters to convert, say): work is run while the frame's budget lasts
// and refused after it, and the caller shows something cheaper and asks
// again in a later frame. The first work of a frame always runs. A frame is
// the time since the first work of the window, so no frame clock is needed.
export interface FrameBudget {
  run<T>(cost: number, work: () => T): T | null;
}

export function createFrameBudget(budget: number, frameMs: number, now: () => number = () => performance.now()): FrameBudget {
  let windowStart = -Infinity;
  let spent = 0;
  return {
    run(cost, work) {
      const at = now();
      if (at - windowStart >= frameMs) {
        windowStart = at;
        spent = 0;
      }
      if (spent > 0 && spent + cost > budget) return null;
      spent += cost;
      return work();
    },
  };
}
