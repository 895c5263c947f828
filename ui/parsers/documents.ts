// Placeholder until this family's parsers land; every agent yields no session.
import { emptyParseResult, type ParseOptions, type ParseResult } from '../model';

export function parseGemini(_text: string, _filePath: string, _options: ParseOptions = {}): ParseResult {
  return emptyParseResult();
}

export function parseCopilot(_text: string, _filePath: string, _options: ParseOptions = {}): ParseResult {
  return emptyParseResult();
}

export function parseOpenCode(_text: string, _filePath: string, _options: ParseOptions = {}): ParseResult {
  return emptyParseResult();
}
