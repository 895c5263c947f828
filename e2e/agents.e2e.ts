// Every agent's logs in the real program, one row per source (agent-table.ts):
// each sits where discovery looks for it and is listed once, parsed in the
// page with the file beside it, cached as the page parses it, found by the
// words only its parser keeps, shown, grouped, and exported. Each home gets
// one program.
import { utimesSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { parseSession } from '../ui/parsers/index';
import { hasSubagentFormat } from '../ui/parsers/subagents';
import type { SubagentText } from '../ui/model/session';
import type { LogFile } from '../ui/state/records';
import { parseOptionsFor } from '../ui/scan/sourceStamp';
import {
  cachedSummaries,
  cachedUsage,
  expectCachedAsParsed,
  expectDrawn,
  expectExported,
  expectShown,
  listedUnder,
  shownChips,
  type CheckedRow,
} from './agent-checks';
import { HOMES, ROWS, sourceKeyOf, writeWithFolders, type AgentRow } from './agent-table';
import { invokeOutside } from './fixtures-home';
import { makeTempDir, removeTempDir, startProgram, type Program } from './harness';
import { revealSession } from './session-list';

function writeRow(home: string, row: AgentRow): void {
  if (row.file) {
    const path = sourceKeyOf(row, home);
    writeWithFolders(path, row.file.content);
    if (row.file.modified) utimesSync(path, row.file.modified, row.file.modified);
  }
  if (row.sidecar) writeWithFolders(join(home, row.sidecar.relative), row.sidecar.content);
  if (row.context) writeWithFolders(join(home, row.context.relative), row.context.content);
}

// The session each source gives when parsed outside the program, with the
// options the program derives from its listing: a file's own text, or what
// the core reads for a source with no file of its own.
function parsedOutside(env: Record<string, string>, rows: readonly AgentRow[]): CheckedRow[] {
  const home = env.HOME;
  const files = invokeOutside<LogFile[]>(env, 'list_log_files');
  const checked: CheckedRow[] = [];
  for (const row of rows) {
    const sourceKey = sourceKeyOf(row, home);
    const file = files.find((f) => f.path === sourceKey);
    if (!file) continue; // the listing test says which is missing
    const text = row.file ? row.file.content : invokeOutside<string>(env, 'read_log_file', { path: sourceKey });
    // The sub-agents' logs the core reads with the source.
    const subagentTexts = hasSubagentFormat(row.agent)
      ? invokeOutside<SubagentText[]>(env, 'read_subagent_logs', { agent: row.agent, path: sourceKey })
      : [];
    const options = parseOptionsFor(file.stamp, {
      media: 'embedded',
      ...(row.sidecar ? { sidecarText: row.sidecar.content } : {}),
      ...(row.context ? { contextText: row.context.content } : {}),
      ...(subagentTexts.length > 0 ? { subagentTexts } : {}),
    });
    const session = parseSession(row.agent, text, file.path, options).session;
    if (session) checked.push({ row, sourceKey, session });
  }
  return checked;
}

for (const agentHome of HOMES) {
  const rows = ROWS.filter((row) => row.home === agentHome.name);

  describe(`${agentHome.title} in the real program`, () => {
    let home: string;
    let dataHome: string;
    let exportDir: string;
    let program: Program;
    let checked: CheckedRow[] = [];
    const withField = (has: (row: AgentRow) => unknown) => checked.filter((c) => has(c.row));

    beforeAll(async () => {
      home = makeTempDir(`tk-agents-${agentHome.name}-home-`);
      dataHome = makeTempDir(`tk-agents-${agentHome.name}-data-`);
      exportDir = makeTempDir(`tk-agents-${agentHome.name}-out-`);
      for (const row of rows) writeRow(home, row);
      agentHome.setup?.(home);
      checked = parsedOutside({ HOME: home, XDG_DATA_HOME: dataHome }, rows);
      program = await startProgram({ home, dataHome, env: { THREADKEEP_TEST_PICK_FOLDER: exportDir } });
      await program.find('[data-scan-status="done"]', 60_000);
    });

    afterAll(async () => {
      await program?.stop();
      for (const dir of [home, dataHome, exportDir]) removeTempDir(dir);
    });

    it('lists each source once, by its agent, and nothing that is not one', async () => {
      const outcome = await program.invoke('list_log_files');
      expect(outcome.ok).toBe(true);
      const files = outcome.value ?? [];
      for (const row of rows) {
        expect(files.filter((f) => f.path === sourceKeyOf(row, home)).map((f) => f.agent), row.name).toEqual([row.agent]);
      }
      const paths = files.map((f) => f.path);
      for (const path of agentHome.notListed?.(home) ?? []) expect(paths).not.toContain(path);
      for (const [agent, count] of Object.entries(agentHome.listedPerAgent ?? {})) {
        expect(files.filter((f) => f.agent === agent), agent).toHaveLength(count);
      }
      expect(files).toHaveLength(rows.length + (agentHome.listedBesides ?? 0));
    });

    it('caches every listed source, each row as its parser makes it', async () => {
      const listed = ((await program.invoke('list_log_files')).value ?? []).map((f) => f.path);
      expect(cachedSummaries(dataHome).map((s) => s.source_key).sort()).toEqual([...listed].sort());
      expect(checked.map((c) => c.row.name)).toEqual(rows.map((row) => row.name));
      expectCachedAsParsed(dataHome, checked);
    });

    it('finds each session by the words only its parser keeps, and nothing by the words it drops', async () => {
      const search = async (query: string) => {
        const outcome = await program.invoke('search_messages', { query });
        expect(outcome.ok, query).toBe(true);
        return outcome.value ?? [];
      };
      for (const { row, session } of checked) {
        for (const want of row.searches ?? []) {
          const all = await search(want.query);
          const hits = all.filter((hit) => hit.sessionId === session.id).map((hit) => hit.messageId);
          if (want.among) for (const id of want.hits) expect(hits, `${row.name}: ${want.query}`).toContain(id);
          else expect(hits, `${row.name}: ${want.query}`).toEqual(want.hits);
          if (want.alone) expect(new Set(all.map((hit) => hit.sessionId)), `${row.name}: ${want.query}`).toEqual(new Set([session.id]));
        }
        for (const word of row.unfound ?? []) {
          expect((await search(word)).filter((hit) => hit.sessionId === session.id), `${row.name}: ${word}`).toEqual([]);
        }
      }
      for (const word of agentHome.unfound ?? []) expect(await search(word), word).toEqual([]);
    });

    if (rows.some((row) => row.usage)) it('keeps the token usage each source states', () => {
      for (const { row, sourceKey } of withField((row) => row.usage)) {
        expect(cachedUsage(dataHome, sourceKey), row.name).toEqual(row.usage);
      }
    });

    if (agentHome.chipsFirst) it('shows chips for exactly the agents found, the one with most sessions first', async () => {
      const agents = new Set(rows.map((row) => row.agent));
      const chips = await shownChips(program, agents.size);
      expect(new Set(chips)).toEqual(agents);
      expect(agentHome.chipsFirst).toContain(chips[0]);
    });

    if (rows.some((row) => row.listedUnder)) it('groups each session under its project', async () => {
      for (const { row, session } of withField((row) => row.listedUnder)) {
        await revealSession(program.driver, session.id);
        expect(await listedUnder(program, session.id), row.name).toBe(row.listedUnder);
      }
    });

    if (rows.some((row) => row.shows || row.showsOnce || row.drawn)) it('shows each session with its text, roles and times', async () => {
      for (const c of withField((row) => row.shows || row.showsOnce)) await expectShown(program, c);
      for (const c of withField((row) => row.drawn)) await expectDrawn(program, c);
    });

    if (rows.some((row) => row.exported)) it('exports each session as the renderer writes it, some from the next start', async () => {
      const exported = withField((row) => row.exported);
      for (const c of exported.filter((c) => !c.row.exported!.afterRestart)) await expectExported(program, exportDir, c);
      const later = exported.filter((c) => c.row.exported!.afterRestart);
      if (later.length === 0) return;
      // At the next start nothing is parsed: the summaries come from the cache.
      await program.restart();
      await program.find('[data-scan-status="done"]', 60_000);
      for (const c of later) await expectExported(program, exportDir, c);
    });
  });
}

