// Every export, copy and answer of a session takes a message's texts from
// here and nowhere else, so anything that must change a text on its way out
// (hiding what should not leave the machine) is applied in one place.
import type { SessionMessage } from '../model/session';

export type MessagePart = 'text' | 'thinking' | 'toolInput';

export function outgoingText(message: SessionMessage, part: MessagePart): string {
  return message[part] ?? '';
}
