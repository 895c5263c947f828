// A folder seen read-only at another path through a bind mount (as root,
// chmod stops nothing): for suites whose data folder cannot be written.
import { execFileSync } from 'node:child_process';

// `from` seen read-only at `to`; the refusal when mounting is not allowed.
export function mountReadOnly(from: string, to: string): string | undefined {
  try {
    execFileSync('mount', ['--bind', from, to], { stdio: 'pipe' });
  } catch (e) {
    return String(e);
  }
  try {
    execFileSync('mount', ['-o', 'remount,bind,ro', to], { stdio: 'pipe' });
  } catch (e) {
    execFileSync('umount', [to], { stdio: 'pipe' });
    return String(e);
  }
  return undefined;
}

export function unmount(path: string): void {
  execFileSync('umount', ['-l', path], { stdio: 'pipe' });
}
