#pragma once
// The shapes of the price table generated at build time from the price
// package's data (scripts/gen-prices.ts): providers in the package's order,
// each with a rule on model ids, its models with their id rules and their
// prices over time. Prices are dollars per million tokens, which is also
// micro-dollars per token.

#include <cstdint>

namespace tk::pricing {

// A rule on a model id, as a tree over one flat array: "and"/"or" name
// `count` children from `first`; the others compare `text` with the id,
// ignoring case (a regex is matched as the data writes it).
enum class MatchKind : std::uint8_t { never, equals, starts_with, ends_with, contains, regex, any_of, all_of };

struct MatchNode {
  MatchKind kind;
  const char* text;
  std::int32_t first;
  std::int32_t count;
};

struct Tier {
  std::int64_t start;  // applies when the request's whole input is above this many tokens
  double price;
};

// One kind of token's price: `base`, or the last of its tiers whose start
// the request's input passes. Absent when the table does not price the kind.
struct Price {
  bool present;
  double base;
  std::int32_t first_tier;
  std::int32_t tier_count;
};

// The prices from `start_date` (YYYY-MM-DD, empty for always) until the
// next set's start.
struct PriceSet {
  const char* start_date;
  Price input, output, cache_read, cache_write, cache_write_1h, reasoning;
};

struct ModelEntry {
  const char* id;
  std::int32_t match;
  std::int32_t first_price;
  std::int32_t price_count;
};

struct ProviderEntry {
  const char* id;
  std::int32_t model_match;  // -1: the provider claims no model ids
  std::int32_t first_model;
  std::int32_t model_count;
  std::int32_t first_fallback;  // into kFallbacks: providers whose models this one also sells
  std::int32_t fallback_count;
};

}  // namespace tk::pricing
