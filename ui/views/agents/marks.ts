// Our own single-colour marks for the agents, each one even-odd filled path
// on a 24 by 24 box. They are simple geometric signs chosen for this archive,
// not anybody's logo. An agent without an entry shows its glyph instead.
import type { AgentId } from '../../model/session';

function ring(cx: number, cy: number, r: number): string {
  return `M${cx - r} ${cy}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0Z`;
}

// An n-pointed star as one closed polygon.
function star(points: number, outer: number, inner: number, rotate = -90): string {
  const parts: string[] = [];
  for (let i = 0; i < points * 2; i++) {
    const r = i % 2 === 0 ? outer : inner;
    const a = ((rotate + (i * 180) / points) * Math.PI) / 180;
    parts.push(`${(12 + r * Math.cos(a)).toFixed(2)} ${(12 + r * Math.sin(a)).toFixed(2)}`);
  }
  return `M${parts.join('L')}Z`;
}

export const AGENT_MARKS: Partial<Record<AgentId, string>> = {
  // a six-spoked spark
  'claude-code': star(6, 11, 3.2),
  // two concentric rings
  codex: `${ring(12, 12, 10)}${ring(12, 12, 7.2)}${ring(12, 12, 4)}`,
  // a pointer arrow
  cursor: 'M5 3L19 12.5L12.6 13.6L16.2 20.4L13.6 21.7L10 14.9L5 19.5Z',
  // a four-pointed star lifting off a bar
  antigravity: `${star(4, 9, 2.6).replace(/Z$/, 'Z')}M4 21h16v1.6H4Z`,
  // a rounded tile with a W cut out
  workbuddy: 'M4 3h16a1 1 0 0 1 1 1v16a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1ZM6 7l2.6 10h2L12 11.5L13.4 17h2L18 7h-2.1l-1.6 6.6L12.9 8h-1.8l-1.4 5.6L8.1 7Z',
  // an open square with a gap: brackets around a dot
  opencode: `M3 3h7v2.5H5.5v13H10V21H3ZM21 3h-7v2.5h4.5v13H14V21h7Z${ring(12, 12, 2.2)}`,
  // three slanted claw strokes
  openclaw: 'M5 4h2.4l4 16H9ZM10.3 4h2.4l4 16h-2.4ZM15.6 4H18l3 12h-2.4Z',
  // a wave over a baseline
  dsh: 'M2 11c3-5 6-5 9 0s6 5 9 0l2 1.4c-3.8 6.2-9.2 6.2-13 0s-5.2-4.2-7 0ZM3 19h18v2H3Z',
  // two overlapping speech squares
  codebuddy: 'M3 3h12v9H8l-3 3v-3H3ZM5 5v5h8V5ZM17 8h4v9h-2v3l-3-3h-7v-3h2v1h6v-5h-1Z',
  // a crescent
  kimi: 'M14 2a10 10 0 1 0 8 15a8 8 0 0 1-8-15Z',
  // a diamond with a hollow centre
  gemini: 'M12 1l5 11l-5 11l-5-11ZM12 7.5l-2 4.5l2 4.5l2-4.5Z',
  // a hexagon ring
  copilot: 'M12 2l8.7 5v10L12 22l-8.7-5V7ZM12 5.4L6.2 8.7v6.6L12 18.6l5.8-3.3V8.7Z',
  // three bars shortening downwards, a task list
  cline: 'M4 5h16v2.6H4ZM4 10.7h12v2.6H4ZM4 16.4h8V19H4Z',
  // an arch over two feet
  'roo-code': 'M3 20a9 9 0 0 1 18 0h-3a6 6 0 0 0-12 0ZM2 20h5v2H2ZM17 20h5v2h-5Z',
  // three dots in a triangle
  pi: `${ring(12, 6, 3)}${ring(6, 17, 3)}${ring(18, 17, 3)}`,
  // a drop with a hollow centre
  goose: `M12 2C7 8 5 12 5 15a7 7 0 0 0 14 0c0-3-2-7-7-13Z${ring(12, 15, 3)}`,
  // a five-pointed star
  qwen: star(5, 11, 4.6),
  // a square head with two eyes and an antenna
  droid: 'M5 7h14v13H5ZM8 11v3h2.5v-3ZM13.5 11v3H16v-3ZM11 2h2v5h-2Z',
  // a forward triangle against a bar
  continue: 'M5 4l11 8l-11 8ZM17 4h2.6v16H17Z',
  // a folded zigzag band
  crush: 'M2 8l5 4l5-4l5 4l5-4v4l-5 4l-5-4l-5 4l-5-4Z',
  // two chevrons, forward
  hermes: 'M3 5h3.5l7 7l-7 7H3l7-7ZM11 5h3.5l7 7l-7 7H11l7-7Z',
  // a hollow triangle
  zed: 'M12 3l10 18H2ZM12 8.6L6.4 18.4h11.2Z',
  // a slanted pencil
  aider: 'M16 3l5 5L9 20H4v-5ZM15.8 6.4L6.6 15.6l1.8 1.8l9.2-9.2Z',
  // a dial ring with its needle
  amp: `${ring(12, 12, 10)}${ring(12, 12, 7.4)}M11 6.5h2V13h-2Z`,
};
