// Placeholder until this family's parsers land; every agent yields no session.
import { emptyParseResult, type ParseOptions, type ParseResult } from '../model';

export function parseWorkBuddy(_text: string, _filePath: string, _options: ParseOptions = {}): ParseResult {
  return emptyParseResult();
}

export function parseCodeBuddy(_text: string, _filePath: string, _options: ParseOptions = {}): ParseResult {
  return emptyParseResult();
}

export function parseDsh(_text: string, _filePath: string, _options: ParseOptions = {}): ParseResult {
  return emptyParseResult();
}

export function parseKimi(_text: string, _filePath: string, _options: ParseOptions = {}): ParseResult {
  return emptyParseResult();
}
