// Cline and Roo Code task folders, both Cline layouts, and the files beside
// the logs that name a task and its folder.

import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import type { AgentId, ParseOptions, Session } from '../model/session';
import { parseSession } from './index';
import { workingDirectoryIn } from './taskFolders';

const fixture = (name: string) => readFileSync(new URL(`./fixtures/${name}`, import.meta.url), 'utf8');

function parsed(agent: AgentId, text: string, filePath: string, options: ParseOptions = {}): Session {
  const session = parseSession(agent, text, filePath, options).session;
  if (!session) throw new Error(`${filePath} gave no session`);
  return session;
}

// [role, toolName, text, toolInput, thinking], absent members as ''.
const rows = (session: Session) =>
  session.messages.map((m) => [m.role, m.toolName ?? '', m.text, m.toolInput ?? '', m.thinking ?? '']);

const LEGACY = '/h/.config/Code/User/globalStorage/saoudrizwan.claude-dev/tasks/1760000000000/api_conversation_history.json';
const SDK = '/h/.cline/data/sessions/1760000100000/1760000100000.messages.json';
const ROO = '/h/.config/VSCodium/User/globalStorage/rooveterinaryinc.roo-cline/tasks/0198a-b/api_conversation_history.json';

describe('Cline and Roo Code', () => {
  it('reads a task without its environment details, tool calls and results named, thinking kept', () => {
    const session = parsed('cline', fixture('cline/api_conversation_history.json'), LEGACY);
    expect(rows(session)).toEqual([
      ['user', '', 'Fix the flaky retry test in src/net', '', ''],
      ['tool', 'read_file', '', '{"path":"src/net/retry.test.ts"}', ''],
      ['assistant', '', 'Let me read the test first.', '', 'The timer is probably real, not faked.'],
      ['tool', 'read_file', "it('retries', async () => { await sleep(100) })", '', ''],
      ['assistant', '', 'The test waits on a real timer. Use fake timers:\n\n```ts\nvi.useFakeTimers()\n```', '', ''],
    ]);
    expect(session).toMatchObject({
      title: 'Fix the flaky retry test in src/net',
      cwd: '/home/u/net-client',
      project: 'net-client',
      userMessageCount: 1,
      startedAt: '2025-10-09T08:53:20.000Z',
      updatedAt: '2025-10-09T08:53:30.000Z',
    });
    expect(session.messages[4].codeBlocks).toEqual([{ lang: 'ts', code: 'vi.useFakeTimers()\n' }]);
  });

  it.each<[string, AgentId, string, string, string | undefined, Partial<Session>]>([
    // The newer store: the manifest beside the messages names the task.
    ['Cline session with its manifest', 'cline', 'cline/sdk/1760000100000.messages.json', SDK,
      '{"session_id":"1760000100000","started_at":"2025-10-09T09:00:00.000Z","cwd":"/home/u/deploy","metadata":{"title":"Dry-run deploys"}}',
      { title: 'Dry-run deploys', project: 'deploy', startedAt: '2025-10-09T09:00:00.000Z', updatedAt: '2025-10-09T09:05:00.000Z' }],
    ['Cline session without one', 'cline', 'cline/sdk/1760000100000.messages.json', SDK, undefined,
      { title: 'Add a --dry-run flag to the deploy script', project: 'Unknown project', startedAt: '2025-10-09T08:55:00.000Z', updatedAt: '2025-10-09T09:05:00.000Z' }],
    // Roo Code's history item over the prompt and the environment details.
    ['Roo Code task with its history item', 'roo-code', 'roo-code/api_conversation_history.json', ROO,
      '{"id":"0198a-b","ts":1760001000000,"task":"<task>Retry uploads</task>","workspace":"/home/u/up","mode":"code"}',
      { title: 'Retry uploads', project: 'up', cwd: '/home/u/up' }],
    ['Roo Code task without one', 'roo-code', 'roo-code/api_conversation_history.json', ROO, undefined,
      { title: 'add retry with backoff to the uploader', project: 'uploader', updatedAt: '2025-10-09T09:10:09.000Z' }],
  ])('%s', (_name, agent, name, filePath, sidecarText, expected) => {
    expect(parsed(agent, fixture(name), filePath, { sidecarText })).toMatchObject(expected);
  });

  it('takes Roo Code reasoning items as the next reply\'s thinking and a condensed summary as a note', () => {
    const session = parsed('roo-code', fixture('roo-code/api_conversation_history.json'), ROO);
    expect(session.messages[2]).toMatchObject({ role: 'assistant', thinking: 'Wrap the request in a loop with jittered sleeps.' });
    const condensed = '[{"role":"user","content":"go on"},{"role":"assistant","isSummary":true,"content":"Summary of the earlier turns"}]';
    expect(rows(parsed('roo-code', condensed, ROO)).map((r) => r[0])).toEqual(['user', 'system']);
  });

  it.each([
    ['not JSON', '[{"role":"user"', 1],
    ['an object without messages', '{"messages":"no"}', 0],
    ['messages that are no objects', '[1,"two",null]', 3],
    ['an empty array', '[]', 0],
  ])('gives no session for %s', (_name, text, skipped) => {
    const result = parseSession('cline', text, LEGACY);
    expect(result.session).toBeNull();
    expect(result.skippedLines).toBe(skipped);
  });

  it('keeps older tool calls written as tags inside the reply as its text', () => {
    const older = '[{"role":"user","content":"<task>list the files</task>"},{"role":"assistant","content":"<list_files>\\n<path>.</path>\\n</list_files>"}]';
    expect(rows(parsed('cline', older, LEGACY))[1]).toEqual(['assistant', '', '<list_files>\n<path>.</path>\n</list_files>', '', '']);
  });
});

describe('the working directory of the environment details', () => {
  const LINE_EXPRESSION = /# Current (?:Working|Workspace) Directory \(([^)\n]+)\)/;
  it.each([
    '# Current Working Directory (/home/u/app) Files\n',
    'x\n# Current Workspace Directory (/r)',
    '# Current Working Directory ()\n# Current Working Directory (/second)',
    '# Current Working Directory (/a\nb) # Current Working Directory (/c)',
    '# Current Working Directory (/a # Current Working Directory (/b)',
    '# Current Working Directory (/never closed',
    '# current working directory (/lower)',
  ])('reads %j as the line expression does', (text) => {
    expect(workingDirectoryIn(text)).toBe(LINE_EXPRESSION.exec(text)?.[1]);
  });

  it('reads a line of a few MB of unclosed headings once', () => {
    const text = '# Current Working Directory (x'.repeat(200_000) + '\n# Current Working Directory (/home/u/app)';
    expect(workingDirectoryIn(text)).toBe('/home/u/app');
  });
});
