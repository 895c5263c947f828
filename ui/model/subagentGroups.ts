// Sub-agents' messages follow the parent's in a session; the conversation
// shows (and exports) each sub-agent's messages as one group right after the
// parent's message of the call that started it, or at the end when the log
// names no call.
import type { SessionMessage } from './session';

export interface SubagentGroup {
  key: string;
  name: string;
  messages: SessionMessage[];
}

export function subagentGroupKey(message: SessionMessage): string | undefined {
  return message.subagent === undefined ? undefined : `${message.parentCallId ?? ''}\u0000${message.subagent.id}`;
}

// Calls `visit` with the parent's messages in order, each followed by the
// groups it started; then the groups whose call is not among them.
export function forEachInConversation(
  messages: readonly SessionMessage[],
  visit: (item: { message: SessionMessage } | { group: SubagentGroup }) => void,
): void {
  const groupsAfter = new Map<string, SubagentGroup[]>();
  const groups = new Map<string, SubagentGroup>();
  for (const message of messages) {
    const key = subagentGroupKey(message);
    if (key === undefined) continue;
    let group = groups.get(key);
    if (!group) {
      group = { key, name: message.subagent!.name, messages: [] };
      groups.set(key, group);
      const anchor = message.parentCallId ?? '';
      const list = groupsAfter.get(anchor);
      if (list) list.push(group);
      else groupsAfter.set(anchor, [group]);
    }
    group.messages.push(message);
  }
  const placed = new Set<SubagentGroup>();
  const visitGroups = (anchor: string) => {
    for (const group of groupsAfter.get(anchor) ?? []) {
      if (placed.has(group)) continue;
      placed.add(group);
      visit({ group });
    }
  };
  for (const message of messages) {
    if (message.subagent !== undefined) continue;
    visit({ message });
    if (groups.size > 0) visitGroups(message.id);
  }
  for (const anchor of groupsAfter.keys()) visitGroups(anchor);
}
