// The rows of a conversation with sub-agents: the parent's messages in
// order, each sub-agent's group right after the call that started it, and a
// group's messages below it only while it is open.
import type { SessionMessage } from '../../model/session';
import { forEachInConversation } from '../../model/subagentGroups';

export { subagentGroupKey } from '../../model/subagentGroups';

export type ConversationRow =
  | { kind: 'message'; key: string; message: SessionMessage }
  | { kind: 'group'; key: string; groupKey: string; name: string; count: number; open: boolean };

// `visible` is what the filters leave of `messages`; a group counts all its
// messages and shows its visible ones. A group stays where its call was when
// the filters hide the call.
export function conversationRows(
  messages: readonly SessionMessage[],
  visible: readonly SessionMessage[],
  open: ReadonlySet<string>,
): ConversationRow[] {
  const rowOf = (message: SessionMessage): ConversationRow => ({ kind: 'message', key: message.id, message });
  if (!messages.some((message) => message.subagent !== undefined)) return visible.map(rowOf);
  const shown = new Set(visible);
  const rows: ConversationRow[] = [];
  forEachInConversation(messages, (item) => {
    if ('message' in item) {
      if (shown.has(item.message)) rows.push(rowOf(item.message));
      return;
    }
    const { group } = item;
    const isOpen = open.has(group.key);
    rows.push({ kind: 'group', key: `group:${group.key}`, groupKey: group.key, name: group.name, count: group.messages.length, open: isOpen });
    if (isOpen) for (const message of group.messages) if (shown.has(message)) rows.push(rowOf(message));
  });
  return rows;
}
