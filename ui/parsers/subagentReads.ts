// The page's own read of a session (to show or export it) hands the parser
// the session's sub-agents' logs, as the core's scan does, so the session it
// shows is the one the cache holds.

import { hasSubagentFormat } from './subagents';
import type { SidecarTask } from './sidecars';
import type { ParseResult, SubagentText } from '../model/session';

export type ReadSubagents = (agent: string, path: string) => Promise<SubagentText[]>;

function wellFormed(logs: unknown): SubagentText[] {
  if (!Array.isArray(logs)) return [];
  return logs.filter(
    (log): log is SubagentText => typeof log === 'object' && log !== null && typeof log.path === 'string' && typeof log.text === 'string',
  );
}

// Wraps a parse so that a task of an agent that writes sub-agents' logs
// carries them; when they cannot be read the parent is parsed alone.
export function withSubagents(
  read: ReadSubagents,
  parse: (task: SidecarTask) => Promise<ParseResult>,
): (task: SidecarTask) => Promise<ParseResult> {
  return async (task) => {
    if (!hasSubagentFormat(task.agent) || task.options?.subagentTexts !== undefined) return parse(task);
    let subagentTexts: SubagentText[] = [];
    try {
      subagentTexts = wellFormed(await read(task.agent, task.filePath));
    } catch {
      // An older core, or a folder that cannot be read.
    }
    if (subagentTexts.length === 0) return parse(task);
    return parse({ ...task, options: { ...task.options, subagentTexts } });
  };
}
