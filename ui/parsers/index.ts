// The one entry point of parsing: the pool's workers and its in-page fallback
// call parseSession, which hands the source to its agent's parser.
//
// Every parser has the signature
//   (text: string, filePath: string, options: ParseOptions) => ParseResult
// takes nothing else, keeps no state between runs and never throws for bad
// content. The Copilot parser ignores its options (it collects no images).
// A session without any timestamp of its own is dated here, for every parser
// alike, by the source file's modification time when the caller knows it.

import { attachSubagents } from './subagents';
import { dateBySourceFile, emptyParseResult, type AgentId, type ParseOptions, type ParseResult } from '../model';
import { parseClaudeCode, parseClaudeRecords } from './claude';
import { parseCodex, parseTraeCli } from './codex';
import { parseAntigravity, parseCursor, parseOpenClaw } from './roleRecords';
import { parseCodeBuddy, parseDsh, parseKimi, parseWorkBuddy } from './eventLogs';
import { parseCopilot, parseGemini, parseKilo, parseOpenCode } from './documents';
import { parseCline, parseRooCode } from './taskFolders';
import { parseDroid, parsePi, parsePiRecords, parseQwen } from './treeLogs';
import { parseAmp, parseContinue } from './threadDocuments';
import { parseCrush, parseGoose, parseHermes, parseZed } from './databaseDocuments';
import { parseAider } from './aiderHistory';
import { parseGptme } from './gptme';
import { parseVibe } from './vibe';
import { parseGrok } from './grok';
import { parseIflow } from './iflow';
import { parseKiro } from './kiro';
import { parseDeepseekTui } from './deepseekTui';
import { parseVscodeChat } from './vscodeChat';

export type Parser = (text: string, filePath: string, options: ParseOptions) => ParseResult;

// Every agent of the registry has its parser here.
export const PARSERS: Readonly<Record<AgentId, Parser>> = {
  'claude-code': parseClaudeCode,
  codex: parseCodex,
  cursor: parseCursor,
  openclaw: parseOpenClaw,
  antigravity: parseAntigravity,
  workbuddy: parseWorkBuddy,
  codebuddy: parseCodeBuddy,
  dsh: parseDsh,
  kimi: parseKimi,
  gemini: parseGemini,
  opencode: parseOpenCode,
  copilot: parseCopilot,
  cline: parseCline,
  'roo-code': parseRooCode,
  pi: parsePi,
  qwen: parseQwen,
  droid: parseDroid,
  continue: parseContinue,
  amp: parseAmp,
  goose: parseGoose,
  crush: parseCrush,
  hermes: parseHermes,
  zed: parseZed,
  aider: parseAider,
  openclaude: (text, filePath, options) => parseClaudeRecords('openclaude', text, filePath, options),
  qoder: (text, filePath, options) => parseClaudeRecords('qoder', text, filePath, options),
  ohmypi: (text, filePath, options) => parsePiRecords('ohmypi', text, filePath, options),
  gptme: parseGptme,
  vibe: parseVibe,
  grok: parseGrok,
  iflow: parseIflow,
  kiro: parseKiro,
  'deepseek-tui': parseDeepseekTui,
  'vscode-copilot': parseVscodeChat,
  'trae-cli': parseTraeCli,
  kilo: parseKilo,
};

export function parseSession(agent: string, text: string, filePath: string, options: ParseOptions = {}): ParseResult {
  const parser = Object.prototype.hasOwnProperty.call(PARSERS, agent) ? PARSERS[agent as AgentId] : undefined;
  if (!parser) return emptyParseResult();
  const own = parser(text, filePath, options ?? {});
  const subagents = options?.subagentTexts;
  const result =
    subagents && subagents.length > 0
      ? attachSubagents(agent as AgentId, text, own, subagents, (subText, subPath) =>
          parser(subText, subPath, { media: options.media }),
        )
      : own;
  dateBySourceFile(result.session, options?.sourceModifiedAt);
  return result;
}
