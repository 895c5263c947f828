// A first scan killed while it built the search index: its rows are cached
// but not yet searchable. The next start must say the index is being built
// until it is, and only then done, after which search finds every row.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { queryCache } from './fixtures-home';
import { makeTempDir, removeTempDir, startProgram, type Program } from './harness';
import { writeBasicHome, writeLongSession } from './ui-home';

interface Hit {
  sessionId: string;
  messageId: string;
}

// Messages of the long session, every one of which names an "item".
const LONG_MESSAGES = 400;

describe('a first scan killed while it built the search index', () => {
  let program: Program;
  let home: string;
  let gate: string;
  let longSource: string;

  const search = async (query: string) => program.invoke('search_messages', { query, limit: 500 });
  const indexBar = async () => (await program.find('[data-scan-progress="index"]', 60_000)).getText();

  beforeAll(async () => {
    home = makeTempDir('tk-stopped-index-');
    writeBasicHome(home);
    const longId = writeLongSession(home, LONG_MESSAGES);
    longSource = longId.slice(longId.indexOf(':') + 1);
    // Every index build waits until this file exists.
    gate = join(home, 'index-gate');
    program = await startProgram({ home, env: { THREADKEEP_TEST_INDEX_GATE: gate } });
  });

  afterAll(async () => {
    // A build still held back would keep the program from ending.
    if (gate) writeFileSync(gate, '');
    await program?.stop();
    removeTempDir(home);
  });

  it('shows the index being built at the next start until it is, then done, and search finds every row', async () => {
    expect(await indexBar()).toContain('Building the search index…');
    await program.kill();
    expect(queryCache(program.dataHome, 'SELECT count(*) AS n FROM index_backlog')).toEqual([{ n: 1 }]);

    await program.restart();
    expect(await indexBar()).toContain('Building the search index…');
    expect(await program.driver.findElements(By.css('[data-scan-status="done"]'))).toHaveLength(0);
    // Not yet searchable: this is what "done" would have promised too early.
    expect(await search('item')).toEqual({ ok: true, value: [] });

    writeFileSync(gate, '');
    const done = await program.find('[data-scan-status="done"]', 60_000);
    expect(await done.getText()).toContain('Found 7 sessions');
    expect(queryCache(program.dataHome, 'SELECT count(*) AS n FROM index_backlog')).toEqual([{ n: 0 }]);
    const longRows = queryCache<Hit>(
      program.dataHome,
      `SELECT session_id AS sessionId, message_id AS messageId FROM messages WHERE source_key = '${longSource}'`,
    );
    // Its title row names an item too.
    expect(longRows).toHaveLength(LONG_MESSAGES + 1);
    const hits = await search('item');
    expect(hits.ok).toBe(true);
    const keys = (rows: Hit[]) => rows.map((row) => `${row.sessionId}|${row.messageId}`).sort();
    expect(keys(hits.value!)).toEqual(keys(longRows));
    expect((await search('zebrafish')).value).toHaveLength(1);
  });
});
