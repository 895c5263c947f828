import { describe, expect, it } from 'vitest';
import { trimWs } from './text';

describe('white space', () => {
  it('uses its own white-space set', () => {
    expect(trimWs('\u3000\ufeff\u00a0x\u2028\u205f')).toBe('x');
    expect(trimWs('\u200bx\u200b')).toBe('\u200bx\u200b');
  });
});
