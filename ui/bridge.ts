// The only place that knows how the page reaches the native core: commands
// and shell services are POSTed to the program's own scheme. A command
// answers JSON, or an error status whose body is the error text; the promise
// then rejects with that text.
//
// Every call carries the bridge header and a JSON type: the core answers
// nothing else, so a form, a link or an image in a message cannot call it.
import type { InsightsQuery, InsightsReport } from './insights/records';
import type { CacheWrite, ForgetResult, MatchedProject, SessionLinks, KeptCopiesStatus, LogFile, MessageHit, QuerySyntax, RetentionSetting, SearchArgs, SnapshotColumns, SourcePlace, SourceToIndex } from './state/records';
import type { SubagentText } from './model/session';

// Every command of the core with its arguments and its answer, as the command
// table decodes and encodes them (src/commands.cpp). Answers are typed as the
// core sends them; a reader of untrusted members still checks them.
export interface Commands {
  // `within` narrows the listing to the sources under those paths.
  list_log_files: { args: { within?: string[] }; result: LogFile[] };
  read_log_file: { args: { path: string }; result: string };
  // The logs of a parent log's sub-agents, read by the same rules.
  read_subagent_logs: { args: { agent: string; path: string }; result: SubagentText[] };
  // The page always asks for columns; records are the core's default.
  load_cache_snapshot: {
    args: { offset?: number; limit?: number; sources?: boolean; layout: 'columns' };
    result: SnapshotColumns;
  };
  // The number of rows written.
  cache_sessions: { args: { writes: CacheWrite[]; indexLater?: boolean }; result: number };
  // One outcome per source, in order: {ok, summary, skippedLines, messages}.
  index_sources: { args: { sources: SourceToIndex[]; indexLater?: boolean }; result: unknown[] };
  prune_cache: { args: { keepSourceKeys: string[] }; result: number };
  build_search_index: { args: Record<string, never>; result: number };
  search_messages: { args: SearchArgs; result: MessageHit[] };
  // The path of the file written.
  // `encoding: 'base64'` writes an image's bytes; `append` adds a part to a file an earlier call made.
  write_export: { args: { dir: string; filename: string; content: string; encoding?: 'text' | 'base64'; append?: boolean }; result: string };
  load_insights: { args: InsightsQuery; result: InsightsReport };
  set_tray_locale: { args: { locale: string }; result: null };
  cancel_search: { args: { queryId: number }; result: null };
  // Each agent's places (registry order) and whether each is there now.
  list_source_places: { args: Record<string, never>; result: SourcePlace[] };
  // The agents' own retention settings; `value` is null when unreadable.
  read_retention_settings: { args: Record<string, never>; result: RetentionSetting[] };
  forget_sessions: { args: { ids: string[] }; result: ForgetResult };
  forget_removed_sessions: { args: Record<string, never>; result: ForgetResult };
  parse_search_query: { args: { query: string }; result: QuerySyntax };
  // The hits without a limit, counted up to 10,001.
  count_search_matches: { args: SearchArgs; result: number };
  kept_copies_status: { args: Record<string, never>; result: KeptCopiesStatus };
  set_keep_copies: { args: { enabled: boolean }; result: KeptCopiesStatus };
  // The cached sessions the agent gave that id, and those naming it as their
  // parent (a sub-agent's rollout).
  load_session_links: { args: { agentSessionId: string }; result: SessionLinks };
  // Gemini sessions whose hashed chat folder was matched to a directory take
  // it in the cache; answers how many did.
  store_matched_projects: { args: { sessions: MatchedProject[] }; result: number };
}

export type CommandName = keyof Commands;
export type CommandArgs<C extends CommandName> = Commands[C]['args'];
export type CommandResult<C extends CommandName> = Commands[C]['result'];

// How every part of the page calls the core; tests hand in a fake of it.
export type Invoke = <C extends CommandName>(command: C, args: CommandArgs<C>) => Promise<CommandResult<C>>;

// The text of a failed command (the core rejects with its error text).
export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

const BRIDGE_HEADERS: Readonly<Record<string, string>> = {
  'Content-Type': 'application/json',
  'X-Threadkeep-Bridge': '1',
};

async function post<T>(url: string, args: unknown): Promise<T> {
  let response: Response;
  try {
    response = await fetch(url, {
      method: 'POST',
      headers: BRIDGE_HEADERS,
      body: JSON.stringify(args ?? {}),
    });
  } catch (error) {
    throw errorText(error);
  }
  const text = await response.text();
  if (!response.ok) throw text;
  return JSON.parse(text) as T;
}

// Calls one of the commands; rejects with the core's error text.
export const invoke: Invoke = (command, args) => post(`/__invoke/${command}`, args);

// Calls a service of the desktop shell (folder picker, opener, ...).
export function callService<T>(service: string, args: Record<string, unknown> = {}): Promise<T> {
  return post<T>(`/__service/${service}`, args);
}
