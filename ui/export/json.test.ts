import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import Ajv from 'ajv';
import { describe, expect, it } from 'vitest';
import { renderSessionJson, renderSessionJsonLine, SESSION_SCHEMA_VERSION, sessionJson } from './json';
import { message, session } from './testing';

const schema = JSON.parse(readFileSync(join(__dirname, '../../schema/session.schema.json'), 'utf8'));
const validate = new Ajv({ allErrors: true }).compile(schema);
const PNG = 'data:image/png;base64,iVBORw0KGgo=';

const full = session({
  cwd: '/srv/app',
  messages: [
    message({ id: 'u', role: 'user', text: 'Why?', timestamp: '2025-03-04T10:00:00.000Z', images: [{ id: 'i', status: 'embedded', mime: 'image/png', dataUrl: PNG, byteLength: 8, alt: 'shot' }, { id: 'r', status: 'remote' }] }),
    message({ id: 'a', role: 'assistant', text: 'Look.', thinking: 'plan', toolName: 'shell', toolInput: '{"cmd":"make"}', usage: { model: 'gpt-5', inputTokens: 10, outputTokens: 3, costUsd: 0.01 } }),
    message({ id: 't', role: 'tool', text: 'error', toolName: 'shell', failed: true, exitCode: 2 }),
    message({ id: 'c', role: 'system', text: 'cwd: /srv', kind: 'injected-context' }),
    message({ id: 's', role: 'assistant', text: 'Found', parentCallId: 'a', subagent: { id: 'x', name: 'finder' } }),
  ],
});

describe('the JSON of a session', () => {
  it.each([
    ['a session using every member', full, {}],
    ['the same with image data', full, { includeImageData: true }],
    ['an empty session', session({ messages: [] }), {}],
    ['an image whose data is not a raster data URL', session({ messages: [message({ role: 'user', images: [{ id: 'i', status: 'embedded', dataUrl: 'data:image/svg+xml;base64,PHN2Zz4=' }] })] }), { includeImageData: true }],
    ['hostile texts', session({ title: '\u0000</script>\ud800', messages: [message({ role: 'user', text: '"\\\n\u2028' })] }), {}],
  ])('%s is valid against the schema, as a file and as a line', (_name, s, options) => {
    for (const text of [renderSessionJson(s, options), renderSessionJsonLine(s, options)]) {
      const parsed = JSON.parse(text);
      expect(validate(parsed), JSON.stringify(validate.errors)).toBe(true);
    }
    expect(renderSessionJsonLine(s, options).indexOf('\n')).toBe(renderSessionJsonLine(s, options).length - 1);
  });

  it('the schema refuses what the serialiser must never write', () => {
    const good = sessionJson(full, { includeImageData: true });
    const bad: [string, unknown][] = [
      ['another version', { ...good, schema_version: 2 }],
      ['a member it does not know', { ...good, extra: 1 }],
      ['a null where a member is left out', { ...good, messages: [{ ...good.messages[0], timestamp: null }] }],
      ['an image that is not a raster data URL', { ...good, messages: [{ ...good.messages[0], images: [{ id: 'i', status: 'embedded', dataUrl: 'data:image/svg+xml;base64,PHN2Zz4=' }] }] }],
    ];
    for (const [name, value] of bad) expect(validate(value), name).toBe(false);
  });

  it('states the version, sums the usage, and leaves absent values out rather than null', () => {
    const json = sessionJson(full);
    expect(json.schema_version).toBe(SESSION_SCHEMA_VERSION);
    expect(json.usage).toEqual({ models: ['gpt-5'], inputTokens: 10, outputTokens: 3, costUsd: 0.01 });
    expect(json.messages[0]).toEqual({ id: 'u', role: 'user', text: 'Why?', timestamp: '2025-03-04T10:00:00.000Z', images: [{ id: 'i', status: 'embedded', mime: 'image/png', alt: 'shot', byteLength: 8 }, { id: 'r', status: 'remote' }] });
    expect(JSON.stringify(json)).not.toContain('null');
    expect(sessionJson(full, { includeImageData: true }).messages[0].images?.[0].dataUrl).toBe(PNG);
  });
});
