import { describe, expect, it } from 'vitest';
import { parseSession } from './index';
import { withSubagents } from './subagentReads';
import type { AgentId, SessionMessage, SubagentText } from '../model/session';

const lines = (...records: unknown[]): string => records.map((record) => JSON.stringify(record)).join('\n');

const claudeParent = lines(
  { type: 'user', cwd: '/w', timestamp: '2025-01-01T00:00:00Z', message: { role: 'user', content: 'Delegate two searches' } },
  {
    type: 'assistant',
    timestamp: '2025-01-01T00:00:01Z',
    message: {
      role: 'assistant',
      content: [
        { type: 'tool_use', id: 'call-a', name: 'Task', input: { description: 'find todos', subagent_type: 'general-purpose' } },
        { type: 'tool_use', id: 'call-b', name: 'Task', input: { description: 'count files' } },
      ],
    },
  },
  // The second call's result names its sub-agent; the first's does not.
  {
    type: 'user',
    timestamp: '2025-01-01T00:00:09Z',
    toolUseResult: { agentId: 'bbb', status: 'completed' },
    message: { role: 'user', content: [{ type: 'tool_result', tool_use_id: 'call-b', content: 'done' }] },
  },
  { type: 'assistant', timestamp: '2025-01-01T00:00:10Z', message: { role: 'assistant', content: 'Both finished.' } },
);

const claudeSub = (agentId: string, second: number, output: string): string =>
  lines(
    { type: 'user', isSidechain: true, agentId, timestamp: `2025-01-01T00:00:0${second}Z`, message: { role: 'user', content: 'Go' } },
    {
      type: 'assistant',
      isSidechain: true,
      agentId,
      timestamp: `2025-01-01T00:00:0${second}Z`,
      message: { id: `r-${agentId}`, role: 'assistant', usage: { input_tokens: 7, output_tokens: 3 }, content: [{ type: 'tool_use', id: 't1', name: 'Bash', input: { command: 'grep -rn TODO' } }] },
    },
    { type: 'user', isSidechain: true, agentId, timestamp: `2025-01-01T00:00:0${second}Z`, message: { role: 'user', content: [{ type: 'tool_result', tool_use_id: 't1', content: output }] } },
  );

const kimiParent = lines(
  { type: 'config.update', cwd: '/k', time: 1700000000000 },
  { type: 'turn.prompt', input: [{ type: 'text', text: 'count swift files' }], time: 1700000000001 },
  { type: 'context.append_loop_event', event: { type: 'tool.call', toolCallId: 'Agent_3', name: 'Agent', args: { description: 'Count Swift files' } }, time: 1700000000002 },
  { type: 'context.append_loop_event', event: { type: 'tool.result', toolCallId: 'Agent_3', result: { output: 'agent_id: agent-0\nstatus: completed\n\n3 files' } }, time: 1700000000009 },
);
const kimiSub = lines(
  { type: 'turn.prompt', input: [{ type: 'text', text: 'Count all Swift files' }], time: 1700000000003 },
  { type: 'context.append_loop_event', event: { type: 'tool.call', toolCallId: 'Glob_0', name: 'Glob', args: { pattern: '**/*.swift' } }, time: 1700000000004 },
  { type: 'context.append_loop_event', event: { type: 'tool.result', toolCallId: 'Glob_0', result: { output: 'KIMI-SUB-OUTPUT a.swift' } }, time: 1700000000005 },
);

const cursorParent = lines(
  { role: 'user', message: { content: [{ type: 'text', text: 'Run a subagent.' }] } },
  { role: 'assistant', message: { content: [{ type: 'text', text: 'Spawning.' }, { type: 'tool_use', name: 'Agent', input: { prompt: 'List files' } }] } },
  { role: 'assistant', message: { content: [{ type: 'text', text: 'It listed them.' }] } },
);
const cursorSub = lines(
  { role: 'user', message: { content: [{ type: 'text', text: 'List files' }] } },
  { role: 'assistant', message: { content: [{ type: 'text', text: 'CURSOR-SUB-REPLY file1.txt' }] } },
);

// Codex: sub-agents are rollouts of their own naming the parent thread; the
// spawn event gives the new thread's id for the call, the second call only
// its output does.
const codexItem = (type: string, payload: object) => ({ timestamp: '2026-08-03T10:00:00Z', type, payload });
const codexParent = lines(
  codexItem('session_meta', { id: 'thread-p', cwd: '/repo' }),
  codexItem('response_item', { type: 'message', role: 'user', content: [{ type: 'input_text', text: 'Review in parallel.' }] }),
  codexItem('response_item', { type: 'function_call', name: 'spawn_agent', call_id: 'call-1', arguments: '{"message":"scan docs","agent_type":"explorer"}' }),
  codexItem('event_msg', { type: 'collab_agent_spawn_end', call_id: 'call-1', new_thread_id: 'thread-c1' }),
  codexItem('response_item', { type: 'function_call', name: 'spawn_agent', call_id: 'call-2', arguments: '{"message":"run tests","agent_type":"worker"}' }),
  codexItem('response_item', { type: 'function_call_output', call_id: 'call-2', output: '{"agent_id":"thread-c2"}' }),
  codexItem('response_item', { type: 'message', role: 'assistant', content: [{ type: 'output_text', text: 'Both started.' }] }),
);
const codexChild = (id: string, reply: string) =>
  lines(
    codexItem('session_meta', { id, parent_thread_id: 'thread-p', cwd: '/repo' }),
    codexItem('response_item', { type: 'message', role: 'user', content: [{ type: 'input_text', text: 'Your task.' }] }),
    codexItem('response_item', { type: 'message', role: 'assistant', content: [{ type: 'output_text', text: reply }] }),
  );

function parse(agent: AgentId, parent: string, path: string, subagentTexts: SubagentText[]) {
  const alone = parseSession(agent, parent, path);
  const joined = parseSession(agent, parent, path, { subagentTexts });
  return { alone: alone.session!, joined: joined.session! };
}

const starterOf = (messages: SessionMessage[], id: string | undefined): SessionMessage | undefined =>
  messages.find((message) => message.id === id);

describe('sub-agents joined to their parent', () => {
  const cases: { agent: AgentId; parent: string; path: string; subs: SubagentText[]; found: string; name: string }[] = [
    {
      agent: 'claude-code',
      parent: claudeParent,
      path: '/p/s.jsonl',
      // The file of the second call comes first: the id, not the order, links it.
      subs: [
        { path: '/p/s/subagents/agent-bbb.jsonl', text: claudeSub('bbb', 2, 'CLAUDE-SUB-OUTPUT b.txt') },
        { path: '/p/s/subagents/agent-aaa.jsonl', text: claudeSub('aaa', 3, 'other') },
      ],
      found: 'CLAUDE-SUB-OUTPUT',
      name: 'count files',
    },
    {
      agent: 'kimi',
      parent: kimiParent,
      path: '/k/s/agents/main/wire.jsonl',
      subs: [{ path: '/k/s/agents/agent-0/wire.jsonl', text: kimiSub }],
      found: 'KIMI-SUB-OUTPUT',
      name: 'Count Swift files',
    },
    {
      agent: 'cursor',
      parent: cursorParent,
      path: '/c/agent-transcripts/x/x.jsonl',
      subs: [{ path: '/c/agent-transcripts/x/subagents/y.jsonl', text: cursorSub }],
      found: 'CURSOR-SUB-REPLY',
      name: 'y',
    },
    {
      agent: 'codex',
      parent: codexParent,
      path: '/x/.codex/sessions/2026/08/03/rollout-p.jsonl',
      subs: [
        { path: '/x/.codex/sessions/2026/08/03/rollout-c2.jsonl', text: codexChild('thread-c2', 'CODEX-SUB-TESTS pass') },
        { path: '/x/.codex/sessions/2026/08/03/rollout-c1.jsonl', text: codexChild('thread-c1', 'other') },
      ],
      found: 'CODEX-SUB-TESTS',
      name: 'worker',
    },
  ];

  it.each(cases)('$agent: after the parent, linked to the starting call', ({ agent, parent, path, subs, found, name }) => {
    const { alone, joined } = parse(agent, parent, path, subs);
    // The parent's own messages keep their ids and places.
    expect(joined.messages.slice(0, alone.messages.length)).toEqual(alone.messages);
    expect(joined.messageCount).toBe(joined.messages.length);
    const hit = joined.messages.find((message) => message.text.includes(found));
    expect(hit).toBeDefined();
    expect(joined.messages.indexOf(hit!)).toBeGreaterThanOrEqual(alone.messages.length);
    const starter = starterOf(alone.messages, hit!.parentCallId);
    expect(starter?.role).toBe('tool');
    expect(['Task', 'Agent', 'spawn_agent']).toContain(starter?.toolName);
    expect(hit!.subagent?.name).toBe(name);
    // Ids are unique across parent and sub-agents.
    expect(new Set(joined.messages.map((message) => message.id)).size).toBe(joined.messages.length);
  });

  it('claude: the call the result names, the rest in order; usage travels with the messages', () => {
    const { alone, joined } = parse('claude-code', claudeParent, '/p/s.jsonl', cases[0].subs);
    const starters = alone.messages.filter((message) => message.toolName === 'Task' && message.toolInput !== undefined);
    const of = (key: string) => joined.messages.filter((message) => message.subagent?.id === key);
    expect(of('bbb').every((message) => message.parentCallId === starters[1].id)).toBe(true);
    expect(of('aaa').every((message) => message.parentCallId === starters[0].id)).toBe(true);
    expect(of('aaa')[0].subagent?.name).toBe('find todos');
    expect(of('bbb').some((message) => message.usage?.inputTokens === 7)).toBe(true);
  });

  it('a sub-agent without a matching call sits after the last message before it began, or none', () => {
    const parent = lines({ type: 'user', timestamp: '2025-01-01T00:00:00Z', message: { role: 'user', content: 'hi' } });
    const late = parseSession('claude-code', parent, '/p/s.jsonl', {
      subagentTexts: [{ path: '/p/s/subagents/agent-z.jsonl', text: claudeSub('z', 5, 'x') }],
    }).session!;
    expect(late.messages.slice(1).every((message) => message.parentCallId === late.messages[0].id)).toBe(true);
    const undated = parseSession('cursor', cursorSub, '/c/a/a.jsonl', { subagentTexts: [{ path: '/c/a/subagents/b.jsonl', text: cursorSub }] }).session!;
    expect(undated.messages.slice(2).every((message) => message.parentCallId === undefined && message.subagent?.id === 'b')).toBe(true);
  });

  it('hostile or empty sub-agent texts add nothing and never throw', () => {
    const subs = [
      { path: '/p/s/subagents/agent-x.jsonl', text: 'not json\n{"type":' },
      { path: '/p/s/subagents/agent-y.jsonl', text: '' },
      { path: 7, text: null } as unknown as SubagentText,
    ];
    const { alone, joined } = parse('claude-code', claudeParent, '/p/s.jsonl', subs);
    expect(joined.messages).toEqual(alone.messages);
  });
});

describe("the page's own read of a session", () => {
  const task = (agent: AgentId, options?: { subagentTexts?: SubagentText[] }) => ({ agent, text: '', filePath: '/p/s.jsonl', options });
  const seen = async (agent: AgentId, read: () => Promise<unknown>, options?: { subagentTexts?: SubagentText[] }) => {
    let got: unknown = 'not parsed';
    const parse = withSubagents(read as () => Promise<SubagentText[]>, async (t) => {
      got = t.options?.subagentTexts;
      return { session: null, warnings: [], skippedLines: 0 };
    });
    await parse(task(agent, options));
    return got;
  };
  const one = [{ path: '/p/s/subagents/agent-a.jsonl', text: '{}' }];

  it.each([
    ['hands the sub-agents of an agent that writes them', 'claude-code', () => Promise.resolve(one), one],
    ['keeps only well-formed entries', 'kimi', () => Promise.resolve([{ path: 1, text: 'x' }, null, ...one]), one],
    ['parses alone when the read fails', 'cursor', () => Promise.reject(new Error('no')), undefined],
    ['parses alone when the answer is no list', 'cursor', () => Promise.resolve('text'), undefined],
  ] as const)('%s', async (_name, agent, read, want) => {
    expect(await seen(agent, read)).toEqual(want);
  });

  it('asks nothing for other agents, nor when the texts are given', async () => {
    let asked = 0;
    const read = () => {
      asked++;
      return Promise.resolve(one);
    };
    expect(await seen('gemini', read)).toBeUndefined();
    expect(await seen('claude-code', read, { subagentTexts: [] })).toEqual([]);
    expect(asked).toBe(0);
  });
});
