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

// Drops absent members; undefined when nothing is left but the model.
export function usageOf(fields: MessageUsage): MessageUsage | undefined {
  const out: MessageUsage = {};
  let counted = false;
  for (const [key, value] of Object.entries(fields) as [keyof MessageUsage, unknown][]) {
    if (value === undefined) continue;
    (out as Record<string, unknown>)[key] = value;
    if (key !== 'model') counted = true;
  }
  return counted ? out : undefined;
}

// Anthropic's usage record (Claude Code's assistant `message.usage`): input
// already excludes the cached parts.
export function anthropicUsage(usage: unknown, model: unknown): MessageUsage | undefined {
  if (!isObject(usage)) return undefined;
  return usageOf({
    model: modelName(model),
    inputTokens: count(usage.input_tokens),
    outputTokens: count(usage.output_tokens),
    cacheReadTokens: count(usage.cache_read_input_tokens),
    cacheWriteTokens: count(usage.cache_creation_input_tokens),
  });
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
