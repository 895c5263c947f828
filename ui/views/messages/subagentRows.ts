// The rows of a conversation with sub-agents: the parent's messages in
// order, each sub-agent's group right after the call that started it (or at
// the end when the log names no call), and a group's messages below it only
// while it is open. Sub-agents' messages sit after the parent's in the
// session, so the rows are made here rather than by the session's order.
import type { SessionMessage } from '../../model/session';

export type ConversationRow =
  | { kind: 'message'; key: string; message: SessionMessage }
  | { kind: 'group'; key: string; groupKey: string; name: string; count: number; open: boolean };

export function subagentGroupKey(message: SessionMessage): string | undefined {
  return message.subagent === undefined ? undefined : `${message.parentCallId ?? ''}\u0000${message.subagent.id}`;
}

interface Group {
  key: string;
  name: string;
  messages: SessionMessage[];
}

// `visible` is what the filters leave of `messages`; a group counts all its
// messages and shows its visible ones.
export function conversationRows(
  messages: readonly SessionMessage[],
  visible: readonly SessionMessage[],
  open: ReadonlySet<string>,
): ConversationRow[] {
  const groupsAfter = new Map<string, Group[]>();
  const groups = new Map<string, Group>();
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
  const messageRows = (list: readonly SessionMessage[]): ConversationRow[] =>
    list.map((message) => ({ kind: 'message', key: message.id, message }));
  if (groups.size === 0) return messageRows(visible);

  const shown = new Set(visible);
  const rows: ConversationRow[] = [];
  const placed = new Set<Group>();
  const addGroups = (anchor: string) => {
    for (const group of groupsAfter.get(anchor) ?? []) {
      placed.add(group);
      const isOpen = open.has(group.key);
      rows.push({ kind: 'group', key: `group:${group.key}`, groupKey: group.key, name: group.name, count: group.messages.length, open: isOpen });
      if (isOpen) rows.push(...messageRows(group.messages.filter((message) => shown.has(message))));
    }
  };
  for (const message of messages) {
    if (message.subagent !== undefined) continue;
    if (shown.has(message)) rows.push({ kind: 'message', key: message.id, message });
    // A group stays where its call was when the filters hide the call.
    addGroups(message.id);
  }
  for (const [anchor, list] of groupsAfter) {
    if (list.some((group) => !placed.has(group))) addGroups(anchor);
  }
  return rows;
}
