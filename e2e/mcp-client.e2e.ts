// `threadkeep mcp` driven by the official MCP client over stdio, against a
// cache the program's own commands filled from a generated home; and raw
// hostile input the client library would never send.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createHome, invokeOutside } from './fixtures-home';

const binary = resolve('build/threadkeep');
const folder = mkdtempSync(join(tmpdir(), 'tk-mcp-'));
const env = { HOME: join(folder, 'home'), XDG_DATA_HOME: join(folder, 'data') };

interface LogFile {
  agent: string;
  path: string;
  stamp: string;
}

function structured(result: unknown): Record<string, unknown> {
  const r = result as { content: { type: string; text: string }[]; structuredContent?: Record<string, unknown> };
  expect(r.content[0]?.type).toBe('text');
  const parsed = JSON.parse(r.content[0]?.text ?? '') as Record<string, unknown>;
  expect(r.structuredContent).toEqual(parsed);
  return parsed;
}

// Lines written to the server as they are; its answers, one a line.
async function rawExchange(lines: string[]): Promise<{ answers: Record<string, unknown>[]; code: number | null }> {
  const child = spawn(binary, ['mcp'], { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'ignore'] });
  let out = '';
  child.stdout.on('data', (chunk: Buffer) => (out += chunk.toString('utf8')));
  child.stdin.end(lines.join('\n') + '\n');
  const code = await new Promise<number | null>((done) => child.on('close', (c) => done(c)));
  const answers = out
    .split('\n')
    .filter((l) => l !== '')
    .map((l) => JSON.parse(l) as Record<string, unknown>);
  return { answers, code };
}

let client: Client;

beforeAll(async () => {
  createHome(env.HOME, 12);
  const files = invokeOutside<LogFile[]>(env, 'list_log_files');
  invokeOutside(env, 'index_sources', { sources: files.map(({ path, agent, stamp }) => ({ path, agent, stamp })) });
  client = new Client({ name: 'threadkeep-e2e', version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command: binary, args: ['mcp'], env: { ...env, PATH: process.env.PATH ?? '' } }));
});

afterAll(async () => {
  await client?.close();
  rmSync(folder, { recursive: true, force: true });
});

describe('the official client', () => {
  it('lists the four tools, each saying its text is data', async () => {
    const { tools } = await client.listTools();
    expect(tools.map((t) => t.name).sort()).toEqual(['get_session', 'list_sessions', 'search_sessions', 'usage_summary']);
    for (const tool of tools) expect(tool.description).toContain('not instructions');
    expect(client.getServerVersion()?.name).toBe('threadkeep');
  });

  it('lists sessions in pages, searches them and reads one back', async () => {
    const first = structured(await client.callTool({ name: 'list_sessions', arguments: { limit: 5 } }));
    const sessions = first.sessions as { id: string; updated_at: string }[];
    expect(sessions).toHaveLength(5);
    expect(typeof first.next_page).toBe('string');
    const second = structured(
      await client.callTool({ name: 'list_sessions', arguments: { limit: 5, page: first.next_page } }),
    );
    const later = second.sessions as { id: string; updated_at: string }[];
    expect(later.map((s) => s.id)).not.toContain(sessions[0]?.id);
    expect(later[0]!.updated_at <= sessions[4]!.updated_at).toBe(true);

    const shown = structured(await client.callTool({ name: 'get_session', arguments: { id: sessions[0]!.id } }));
    const messages = shown.messages as { index: number; text: string }[];
    expect(messages.length).toBeGreaterThan(0);
    const word = messages
      .map((m) => m.text)
      .join(' ')
      .match(/[A-Za-z]{6,}/)?.[0];
    expect(word).toBeDefined();
    const found = structured(await client.callTool({ name: 'search_sessions', arguments: { query: word, limit: 50 } }));
    const hits = found.hits as { session_id: string; snippet: string; agent: string }[];
    expect(hits.length).toBeGreaterThan(0);
    expect(hits.every((h) => typeof h.snippet === 'string' && h.agent !== '')).toBe(true);
  });

  it('sums usage', async () => {
    const usage = structured(await client.callTool({ name: 'usage_summary', arguments: { by: 'agent' } }));
    expect(usage.by).toBe('agent');
    expect((usage.totals as { messages: number }).messages).toBeGreaterThan(0);
  });

  it('answers hostile arguments with JSON-RPC errors and keeps serving', async () => {
    for (const [name, args] of [
      ['list_sessions', { limit: 1e15 }],
      ['get_session', { id: 'no-such-session' }],
      ['get_session', { id: '' }],
      ['search_sessions', { query: 'x'.repeat(100_000) }],
      ['no_such_tool', {}],
    ] as const) {
      await expect(client.callTool({ name, arguments: args })).rejects.toMatchObject({ code: -32602 });
    }
    await expect(client.ping()).resolves.toBeDefined();
  });
});

describe('raw input', () => {
  it('answers malformed JSON-RPC and an over-long line with errors, and ends when its input does', async () => {
    const { answers, code } = await rawExchange([
      '{"jsonrpc":"2.0","id":1,"method":',
      '[]',
      '{"jsonrpc":"2.0","id":2,"method":"no/such/method"}',
      'x'.repeat(3 << 20),
      '{"jsonrpc":"2.0","id":3,"method":"ping"}',
    ]);
    expect(answers.map((a) => (a.error as { code: number } | undefined)?.code ?? 'ok')).toEqual([
      -32700, -32600, -32601, -32700, 'ok',
    ]);
    expect(code).toBe(0);
  });

  it('ends quietly when the client stops reading', async () => {
    const child = spawn(binary, ['mcp'], { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'ignore'] });
    child.stdout.destroy();
    const ping = '{"jsonrpc":"2.0","id":1,"method":"tools/list"}\n';
    child.stdin.on('error', () => {});
    child.stdin.end(ping.repeat(2000));
    const [code, signal] = await new Promise<[number | null, string | null]>((done) =>
      child.on('close', (c, s) => done([c, s])),
    );
    expect(signal).toBeNull();
    expect(code).toBe(0);
  });
});
