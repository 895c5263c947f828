// Token usage as each agent writes it, read into the model's one shape. The
// kinds are kept apart so they add up: input is the input not read from a
// cache, output excludes reasoning where the agent counts reasoning inside it.
// A count the record does not carry stays absent; a record with no count at
// all gives no usage.
import { isObject } from '../model/rules';
import type { MessageUsage } from '../model/session';

type Json = Record<string, unknown>;

function count(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0 ? value : undefined;
}

function amount(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : undefined;
}

function modelName(value: unknown): string | undefined {
  return typeof value === 'string' && value.trim() !== '' && value !== '<synthetic>' ? value.trim() : undefined;
}

function minus(total: number | undefined, part: number | undefined): number | undefined {
  if (total === undefined) return undefined;
  return part === undefined ? total : Math.max(0, total - part);
}

const NOT_COUNTS = new Set<keyof MessageUsage>(['model', 'responseId', 'requestId']);

// Drops absent members; undefined when nothing is left but the model and ids.
export function usageOf(fields: MessageUsage): MessageUsage | undefined {
  const out: MessageUsage = {};
  let counted = false;
  for (const [key, value] of Object.entries(fields) as [keyof MessageUsage, unknown][]) {
    if (value === undefined) continue;
    (out as Record<string, unknown>)[key] = value;
    if (!NOT_COUNTS.has(key)) counted = true;
  }
  return counted ? out : undefined;
}

function identifier(value: unknown): string | undefined {
  return typeof value === 'string' && value.length > 0 && value.length <= 200 ? value : undefined;
}

// Anthropic's usage record (Claude Code's assistant `message.usage`): input
// already excludes the cached parts; `cache_creation` splits the written
// part into five-minute and one-hour writes. The response id and the
// record's request id name the response across sessions.
export function anthropicUsage(usage: unknown, model: unknown, responseId?: unknown, requestId?: unknown): MessageUsage | undefined {
  if (!isObject(usage)) return undefined;
  const creation = isObject(usage.cache_creation) ? usage.cache_creation : {};
  return usageOf({
    model: modelName(model),
    inputTokens: count(usage.input_tokens),
    outputTokens: count(usage.output_tokens),
    cacheReadTokens: count(usage.cache_read_input_tokens),
    cacheWriteTokens: count(usage.cache_creation_input_tokens),
    cacheWrite1hTokens: count(creation.ephemeral_1h_input_tokens),
    responseId: identifier(responseId),
    requestId: identifier(requestId),
  });
}

// Codex rollouts of older versions state only the running totals: a turn's
// usage is the difference from the previous total. A total below the
// previous one (a restarted count) gives nothing and becomes the new base.
export class CumulativeUsage {
  private previous: Record<string, number> | undefined;

  next(total: unknown): Json | undefined {
    if (!isObject(total)) return undefined;
    const current: Record<string, number> = {};
    for (const [key, value] of Object.entries(total)) {
      const n = count(value);
      if (n !== undefined) current[key] = n;
    }
    const previous = this.previous;
    this.previous = current;
    if (!previous) return current;
    const difference: Record<string, number> = {};
    for (const [key, value] of Object.entries(current)) {
      const before = previous[key] ?? 0;
      if (value < before) return undefined;
      difference[key] = value - before;
    }
    return difference;
  }
}

// OpenAI-style counts (Codex's `token_count` info): input includes the
// cached input and output includes reasoning.
export function openAiUsage(usage: unknown, model: unknown): MessageUsage | undefined {
  if (!isObject(usage)) return undefined;
  const cached = count(usage.cached_input_tokens);
  const reasoning = count(usage.reasoning_output_tokens);
  return usageOf({
    model: modelName(model),
    inputTokens: minus(count(usage.input_tokens), cached),
    outputTokens: minus(count(usage.output_tokens), reasoning),
    cacheReadTokens: cached,
    cacheWriteTokens: count(usage.cache_write_input_tokens),
    reasoningTokens: reasoning,
  });
}

// Gemini CLI's per-message `tokens`: input includes the cached part; thoughts
// are counted apart from the output.
export function geminiUsage(tokens: unknown, model: unknown): MessageUsage | undefined {
  if (!isObject(tokens)) return undefined;
  const cached = count(tokens.cached);
  return usageOf({
    model: modelName(model),
    inputTokens: minus(count(tokens.input), cached),
    outputTokens: count(tokens.output),
    cacheReadTokens: cached,
    reasoningTokens: count(tokens.thoughts),
  });
}

// OpenCode's assistant message: `tokens` with `cache.read`/`cache.write`, a
// stated `cost` in dollars and the `modelID`.
export function openCodeUsage(message: Json): MessageUsage | undefined {
  const tokens = message.tokens;
  if (!isObject(tokens)) return undefined;
  const cache = isObject(tokens.cache) ? tokens.cache : {};
  const cost = isObject(message.cost) ? amount(message.cost.usd) : amount(message.cost);
  return usageOf({
    model: modelName(message.modelID) ?? modelName(message.model),
    inputTokens: count(tokens.input),
    outputTokens: count(tokens.output),
    cacheReadTokens: count(cache.read),
    cacheWriteTokens: count(cache.write),
    reasoningTokens: count(tokens.reasoning),
    costUsd: cost,
  });
}

// Copilot CLI's camel-case counts (an assistant message's `outputTokens`,
// a usage event's full set).
export function copilotUsage(data: Json, model: unknown): MessageUsage | undefined {
  return usageOf({
    model: modelName(data.model) ?? modelName(model),
    inputTokens: count(data.inputTokens),
    outputTokens: count(data.outputTokens),
    cacheReadTokens: count(data.cacheReadTokens),
    cacheWriteTokens: count(data.cacheWriteTokens),
    reasoningTokens: count(data.reasoningTokens),
    costUsd: amount(data.cost),
  });
}

// Kimi Code's wire usage (`inputOther`, `output`, `inputCacheRead`,
// `inputCacheCreation`).
export function kimiUsage(usage: unknown, model: unknown): MessageUsage | undefined {
  if (!isObject(usage)) return undefined;
  return usageOf({
    model: modelName(model),
    inputTokens: count(usage.inputOther),
    outputTokens: count(usage.output),
    cacheReadTokens: count(usage.inputCacheRead),
    cacheWriteTokens: count(usage.inputCacheCreation),
  });
}

// Pi's assistant `usage`: input already excludes the cached parts, and the
// stated cost sits in `cost.total` (dollars).
export function piUsage(usage: unknown, model: unknown): MessageUsage | undefined {
  if (!isObject(usage)) return undefined;
  const cost = isObject(usage.cost) ? amount(usage.cost.total) : amount(usage.cost);
  return usageOf({
    model: modelName(model),
    inputTokens: count(usage.input),
    outputTokens: count(usage.output),
    cacheReadTokens: count(usage.cacheRead),
    cacheWriteTokens: count(usage.cacheWrite),
    costUsd: cost,
  });
}

// The Gemini API's `usageMetadata` (Qwen Code's assistant records): the
// prompt count includes the cached part; thoughts are counted apart.
export function usageMetadataUsage(metadata: unknown, model: unknown): MessageUsage | undefined {
  if (!isObject(metadata)) return undefined;
  const cached = count(metadata.cachedContentTokenCount);
  return usageOf({
    model: modelName(model),
    inputTokens: minus(count(metadata.promptTokenCount), cached),
    outputTokens: count(metadata.candidatesTokenCount),
    cacheReadTokens: cached,
    reasoningTokens: count(metadata.thoughtsTokenCount),
  });
}
