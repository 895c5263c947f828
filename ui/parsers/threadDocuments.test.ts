// Continue sessions and Amp threads: one JSON document per conversation.

import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import type { AgentId, Session } from '../model/session';
import { parseSession } from './index';

const fixture = (name: string) => readFileSync(new URL(`./fixtures/${name}`, import.meta.url), 'utf8');

function parsed(agent: AgentId, text: string, filePath = '/f.json'): Session {
  const session = parseSession(agent, text, filePath, { sourceModifiedAt: '2026-01-05T00:00:00.000Z' }).session;
  if (!session) throw new Error('no session');
  return session;
}

const rows = (session: Session) =>
  session.messages.map((m) => [m.role, m.toolName ?? '', m.text, m.toolInput ?? '', m.thinking ?? '']);

describe('Continue', () => {
  it('reads calls with the output their state kept, dated by the file since it keeps no times', () => {
    const session = parsed('continue', fixture('continue/3c1a7f00-2b4d-4e6f-8a9b-1c2d3e4f5a6b.json'));
    expect(rows(session)).toEqual([
      ['user', '', 'How does the LRU evict entries here?', '', ''],
      ['assistant', '', '', '', 'Find the evict method.'],
      ['tool', 'read_file', '', '{"filepath":"lru.py"}', ''],
      ['tool', 'read_file', 'def evict(self): self.order.popitem(last=False)', '', ''],
      ['assistant', '', 'It drops the oldest key from an OrderedDict.', '', ''],
    ]);
    expect(session).toMatchObject({ title: 'Explain the cache eviction', cwd: '/home/u/kv store', project: 'kv store', startedAt: '2026-01-05T00:00:00.000Z' });
  });

  it('titles an untitled session by its prompt and reads results kept as tool messages', () => {
    const doc = {
      title: 'New Session', workspaceDirectory: '/w/api',
      history: [
        { message: { role: 'user', content: 'Rename the handler please' } },
        { message: { role: 'assistant', content: '', toolCalls: [{ id: 'c9', function: { name: 'edit', arguments: '{"f":1}' } }] } },
        { message: { role: 'tool', toolCallId: 'c9', content: 'edited' } },
        'junk',
      ],
    };
    const session = parsed('continue', JSON.stringify(doc));
    expect(session.title).toBe('Rename the handler please');
    expect(rows(session).slice(1)).toEqual([['tool', 'edit', '', '{"f":1}', ''], ['tool', 'edit', 'edited', '', '']]);
    expect(parseSession('continue', JSON.stringify(doc), '/f').skippedLines).toBe(1);
  });
});

describe('Amp', () => {
  it('reads a thread with its folder, times, thinking and results by tool-use id', () => {
    const session = parsed('amp', fixture('amp/T-7d0c2b1e-4f3a-4b5c-9d8e-7f6a5b4c3d2e.json'));
    expect(rows(session)).toEqual([
      ['user', '', 'The docker build takes 9 minutes, make it faster', '', ''],
      ['tool', 'Read', '', '{"path":"Dockerfile"}', ''],
      ['assistant', '', '', '', 'Layer order is likely wrong.'],
      ['tool', 'Read', 'COPY . .\nRUN npm ci', '', ''],
      ['assistant', '', 'Copy package files before the sources so `npm ci` is cached.', '', ''],
    ]);
    expect(session).toMatchObject({ title: 'Speed up the image build', project: 'builder', startedAt: '2026-02-02T02:40:00.000Z' });
  });
});

describe('documents that are not conversations', () => {
  it.each<[AgentId, string, number]>([
    ['continue', '{"history":', 1],
    ['continue', '{"history":{}}', 0],
    ['amp', '[1,2]', 1],
    ['amp', '{"messages":[{"role":"user","content":[{"type":"tool_result"}]}],"env":{"initial":{"trees":[{"uri":"file://%zz"}]}}}', 0],
  ])('%s %s', (agent, text, skipped) => {
    const result = parseSession(agent, text, '/f.json');
    expect(result.skippedLines).toBe(skipped);
    expect(result.session?.messages.every((m) => typeof m.text === 'string') ?? true).toBe(true);
  });
});
