// The newer command-line agents' fixtures, each read with the file beside it
// as the pipeline hands it over: every record kind the agent writes becomes
// the message it stands for, in order, with its folder, title, times, usage
// and failures.

import { existsSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import type { SessionMessage } from '../model/session';
import { parseSession } from './index';
import { sidecarPath } from './sidecars';
import { gptmeCalls, gptmeConfig } from './gptme';

const FIXTURES = fileURLToPath(new URL('./fixtures/', import.meta.url));

function parseFixture(agent: string, relative: string, withSidecar = true) {
  const path = FIXTURES + relative;
  const beside = sidecarPath(agent, path);
  const sidecarText = withSidecar && beside && existsSync(beside) ? readFileSync(beside, 'utf8') : undefined;
  return parseSession(agent, readFileSync(path, 'utf8'), path, { sidecarText });
}

// A message as the table writes it: role, then text or tool, with marks.
function shape(m: SessionMessage): string {
  const marks = [m.thinking ? `thinking:${m.thinking}` : '', m.failed ? 'failed' : '', m.toolInput ? `in:${m.toolInput}` : '']
    .filter((mark) => mark.length > 0)
    .join(' ');
  const body = m.role === 'tool' ? `${m.toolName}${m.text ? ` → ${m.text.split('\n')[0]}` : ''}` : m.text.split('\n')[0];
  return `${m.role}: ${body}${marks ? ` [${marks}]` : ''}`;
}

interface Case {
  agent: string;
  file: string;
  title: string;
  cwd: string;
  startedAt: string;
  updatedAt: string;
  messages: string[];
  // Input and output tokens summed over the session.
  tokens?: [number, number];
}

const CASES: Case[] = [
  {
    agent: 'gptme',
    file: 'gptme/conversation.jsonl',
    title: 'Count the Q1 rows',
    cwd: '/home/u/reports',
    startedAt: '2026-03-11T12:00:00.000Z',
    updatedAt: '2026-03-11T12:00:20.000Z',
    // The system prompt and hidden context are left out; a fenced block,
    // a <tool-use> element and a native call are each a call answered by
    // the system message after it; a plain code block is no call.
    messages: [
      'user: how many rows in data/q1.csv gptmeword?',
      'assistant: Checking.',
      'tool: shell [in:wc -l data/q1.csv\n]',
      'tool: shell → Ran command: `wc -l data/q1.csv`',
      'assistant: Saving a note.',
      'tool: save [in:path="notes.md"\n\n42 rows]',
      'tool: save → Error: permission denied: notes.md [failed]',
      'assistant: Reading it back.',
      'tool: read [in:{"path": "data/q1.csv"}]',
      'tool: read → date,amount',
      'assistant: It has 42 lines, one a header. Example:',
    ],
    tokens: [9000, 130],
  },
  {
    agent: 'vibe',
    file: 'vibe/messages.jsonl',
    title: 'Rename the helper',
    cwd: '/home/u/tools',
    startedAt: '2026-04-02T08:00:00.000Z',
    updatedAt: '2026-04-02T08:05:00.000Z',
    // Injected context is no prompt; the session's totals go with its last reply.
    messages: [
      'user: rename the vibeword helper',
      'assistant:  [thinking:Find it first.]',
      'tool: grep [in:{"pattern":"vibeword"}]',
      'tool: grep → src/util.py:3:def vibeword():',
      'assistant: Renamed in src/util.py.',
    ],
    tokens: [5100, 320],
  },
  {
    agent: 'grok',
    file: 'grok/chat_history.jsonl',
    title: 'Fix the red build',
    cwd: '/home/u/engine',
    startedAt: '2026-05-03T10:00:00.000Z',
    updatedAt: '2026-05-03T10:05:00.000Z',
    // Project instructions are context; an interjection is the user's.
    messages: [
      'user: why is the grokword build red?',
      'assistant: Let me run the build. [thinking:Look at the CI log.]',
      'tool: bash [in:{"command":"make"}]',
      'tool: bash → make: *** [all] Error 2',
      'user: also check the lint',
      'tool: web_search → 3 results [in:{"query":"make Error 2"}]',
      'assistant: A missing header breaks it.',
    ],
  },
  {
    agent: 'iflow',
    file: 'iflow/session-5d4c3b2a-1e0f-4a9b-8c7d-6e5f4a3b2c1d.jsonl',
    title: 'list the iflowword files',
    cwd: '/home/u/shop',
    startedAt: '2026-05-04T09:00:00.000Z',
    updatedAt: '2026-05-04T09:00:09.000Z',
    // The repeated call of the streaming snapshot is kept once; the function
    // response's output is the result and its error marks it failed.
    messages: [
      'user: list the iflowword files',
      'tool: list_directory [in:{"path":"."}]',
      'assistant: Listing.',
      'tool: run_shell_command [in:{"command":"false"}]',
      'tool: list_directory → cart.ts',
      'tool: run_shell_command → Command exited with code 1 [failed]',
      'assistant: There are two files. [thinking:Two files.]',
    ],
    tokens: [1200, 15],
  },
  {
    agent: 'kiro',
    file: 'kiro/0b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9.jsonl',
    title: 'Read the source',
    cwd: '/home/u/rusty',
    startedAt: '2026-05-17T10:00:00.000Z',
    updatedAt: '2026-05-17T10:02:00.000Z',
    messages: [
      'user: read the kiroword source first',
      'assistant: Listing the folder.',
      'tool: execute_bash [in:{"command":"ls"}]',
      'tool: fs_read [in:{"path":"missing.rs"}]',
      'tool: execute_bash → main.rs',
      'tool: fs_read → No such file [failed]',
      'assistant: Only main.rs exists.',
    ],
  },
  {
    agent: 'openclaude',
    file: 'openclaude/4e5f6a7b-8c9d-4e0f-a1b2-c3d4e5f6a7b8.jsonl',
    title: 'add the openclaudeword route',
    cwd: '/home/u/api',
    startedAt: '2026-05-05T09:00:00.000Z',
    updatedAt: '2026-05-05T09:00:12.000Z',
    messages: [
      'user: add the openclaudeword route',
      'tool: Bash [in:{"command":"npm test"}]',
      'assistant: Adding it.',
      'tool: Bash → Exit code 1 [failed]',
      'assistant: One test fails; fixing.',
    ],
    tokens: [1900, 70],
  },
  {
    agent: 'qoder',
    file: 'qoder/6a7b8c9d-0e1f-4a2b-9c3d-4e5f6a7b8c9d.jsonl',
    title: 'why is the qoderword page blank?',
    cwd: '/home/u/site',
    startedAt: '2026-05-06T09:00:00.000Z',
    updatedAt: '2026-05-06T09:00:08.000Z',
    // The leading agent-setting line is no message.
    messages: [
      'user: why is the qoderword page blank?',
      'tool: Read [in:{"file_path":"index.html"}]',
      'assistant:  [thinking:Check the console.]',
      'tool: Read → <html></html>',
      'assistant: The body is empty.',
    ],
    tokens: [900, 40],
  },
  {
    agent: 'ohmypi',
    file: 'ohmypi/2026-05-07T09-00-00-000Z_1a2b3c4d-0000-4000-8000-000000000001.jsonl',
    // The padded title line before the header is the current title.
    title: 'Speed up the loader',
    cwd: '/home/u/loader',
    startedAt: '2026-05-07T09:00:00.000Z',
    updatedAt: '2026-05-07T09:00:12.000Z',
    messages: [
      'user: make the ohmypiword loader faster',
      'tool: bash [in:{"command":"npm run bench"}]',
      'assistant:  [thinking:Profile first.]',
      'tool: bash → load: 900ms',
      'system: Benchmarked the loader.',
      'assistant: Caching the parse halves it.',
    ],
    tokens: [1700, 60],
  },
  {
    agent: 'deepseek-tui',
    file: 'deepseek-tui/9f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a.json',
    title: 'Trim the log output',
    cwd: '/home/u/daemon',
    startedAt: '2026-05-20T08:00:00.000Z',
    updatedAt: '2026-05-20T08:06:00.000Z',
    // Tool results come as user messages; a server-side tool is a call too.
    messages: [
      'user: the deepseekword daemon logs too much',
      'tool: grep_files [in:{"pattern":"LOG_LEVEL"}]',
      'assistant: Searching for the level. [thinking:Find the log level.]',
      'tool: grep_files → src/main.rs:4: LOG_LEVEL=debug',
      'tool: exec_shell [in:{"command":"cargo build"}]',
      'tool: web_search [in:{"query":"tracing env filter"}]',
      'tool: exec_shell → error[E0425]: cannot find value [failed]',
      'assistant: Set the level to info by default.',
    ],
  },
];

describe('the newer command-line agents', () => {
  it.each(CASES)('$agent: every record kind becomes its message', (c) => {
    const result = parseFixture(c.agent, c.file);
    const session = result.session!;
    expect(result.skippedLines).toBe(0);
    expect(session.agent).toBe(c.agent);
    expect({ title: session.title, cwd: session.cwd, startedAt: session.startedAt, updatedAt: session.updatedAt }).toEqual({
      title: c.title,
      cwd: c.cwd,
      startedAt: c.startedAt,
      updatedAt: c.updatedAt,
    });
    expect(session.messages.map(shape)).toEqual(c.messages);
    if (c.tokens) {
      const sum = (key: 'inputTokens' | 'outputTokens') => session.messages.reduce((n, m) => n + (m.usage?.[key] ?? 0), 0);
      expect([sum('inputTokens'), sum('outputTokens')]).toEqual(c.tokens);
    }
  });

  it.each([
    ['gptme', 'gptme/conversation.jsonl', 'how many rows in data/q1.csv gptmeword?'],
    ['vibe', 'vibe/messages.jsonl', 'rename the vibeword helper'],
    ['grok', 'grok/chat_history.jsonl', 'why is the grokword build red?'],
    ['kiro', 'kiro/0b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9.jsonl', 'read the kiroword source first'],
  ])('%s: without the file beside it, the session is still read and named by its first prompt', (agent, file, prompt) => {
    const session = parseFixture(agent, file, false).session!;
    expect(session.title).toBe(prompt);
    expect(session.messages.length).toBeGreaterThan(2);
  });

  it.each([
    ['gptme', '{"role":"user","content":7}\n{"role":"assistant","content":["x"]}\nnot json\n{"role":"system","call_id":{},"content":"orphan result"}\n'],
    ['vibe', '{"role":"assistant","tool_calls":"nope"}\n{"role":"tool","content":{"a":1}}\n'],
    ['grok', '{"type":"assistant","tool_calls":[null,{"id":3}]}\n{"type":"reasoning","summary":"plain"}\n'],
    ['iflow', '{"type":"user","message":{"content":[{"type":"tool_result","content":{"responseParts":5,"error":"boom"}}]}}\n'],
    ['deepseek-tui', '{"metadata":[],"messages":[null,{"role":"user","content":{"x":1}},{"role":"assistant","content":[{"type":"tool_use"}]}]}'],
    ['deepseek-tui', '{"messages":'],
    ['kiro', '{"kind":"AssistantMessage","data":{"content":[{"kind":"toolUse","data":null},{"kind":"text","data":5}]}}\n{"kind":"ToolResults","data":{"content":"x"}}\n'],
  ])('%s: records of the wrong shapes are passed over without a throw', (agent, text) => {
    expect(() => parseSession(agent, text, `/h/${agent}.jsonl`, { sidecarText: '{"title": 5, "info": []}' })).not.toThrow();
  });

  it('gptme sidecar: only the [chat] table\'s quoted name and workspace are read', () => {
    expect(gptmeConfig('name = "outside"\n[chat]\nname = "Q1 \\"rows\\"" # set by user\nworkspace = \'/w\'\n[env]\nworkspace = "/x"\n')).toEqual({
      name: 'Q1 "rows"',
      workspace: '/w',
    });
    expect(gptmeConfig('[chat]\nname = """multi"""\nworkspace = 5\n')).toEqual({});
  });

  it('gptme calls: in the order they stand, whatever their format', () => {
    const content = '@shell(c1): {"command":"ls"}\n```patch src/a.ts\n-x\n+y\n```\n<tool-use><tmux>send ls</tmux></tool-use>\n```ts\nnot a call\n```';
    expect(gptmeCalls(content).map((call) => [call.name, call.callId ?? ''])).toEqual([
      ['shell', 'c1'],
      ['patch', ''],
      ['tmux', ''],
    ]);
  });
});
