import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { parseClaudeCode } from './claude';

const FIXTURE = new URL('./fixtures/claude-code/session.jsonl', import.meta.url);
const text = readFileSync(FIXTURE, 'utf8');
const lines = (...records: unknown[]) => records.map((r) => JSON.stringify(r)).join('\n');

describe('Claude Code parser', () => {
  const result = parseClaudeCode(text, '/p/session.jsonl', { media: 'none' });
  const session = result.session!;

  it('turns the records into messages in order, tool messages before their record text', () => {
    expect(session.messages.map((m) => [m.id, m.role, m.toolName ?? '', m.text])).toEqual([
      ['claude-summary-0', 'system', '', 'Earlier work on the parser'],
      // A turn of nothing but a reminder is the agent's, not the user's.
      ['claude-1', 'system', '', 'Be brief.'],
      ['claude-2', 'user', '', 'Please fix the failing test'],
      ['claude-3', 'tool', 'Bash', ''],
      ['claude-4', 'assistant', '', 'Running it:\n```sh\nnpm test\n```'],
      // Results name the tool of an earlier record's call, else "tool result".
      ['claude-5', 'tool', 'Bash', '1 failing'],
      ['claude-6', 'tool', 'tool result', 'no such call'],
      ['claude-7', 'tool', 'tool result', ''],
      ['claude-8', 'tool', 'Read', ''],
      ['claude-9', 'assistant', '', ''],
      ['claude-summary-10', 'system', '', ''],
      ['claude-11', 'user', '', ''],
      ['claude-12', 'user', '', 'a plain record without a message object'],
      ['claude-13', 'tool', 'Read', 'file body'],
      ['claude-14', 'assistant', '', 'Done.'],
    ]);
    expect(result.skippedLines).toBe(1);
    expect(result.warnings).toEqual([]);
  });

  it('carries thinking, tool input and code blocks where they belong', () => {
    const byId = new Map(session.messages.map((m) => [m.id, m]));
    expect(byId.get('claude-3')?.toolInput).toBe('{"command":"npm test","description":"run"}');
    expect(byId.get('claude-4')).toMatchObject({ thinking: 'Look at the test first.', codeBlocks: [{ lang: 'sh', code: 'npm test\n' }] });
    // Of two thinking blocks in one record only the second is kept.
    expect(byId.get('claude-9')?.thinking).toBe('second idea');
    expect(byId.get('claude-8')?.toolInput).toBe('""');
    expect(byId.get('claude-summary-0')?.codeBlocks).toEqual([]);
  });

  it('assembles the session: explicit title, first cwd, stamps spanning every message', () => {
    expect(session).toMatchObject({
      id: 'claude-code:/p/session.jsonl',
      agent: 'claude-code',
      title: 'A very long explicit title that is kept whole even past the eighty units of a derived one',
      cwd: '/home/u/first-proj',
      project: 'first-proj',
      // A message stamped before the first record starts the session.
      startedAt: '2024-05-01T09:00:00.000Z',
      updatedAt: '2024-05-01T10:01:00.000Z',
      messageCount: 15,
      userMessageCount: 3,
      filePath: '/p/session.jsonl',
    });
  });

  it('embeds images only with media "embedded", under the id of the carrying message', () => {
    expect(session.messages.some((m) => m.images)).toBe(false);
    const embedded = parseClaudeCode(text, '/p/session.jsonl', { media: 'embedded' }).session!;
    const images = embedded.messages.flatMap((m) => (m.images ?? []).map((i) => [m.id, i.id, i.status]));
    expect(images).toEqual([
      ['claude-11', 'claude-11-image-0', 'embedded'],
      ['claude-13', 'claude-13-image-1', 'embedded'],
    ]);
  });

  it.each<[string, string, unknown]>([
    [
      'derives the title when no ai-title exists, past injected context',
      lines(
        { type: 'user', message: { role: 'user', content: '<system-reminder>x</system-reminder>' } },
        { type: 'user', message: { role: 'user', content: 'continue' } },
        { type: 'user', message: { role: 'user', content: 'Explain the cache' } },
      ),
      { title: 'Explain the cache', project: 'Unknown project', startedAt: '1970-01-01T00:00:00.000Z' },
    ],
    [
      'falls back to the default title for tool-only sessions',
      lines({ type: 'assistant', message: { role: 'assistant', content: [{ type: 'tool_use', name: 'Bash', input: {} }] } }),
      { title: 'Claude Code session', messageCount: 1 },
    ],
    [
      'ignores a blank ai-title and takes cwd from the first non-empty one',
      lines(
        { type: 'ai-title', aiTitle: '   ' },
        { cwd: '', type: 'user', message: { role: 'user', content: 'A question of some length' } },
        { cwd: '/a/b', type: 'x' },
        { cwd: '/c/d', type: 'x' },
      ),
      { title: 'A question of some length', cwd: '/a/b', project: 'b' },
    ],
  ])('%s', (_name, source, expected) => {
    expect(parseClaudeCode(source, '/f', {}).session).toMatchObject(expected as object);
  });

  it('writes an absent or null input as two quotation marks, others as compact JSON in source order', () => {
    const inputs = [undefined, null, 'ls -la', 0, { z: 1, a: ['é', null] }].map((input) => {
      const source = lines({ message: { role: 'assistant', content: [{ type: 'tool_use', name: 'T', input }] } });
      return parseClaudeCode(source, '/f', {}).session!.messages[0].toolInput;
    });
    expect(inputs).toEqual(['""', '""', '"ls -la"', '0', '{"z":1,"a":["é",null]}']);
  });

  it('cuts a large tool input to 2000 units', () => {
    const source = lines({ message: { role: 'assistant', content: [{ type: 'tool_use', name: 'Write', input: { body: 'x'.repeat(5000) } }] } });
    const input = parseClaudeCode(source, '/f', {}).session!.messages[0].toolInput!;
    expect(input).toHaveLength(2000);
    expect(input.startsWith('{"body":"xxx')).toBe(true);
  });

  // The agent's own spellings only, read as it writes them; other agents'
  // spellings and members count for nothing here.
  const assistant = (...content: unknown[]) => ({ message: { role: 'assistant', content } });
  const call = { type: 'tool_use', id: 'c1', name: 'Bash', input: { command: 'ls' } };
  it.each<[string, unknown[], unknown[]]>([
    [
      'blocks of other spellings, bare texts and thinking under another member',
      [assistant({ type: 'toolCall', id: 'x', name: 'X' }, { type: 'reasoning', reasoning: 'r' }, { type: 'thinking', text: 't' }, 'bare', { type: 'text', text: 'kept' })],
      [['assistant', 'kept', undefined, undefined]],
    ],
    [
      'a result named by its call only, its text from its content only',
      [assistant(call), { message: { role: 'user', content: [{ type: 'tool_result', tool_use_id: 'c1', name: 'Own', content: { output: 'o' } }, { type: 'tool_result', toolUseID: 'c1', content: 'r' }] } }],
      [['tool', '', 'Bash', undefined], ['tool', '', 'Bash', undefined], ['tool', 'r', 'tool result', undefined]],
    ],
    [
      'thinking stays with its record',
      [assistant({ type: 'thinking', thinking: 'first' }, { type: 'thinking', thinking: '' }, call), assistant({ type: 'thinking', thinking: 'second' }), assistant({ type: 'text', text: 'reply' })],
      // Of two thinking blocks the last, empty here, counts; none waits for a later reply.
      [['tool', '', 'Bash', undefined], ['assistant', '', undefined, 'second'], ['assistant', 'reply', undefined, undefined]],
    ],
  ])('%s', (_name, records, expected) => {
    const messages = parseClaudeCode(lines(...records), '/f', {}).session!.messages;
    expect(messages.map((m) => [m.role, m.text, m.toolName, m.thinking])).toEqual(expected);
  });

  it('keeps long thinking and tool results whole', () => {
    const long = 'y'.repeat(25000);
    const source = lines(assistant({ type: 'thinking', thinking: long }, call), { message: { role: 'user', content: [{ type: 'tool_result', tool_use_id: 'c1', content: long }] } });
    const messages = parseClaudeCode(source, '/f', {}).session!.messages;
    expect(messages.map((m) => (m.role === 'tool' ? m.text : m.thinking)?.length)).toEqual([0, 25000, 25000]);
  });

  it('yields no session without usable records', () => {
    expect(parseClaudeCode('', '/f', {})).toEqual({ session: null, warnings: [], skippedLines: 0 });
    const onlyNoise = lines({ type: 'ai-title', aiTitle: 'T' }, { message: { role: 'system', content: 'x' } }, { type: 'mode' }) + '\n{bad';
    expect(parseClaudeCode(onlyNoise, '/f', {})).toEqual({ session: null, warnings: [], skippedLines: 1 });
  });
});

describe('Claude Code slash commands and titles', () => {
  const source = readFileSync(new URL('./fixtures/claude-code/slash-commands.jsonl', import.meta.url), 'utf8');
  const withoutTitles = source
    .split('\n')
    .filter((line) => !line.includes('"custom-title"') && !line.includes('"ai-title"'))
    .join('\n');

  it('shows commands as typed and their output and meta turns as notes, none of them a title', () => {
    const session = parseClaudeCode(withoutTitles, '/p/s.jsonl', {}).session!;
    expect(session.title).toBe('Why does the ledger import skip the last row?');
    expect(session.messages.map((m) => [m.role, m.text.slice(0, 40)])).toEqual([
      ['system', 'Caveat: The messages below were generate'],
      ['user', '/model opus'],
      ['system', 'Set model to opus (claude-opus)'],
      ['user', '/review the ledger import'],
      ['user', 'Why does the ledger import skip the last'],
      ['assistant', 'The loop stops one row early: `range(len'],
    ]);
    expect(session.userMessageCount).toBe(3);
  });

  it.each<[string, string, string]>([
    ['command arguments are no title either', '<command-name>/review</command-name><command-args>a long argument text</command-args>', 'Claude Code session'],
    ['text beside a command still titles', '<COMMAND-NAME>/init</COMMAND-NAME> Set up the project notes', 'Set up the project notes'],
    ['an unclosed command element is left alone', '<command-name>/init and more', '<command-name>/init and more'],
  ])('%s', (_name, text, title) => {
    expect(parseClaudeCode(lines({ message: { role: 'user', content: text } }), '/f', {}).session!.title).toBe(title);
  });

  it('takes the custom title over the generated one wherever they stand', () => {
    expect(parseClaudeCode(source, '/p/s.jsonl', {}).session!.title).toBe('Ledger import bug');
    const user = { message: { role: 'user', content: 'A question of some length' } };
    const custom = (customTitle: unknown) => ({ type: 'custom-title', customTitle });
    const ai = (aiTitle: string) => ({ type: 'ai-title', aiTitle });
    const titleOf = (...records: unknown[]) => parseClaudeCode(lines(user, ...records), '/f', {}).session!.title;
    expect(titleOf(ai('Generated'), custom('Mine'), ai('Generated later'))).toBe('Mine');
    expect(titleOf(custom('First name'), custom('Renamed'))).toBe('Renamed');
    // A blank or missing custom title leaves the generated one.
    expect(titleOf(custom('   '), custom(null), ai('Generated'))).toBe('Generated');
  });
});

