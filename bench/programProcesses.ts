// The running program's processes and their memory, and the frame-gap probe,
// for the benchmarks that start the real program.
import { readdirSync, readFileSync } from 'node:fs';

export interface ProgramProcesses {
  program?: number;
  web?: number;
  network?: number;
}

// The program started with `home` as HOME and its web and network processes,
// found through /proc.
export function findProcesses(home: string, binary: string): ProgramProcesses {
  const found: ProgramProcesses = {};
  const pids = readdirSync('/proc').filter((p) => /^\d+$/.test(p));
  for (const pid of pids) {
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0] !== binary) continue;
      if (!readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) continue;
      found.program = Number(pid);
    } catch {
      // gone or not ours
    }
  }
  if (found.program === undefined) return found;
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid !== found.program) continue;
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (cmd.includes('WebKitWebProcess')) found.web = Number(pid);
      if (cmd.includes('WebKitNetworkProcess')) found.network = Number(pid);
    } catch {
      // gone
    }
  }
  return found;
}

// One process's memory in MB: resident; proportional (the pages it shares,
// such as the engine's libraries mapped by the program and its web process
// alike, divided among the processes that map them); and its own anonymous
// memory. Zero for a process that is gone.
export interface MemorySizes {
  rss: number;
  pss: number;
  anon: number;
}

function field(text: string, name: string): number {
  const line = text.split('\n').find((l) => l.startsWith(`${name}:`));
  return line ? Number(line.replace(/\D+/g, '')) / 1024 : 0;
}

export function memorySizes(pid: number | undefined): MemorySizes {
  if (pid === undefined) return { rss: 0, pss: 0, anon: 0 };
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    return { rss: field(rollup, 'Rss'), pss: field(rollup, 'Pss'), anon: field(rollup, 'Anonymous') };
  } catch {
    return { rss: 0, pss: 0, anon: 0 };
  }
}

// A script for the page that keeps, in window.__tkProbe, the longest gap
// between animation frames, the gaps over 100 ms, and the longest task when
// the engine reports them.
export const FRAME_PROBE = `
  window.__tkProbe = { maxGap: 0, over100: 0, longTask: 0, longTaskSupported: false };
  let last = performance.now();
  const frame = (now) => {
    const gap = now - last;
    if (gap > window.__tkProbe.maxGap) window.__tkProbe.maxGap = gap;
    if (gap > 100) window.__tkProbe.over100 += 1;
    last = now;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__tkProbe.longTask = Math.max(window.__tkProbe.longTask, e.duration);
    }).observe({ type: 'longtask', buffered: true });
    window.__tkProbe.longTaskSupported = true;
  } catch (e) {}
`;

export interface FrameProbe {
  maxGap: number;
  over100: number;
  longTask: number;
  longTaskSupported: boolean;
}
