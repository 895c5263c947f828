// Codex rollout files: JSON lines whose records carry their content either
// inside a `payload` object or at the top level. The meta record gives the
// working directory; messages, function calls and reasoning summaries become
// messages.

import { ImageCollector } from '../model/images';
import {
  TimestampRange,
  assembleSession,
  buildMessage,
  compactJson,
  contentText,
  cutUnits,
  extractCodeBlocks,
  firstPresent,
  forEachJsonLine,
  genericMessage,
  isObject,
  isPresent,
} from '../model/rules';
import { TOOL_INPUT_LIMIT, type ParseOptions, type ParseResult, type SessionMessage } from '../model/session';

const PREFIX = 'codex';

export function parseCodex(text: string, filePath: string, options: ParseOptions = {}): ParseResult {
  const collector = new ImageCollector(options?.media);
  const messages: SessionMessage[] = [];
  const range = new TimestampRange();
  let n = 0;
  let cwd = '';
  const nextId = () => `${PREFIX}-${n++}`;

  const skippedLines = forEachJsonLine(text, (record) => {
    if (!isObject(record)) return;
    const body = isObject(record.payload) ? record.payload : record;
    const ts = range.note(firstPresent(record, 'timestamp', 'ts'));

    if (record.type === 'session_meta' || body.type === 'session_meta') {
      let dir = firstPresent(body, 'cwd', 'working_directory');
      if (dir === undefined) dir = firstPresent(record, 'cwd');
      // The last meta record wins, even with an empty directory.
      if (typeof dir === 'string') cwd = dir;
      return;
    }

    switch (body.type) {
      case 'message':
      case 'agent_message': {
        const role = body.role === 'user' ? 'user' : 'assistant';
        let messageText = contentText(body.content);
        if (messageText.length === 0 && typeof body.message === 'string') messageText = body.message;
        const { images, found } = collector.collectContent(body.content, `${PREFIX}-${n}`);
        if (messageText.length === 0 && found === 0) return;
        messages.push(
          buildMessage({
            id: nextId(),
            role,
            text: messageText,
            timestamp: ts,
            images,
            codeBlocks: extractCodeBlocks(messageText),
          }),
        );
        return;
      }
      case 'function_call': {
        const args = body.arguments;
        const input = typeof args === 'string' ? args : compactJson(isPresent(args) ? args : undefined);
        messages.push(
          buildMessage({
            id: nextId(),
            role: 'tool',
            text: '',
            timestamp: ts,
            toolName: typeof body.name === 'string' ? body.name : 'function_call',
            toolInput: cutUnits(input, TOOL_INPUT_LIMIT),
          }),
        );
        return;
      }
      case 'reasoning': {
        if (!Array.isArray(body.summary)) return;
        const thinking = body.summary
          .map((part) => (isObject(part) && typeof part.text === 'string' ? part.text : ''))
          .join('\n');
        if (thinking.length === 0) return;
        messages.push(buildMessage({ id: nextId(), role: 'assistant', text: '', timestamp: ts, thinking }));
        return;
      }
    }

    // Other kinds: only plain {role, content} records at the top level count;
    // function call outputs, other events and token counts are dropped.
    const generic = genericMessage(record, n, collector, `${PREFIX}-${n}`);
    if (generic) {
      generic.id = nextId();
      messages.push(generic);
    }
  });

  const session = assembleSession({ agent: 'codex', filePath, messages, range, cwd });
  return { session, warnings: [], skippedLines };
}
