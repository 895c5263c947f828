// The only place that knows how the page reaches the native core: commands
// and shell services are POSTed to the program's own scheme. A command
// answers JSON, or an error status whose body is the error text; the promise
// then rejects with that text.
//
// Every call carries the bridge header and a JSON type: the core answers
// nothing else, so a form, a link or an image in a message cannot call it.

export type CommandName =
  | 'list_log_files'
  | 'read_log_file'
  | 'load_cache_snapshot'
  | 'cache_sessions'
  | 'index_sources'
  | 'prune_cache'
  | 'build_search_index'
  | 'search_messages'
  | 'write_export'
  | 'load_insights'
  | 'set_tray_locale'
  | 'cancel_search';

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
    throw error instanceof Error ? error.message : String(error);
  }
  const text = await response.text();
  if (!response.ok) throw text;
  return JSON.parse(text) as T;
}

// Calls one of the commands; rejects with the core's error text.
export function invoke<T>(command: CommandName, args: Record<string, unknown> = {}): Promise<T> {
  return post<T>(`/__invoke/${command}`, args);
}

// Calls a service of the desktop shell (folder picker, opener, ...).
export function callService<T>(service: string, args: Record<string, unknown> = {}): Promise<T> {
  return post<T>(`/__service/${service}`, args);
}
