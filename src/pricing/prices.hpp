#pragma once
// Prices of a model's tokens from the table shipped with the program, and a
// message's cost in integer micro-dollars. Applied when a question is
// answered, so a new table needs no new parse.

#include <cstdint>
#include <optional>
#include <string_view>

#include "pricing/price_table.hpp"

namespace tk::pricing {

// A request's tokens by kind, each apart from the others: `input` excludes
// cached input; `cache_write_1h` is the part of `cache_write` kept for an
// hour; `reasoning` is apart from `output`.
struct TokenCounts {
  std::int64_t input = 0;
  std::int64_t output = 0;
  std::int64_t cache_read = 0;
  std::int64_t cache_write = 0;
  std::int64_t cache_write_1h = 0;
  std::int64_t reasoning = 0;
};

// YYYY-MM-DD: the newest price change the table knows of.
std::string_view price_table_date();

// The prices of a model id (matched as the price data matches it: the
// provider claiming the id, then its models and those it resells) on a
// local day (YYYY-MM-DD); none when the table does not know the model.
const PriceSet* find_prices(std::string_view model, std::string_view day);

// Long-context prices apply to a whole request by its input (uncached,
// cached and written); requests are grouped into classes by the table's tier
// starts, so sums of a class are priced as each of its requests would be.
int prompt_class(std::int64_t prompt_tokens);
// A prompt size inside the class, for pricing its sums.
std::int64_t prompt_of_class(int prompt_class);

// The cost in micro-dollars, rounded to the nearest.
std::int64_t cost_micros(const PriceSet& prices, const TokenCounts& tokens, std::int64_t prompt_tokens);

// A stated amount of dollars in micro-dollars, rounded to the nearest.
std::int64_t dollars_to_micros(double dollars);

}  // namespace tk::pricing
