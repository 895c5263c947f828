import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import type { ParseResult, SessionMessage } from '../model';
import { geminiProject, geminiRecords, openCodeOutputText, parseCopilot, parseGemini, parseOpenCode } from './documents';

const fixture = (name: string) => readFileSync(new URL(`./fixtures/${name}`, import.meta.url), 'utf8');
const lines = (...records: unknown[]) => records.map((record) => JSON.stringify(record)).join('\n');
const messagesOf = (result: ParseResult): SessionMessage[] => result.session?.messages ?? [];
const brief = (result: ParseResult) => messagesOf(result).map((m) => [m.id, m.role, m.text]);

describe('Gemini CLI', () => {
  it('reads a pretty-printed chat document: roles, tool calls, skipped types and the project from the path', () => {
    const path = '/home/u/.gemini/tmp/abc/chats/session-1.json';
    const result = parseGemini(fixture('gemini/session-doc.json'), path, { media: 'embedded' });
    expect(messagesOf(result).map((m) => [m.id, m.role, m.text, m.toolName, m.toolInput])).toEqual([
      ['gemini-0', 'user', 'Rename the config loader and update callers', undefined, undefined],
      ['gemini-1', 'assistant', 'Renaming now.\n```go\nfunc LoadConfig() {}\n```', undefined, undefined],
      ['gemini-2', 'tool', '', 'replace', '{"file":"config.go","old":"load","new":"LoadConfig"}'],
      ['gemini-3', 'tool', '', 'tool', 'grep -r load .'],
      ['gemini-4', 'tool', '', 'list', '""'],
      // The "info" record is a note; the tool call it names is not a call.
      ['gemini-5', 'system', 'Request cancelled.', undefined, undefined],
      ['gemini-6', 'system', 'Quota exceeded', undefined, undefined],
      ['gemini-7', 'user', '', undefined, undefined],
    ]);
    const session = result.session!;
    expect(session).toMatchObject({
      id: `gemini:${path}`,
      project: 'abc',
      cwd: '',
      title: 'Rename the config loader and update callers',
      startedAt: '2025-01-16T18:34:01.000Z',
      updatedAt: '2025-01-16T18:34:05.000Z',
    });
    expect(session.messages[1].codeBlocks).toEqual([{ lang: 'go', code: 'func LoadConfig() {}\n' }]);
    expect(session.messages[2].codeBlocks).toEqual([]);
    expect(session.messages[7].images).toEqual([expect.objectContaining({ id: 'gemini-7-image-0', status: 'embedded' })]);
  });

  it('reads JSON lines: a later $set replaces the list, $push extends it, broken lines are not counted', () => {
    const result = parseGemini(fixture('gemini/session-lines.jsonl'), '/t/p/chats/session-2.jsonl', {});
    expect(result.skippedLines).toBe(0);
    expect(messagesOf(result).map((m) => [m.id, m.role, m.text, m.toolName])).toEqual([
      ['gemini-0', 'user', 'Say hello and list the files.', undefined],
      ['gemini-1', 'tool', '', 'run_shell_command'],
      ['gemini-2', 'assistant', 'Hello! I listed the files.', undefined],
      ['gemini-3', 'assistant', 'no timestamp here', undefined],
    ]);
    expect(result.session).toMatchObject({ project: 'p', startedAt: '2025-04-29T21:39:33.155Z', updatedAt: '2025-04-29T21:39:45.996Z' });
  });

  it("keeps the model's thoughts as thinking and each tool call's result as its text", () => {
    const result = parseGemini(fixture('gemini/thoughts-results.jsonl'), '/h/.gemini/tmp/site/chats/session-3.jsonl', {});
    expect(messagesOf(result).map((m) => [m.id, m.role, m.text, m.toolName, m.thinking])).toEqual([
      ['gemini-0', 'user', 'Fix the failing date test.', undefined, undefined],
      // Thoughts alone are worth a message, ahead of the calls.
      ['gemini-1', 'assistant', '', undefined, 'Finding the test\nThe date test lives in tests/date.test.ts.\n\nRunning it'],
      // A shell's whole report, its exit code with it ...
      ['gemini-2', 'tool', 'Output: 1 failed\nExit Code: 1', 'run_shell_command', undefined],
      // ... else the outputs of the function responses ...
      ['gemini-3', 'tool', 'Successfully modified file: src/date.ts', 'replace', undefined],
      // ... or their errors.
      ['gemini-4', 'tool', 'File not found.', 'read_file', undefined],
      ['gemini-5', 'assistant', 'Fixed: the test now passes.', undefined, undefined],
    ]);
    expect(messagesOf(result)[2].toolInput).toBe('{"command":"npm test -- date"}');
  });

  it('takes thoughts only on model records, and cuts results to 20000 units', () => {
    const thoughts = [{ subject: 'S', description: 'D' }];
    const result = parseGemini(
      JSON.stringify({
        messages: [
          { type: 'user', content: 'a question', thoughts },
          { type: 'gemini', content: '', thoughts: [{ subject: '  ', description: '' }, 'plain'], toolCalls: [{ name: 'cat', resultDisplay: '', result: { functionResponse: { response: { output: 'y'.repeat(30000) } } } }] },
        ],
      }),
      '/g',
      {},
    );
    expect(messagesOf(result).map((m) => [m.role, m.thinking, m.text.length])).toEqual([
      ['user', undefined, 10],
      ['assistant', 'plain', 0],
      ['tool', undefined, 20000],
    ]);
  });

  it.each([
    ['empty text', '  \n', []],
    ['a whole $set document', JSON.stringify({ type: '$set', key: 'messages', value: [{ type: 'user' }, 3] }), ['user']],
    ['a document without messages', '{"kind":"chat"}', []],
    ['a document whose messages is no array', '{"messages":{"type":"user"}}', []],
    // Starts like a document but is two records, the second indented.
    ['a document that does not parse falls back to lines', '{"type":"user","content":"a"}\n  {"type":"gemini","content":"b"}', ['user', 'gemini']],
    ['a line with a type but neither content nor timestamp', '{"type":"user","parts":[]}\n{"type":"user","timestamp":null}', ['user']],
    ['neither document nor lines', 'hello\nworld', []],
  ])('records of %s', (_label, text, types) => {
    expect(geminiRecords(text).map((record) => record.type)).toEqual(types);
  });

  it('keeps every record of a very long $push line', () => {
    const pushed = Array.from({ length: 200000 }, () => ({ type: 'gemini', content: 'x' }));
    const text = lines({ type: 'user', content: 'start' }, { type: '$push', value: pushed });
    expect(geminiRecords(text)).toHaveLength(200001);
  });

  it.each([
    ['/home/u/.gemini/tmp/abc/chats/session-1.json', 'abc'],
    ['C:\\Users\\u\\.gemini\\tmp\\h123\\chats\\session-2.jsonl', 'h123'],
    ['chats/session.json', 'chats'],
    ['//', 'Gemini CLI'],
  ])('project of %s is %s', (path, project) => {
    expect(geminiProject(path)).toBe(project);
  });

  it('gives no session when no message is from the user or the model', () => {
    expect(parseGemini(fixture('gemini/errors-only.json'), '/g', {})).toEqual({ session: null, warnings: [], skippedLines: 0 });
    const toolsOnly = JSON.stringify({ messages: [{ type: 'gemini', content: '', toolCalls: [{ name: 'ls' }] }] });
    expect(parseGemini(toolsOnly, '/g', {}).session).toBeNull();
  });
});

describe('Copilot CLI', () => {
  const doc = (session: Record<string, unknown>, turns: unknown[]) => JSON.stringify({ session, turns });

  it('turns each turn into a user and an assistant message and ends the session at its last turn', () => {
    const result = parseCopilot(fixture('copilot/session.json'), 'copilot://6f1c2d3e', {});
    expect(brief(result)).toEqual([
      ['copilot-0', 'user', 'How do I link my dotfiles into place?'],
      ['copilot-1', 'assistant', 'Use `stow` for each package folder.'],
      // An empty response gives only the user message; a blank prompt only the reply.
      ['copilot-2', 'user', 'and for the fish config?'],
      ['copilot-3', 'assistant', '```fish\nset -U fish_greeting\n```'],
      ['copilot-4', 'user', 'thanks'],
      ['copilot-5', 'assistant', 'Done.'],
    ]);
    expect(result.session).toMatchObject({
      id: 'copilot:copilot://6f1c2d3e',
      filePath: 'copilot://6f1c2d3e',
      title: 'How do I link my dotfiles into place?',
      cwd: '/home/mo/dotfiles',
      project: 'dotfiles',
      startedAt: '2025-05-20T07:00:00.000Z',
      // updated_at is 09:00, but the last turn is at 07:06.
      updatedAt: '2025-05-20T07:06:00.000Z',
    });
    expect(result.session!.messages[2].timestamp).toBeUndefined();
    expect(result.session!.messages[3].codeBlocks).toEqual([{ lang: 'fish', code: 'set -U fish_greeting\n' }]);
  });

  it('takes a non-empty summary as the title, trimmed', () => {
    const result = parseCopilot(doc({ summary: '  Dotfiles setup ' }, [{ user_message: 'hi' }]), 'copilot://a', {});
    expect(result.session?.title).toBe('Dotfiles setup');
  });

  it.each([
    ['created and updated only', { created_at: '2025-01-01T00:00:00Z', updated_at: '2025-01-02T00:00:00Z' }, [{ user_message: 'q' }], ['2025-01-01T00:00:00.000Z', '2025-01-02T00:00:00.000Z']],
    ['turn times only', {}, [{ user_message: 'q', timestamp: '2025-03-01T00:00:00Z' }, { user_message: 'r', timestamp: '2025-03-02T00:00:00Z' }], ['2025-03-01T00:00:00.000Z', '2025-03-02T00:00:00.000Z']],
    ['no times at all', { created_at: '' }, [{ user_message: 'q' }], ['1970-01-01T00:00:00.000Z', '1970-01-01T00:00:00.000Z']],
  ])('session times with %s', (_label, session, turns, [startedAt, updatedAt]) => {
    expect(parseCopilot(doc(session, turns), 'copilot://t', {}).session).toMatchObject({ startedAt, updatedAt });
  });

  it.each([
    ['text that is not JSON', '{"session":', 1],
    ['a JSON value that is no document', '"text"', 1],
    ['null', 'null', 1],
    ['an array', '[{"user_message":"hi"}]', 0],
    ['a document without usable turns', doc({ cwd: '/x' }, [{ user_message: '  ', assistant_response: 5 }, 'x']), 0],
  ])('%s gives no session', (_label, text, skippedLines) => {
    expect(parseCopilot(text, 'copilot://e', {})).toEqual({ session: null, warnings: [], skippedLines });
  });
});

describe('OpenCode', () => {
  const doc = (session: Record<string, unknown>, messages: unknown[]) =>
    JSON.stringify({ messages, session: { id: 'ses_1', ...session } });

  it('reads text, reasoning and tool parts, with ids from the messages and one counter', () => {
    const result = parseOpenCode(fixture('opencode/session.json'), 'opencode://ses_health01', { media: 'embedded' });
    expect(result.warnings).toEqual([]);
    expect(messagesOf(result).map((m) => [m.id, m.role, m.text, m.thinking, m.toolName, m.toolInput])).toEqual([
      ['opencode-msg_01', 'user', 'Add a health check route to the server', undefined, undefined, undefined],
      ['opencode-msg_02', 'assistant', 'Adding `/health`.\nRoute added.', 'The router is in server.ts.\n\nIt should return 200.', undefined, undefined],
      ['opencode-msg_02-tool-0', 'tool', 'import express', undefined, 'read', '{"filePath":"server.ts"}'],
      ['opencode-msg_02-tool-1', 'tool', '{"exitCode":0}', undefined, 'bash', '{"command":"npm test"}'],
      // A message without an id numbers its tools from the same counter.
      ['opencode-2-tool-3', 'tool', 'a.ts\nb.ts', undefined, 'glob', undefined],
      ['opencode-4-tool-5', 'tool', '7', undefined, 'tool', undefined],
    ]);
    const session = result.session!;
    expect(session).toMatchObject({
      id: 'opencode:ses_health01',
      filePath: 'opencode://ses_health01',
      // "New session - <date>" is a placeholder, so the title is derived.
      title: 'Add a health check route to the server',
      cwd: '/home/eve/api-server',
      project: 'api-server',
      startedAt: '2025-04-30T08:00:00.000Z',
      updatedAt: '2025-04-30T08:00:09.000Z',
    });
    expect(session.messages[0]).toMatchObject({ timestamp: '2025-04-30T08:00:01.000Z' });
    expect(session.messages[0].images).toEqual([
      expect.objectContaining({ id: 'opencode-msg_01-image-1', status: 'embedded', alt: 'shot.png' }),
    ]);
  });

  it.each([
    ['a real title, trimmed', '  Fix the login form ', 'Fix the login form'],
    ['a placeholder in another letter case', 'NEW SESSION 2025-01-01', 'Please fix the login form'],
    ['an empty title', '', 'Please fix the login form'],
    ['no title', undefined, 'Please fix the login form'],
  ])('title from %s', (_label, title, expected) => {
    const text = doc({ title }, [{ id: 'm', data: { role: 'user' }, parts: [{ type: 'text', text: 'Please fix the login form' }] }]);
    expect(parseOpenCode(text, 'opencode://ses_1', {}).session?.title).toBe(expected);
  });

  it('takes session times from the session, widened to every message time', () => {
    const messages = [{ id: 'm', time_created: 1700000000000, data: { role: 'assistant' }, parts: [{ type: 'text', text: 'hi' }] }];
    expect(parseOpenCode(doc({ time_updated: 1746000000 }, messages), 'o', {}).session).toMatchObject({
      startedAt: '2023-11-14T22:13:20.000Z',
      updatedAt: '2025-04-30T08:00:00.000Z',
    });
    expect(parseOpenCode(doc({}, messages), 'o', {}).session).toMatchObject({
      startedAt: '2023-11-14T22:13:20.000Z',
      updatedAt: '2023-11-14T22:13:20.000Z',
    });
  });

  it('numbers a message without an id from the counter it shares with tool parts', () => {
    const text = doc({}, [
      { data: { role: 'user' }, parts: [{ type: 'text', text: 'no id here' }] },
      { id: 7, data: { role: 'assistant' }, parts: [{ type: 'tool', state: { input: 'ls' } }] },
      { data: { role: 'assistant' }, parts: [{ type: 'text', text: 'still none' }, { type: 'tool' }] },
    ]);
    expect(brief(parseOpenCode(text, 'o', {}))).toEqual([
      ['opencode-0', 'user', 'no id here'],
      ['opencode-7-tool-1', 'tool', ''],
      ['opencode-2', 'assistant', 'still none'],
      ['opencode-3-tool-4', 'tool', ''],
    ]);
  });

  it.each([
    ['a text', 'out', 'out'],
    ['an object with a text output', { output: 'o', text: 't' }, 'o'],
    ['an object with a text text', { output: 1, text: 't' }, 't'],
    ['an object without either', { exitCode: 0, files: ['a'] }, '{"exitCode":0,"files":["a"]}'],
    ['null', null, ''],
    ['a number', 7, '7'],
    ['a boolean', false, 'false'],
  ])('output text of %s', (_label, value, expected) => {
    expect(openCodeOutputText(value)).toBe(expected);
  });

  it('cuts tool output to 20000 units and tool input to 2000', () => {
    const text = doc({}, [{ id: 'm', data: { role: 'assistant' }, parts: [{ type: 'tool', tool: 'w', state: { input: 'i'.repeat(3000), output: 'o'.repeat(25000) } }] }]);
    const [tool] = messagesOf(parseOpenCode(text, 'o', {}));
    expect(tool.text).toHaveLength(20000);
    expect(tool.toolInput).toHaveLength(2000);
  });

  it.each([
    ['text that is not JSON', '{"session":{', [{ filePath: 'opencode://x', line: 1, reason: 'OpenCode session payload is not valid JSON' }], 1],
    ['a document that is no object', '[1,2]', [], 1],
    ['a session without an id', JSON.stringify({ session: { title: 't' }, messages: [] }), [], 1],
    ['a session id that is no text', JSON.stringify({ session: { id: 5 }, messages: [] }), [], 1],
    ['only messages without a known role', doc({}, [{ id: 'a', data: { role: 'system' }, parts: [{ type: 'text', text: 'x' }] }, { id: 'b', data: null }, { id: 'c', data: {} }]), [], 0],
  ])('%s gives no session', (_label, text, warnings, skippedLines) => {
    expect(parseOpenCode(text, 'opencode://x', {})).toEqual({ session: null, warnings, skippedLines });
  });
});
