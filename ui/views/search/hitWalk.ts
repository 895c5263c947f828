// Walking the hits from the conversation (n / N, Enter / Shift+Enter in the
// box): all of one session's hits in the order of its messages, then the next
// session's, the sessions in the order their best hit was found.
import { hitKey, type MessageHit } from './searchState';

export function walkOrder(hits: readonly MessageHit[]): MessageHit[] {
  const bySession = new Map<string, MessageHit[]>();
  for (const hit of hits) {
    const list = bySession.get(hit.sessionId);
    if (list) list.push(hit);
    else bySession.set(hit.sessionId, [hit]);
  }
  const out: MessageHit[] = [];
  for (const list of bySession.values()) out.push(...list.sort((a, b) => a.messageIndex - b.messageIndex));
  return out;
}

// The hit after (step 1) or before (step -1) the one opened; the first or
// the last when none is, or when the opened one is no longer among the hits.
// Null at either end and without hits.
export function stepHit(hits: readonly MessageHit[], openedKey: string | null, step: 1 | -1): MessageHit | null {
  const order = walkOrder(hits);
  if (order.length === 0) return null;
  const at = openedKey === null ? -1 : order.findIndex((hit) => hitKey(hit) === openedKey);
  if (at < 0) return step === 1 ? order[0]! : order[order.length - 1]!;
  return order[at + step] ?? null;
}
