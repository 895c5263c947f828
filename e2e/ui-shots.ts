// Screenshots of the program's window taken from the X display. WebDriver's
// own screenshot never answers under the virtual display, so the display's
// root is captured (xwd) and cut to the window (ImageMagick's convert).
import { execFileSync } from 'node:child_process';
import type { Program } from './harness';

export async function windowShot(program: Program, path: string): Promise<void> {
  await program.settle();
  const rect = await program.driver.manage().window().getRect();
  const xwd = execFileSync('xwd', ['-root', '-silent'], { maxBuffer: 256 * 1024 * 1024 });
  const crop = `${Math.round(rect.width)}x${Math.round(rect.height)}+${Math.max(0, Math.round(rect.x))}+${Math.max(0, Math.round(rect.y))}`;
  execFileSync('/usr/bin/convert', ['xwd:-', '-crop', crop, '+repage', `png:${path}`], { input: xwd });
}
