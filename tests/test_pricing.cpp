// Prices from the generated table: model ids matched as the price data
// matches them, long-context tiers, cache kinds and micro-dollar rounding.
// The expected costs were worked out with the price package itself.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "pricing/prices.hpp"

namespace tk::pricing {
namespace {

// Answers -1 when no price is found, which keeps an unknown model apart from a request that costs
// 0.
std::int64_t cost_of(const char* model, const TokenCounts& tokens, const char* day = "2025-06-01") {
  const PriceSet* prices = find_prices(model, day);
  if (prices == nullptr) return -1;
  // The prompt size that picks the tier includes cached tokens but not output. An input of 150000
  // with 60000 cache reads makes 210000, which is over the 200000 threshold although the input
  // alone is not.
  const std::int64_t prompt = tokens.input + tokens.cache_read + tokens.cache_write;
  // Priced as a class of requests, the way insights prices its sums.
  return cost_micros(*prices, tokens, prompt_of_class(prompt_class(prompt)));
}

TEST(Pricing, CostsMatchThePriceDataForEachKindOfToken) {
  struct Case {
    const char* what;
    const char* model;
    TokenCounts tokens;
    std::int64_t micros;  // -1: not priced
  };
  // One-hour writes are a part of cache_write, not an addition to it: in the Opus case 40 of the
  // 100 written tokens take the one-hour rate and the other 60 the ordinary one.
  const Case cases[] = {
      {"input, cache read, cache write and output of a dated id", "claude-sonnet-4-5-20250929",
       {.input = 1000, .output = 500, .cache_read = 2000, .cache_write = 3000}, 22350},
      {"a prompt over 200k tokens: every kind at the long-context rate", "claude-sonnet-4-5-20250929",
       {.input = 150000, .output = 500, .cache_read = 60000}, 947250},
      {"one-hour cache writes at their own rate", "Claude-Opus-4-1-20250805",
       {.input = 10, .output = 7, .cache_read = 1000, .cache_write = 100, .cache_write_1h = 40}, 4500},
      {"an OpenAI model with cached input", "gpt-5-codex", {.input = 1000, .output = 300, .cache_read = 4000}, 4750},
      {"a model id without provider or date", "claude-haiku-4-5", {.input = 1, .output = 1}, 6},
      {"a model the table does not know", "totally-unknown-model", {.input = 1}, -1},
      {"no model id", "  ", {.input = 1}, -1},
      {"an id far longer than any model's", nullptr, {.input = 1}, -1},
  };
  // The id starts with a known model name, so a match on the prefix alone would wrongly price it.
  const std::string hostile = "claude-sonnet-4-5" + std::string(100000, '9');
  for (const Case& c : cases) {
    // A null model in the table stands for the overlong id built above.
    EXPECT_EQ(cost_of(c.model ? c.model : hostile.c_str(), c.tokens), c.micros) << c.what;
  }
}

TEST(Pricing, TierStartsAtTheFirstTokenAboveIt) {
  // 200,000 tokens of prompt is still the base rate; one more is the long one.
  const TokenCounts at_start{.input = 200000};
  const TokenCounts above{.input = 200001};
  const std::int64_t base = cost_of("claude-sonnet-4-5", at_start);
  const std::int64_t long_context = cost_of("claude-sonnet-4-5", above);
  EXPECT_EQ(base, 600000);
  // The higher rate covers the whole prompt, not just the token over the threshold: 200001 tokens
  // at 6 micro-dollars make 1200006, where 200000 at 3 made 600000.
  EXPECT_EQ(long_context, 1200006);
  // Requests are summed by class before pricing, so both sides of the threshold must never share
  // one.
  EXPECT_NE(prompt_class(200000), prompt_class(200001));
  EXPECT_EQ(prompt_class(0), 0);
}

TEST(Pricing, ReasoningIsBilledAsOutputWhereTheTableHasNoRateOfItsOwn) {
  const TokenCounts reasoning{.reasoning = 1000};
  const TokenCounts output{.output = 1000};
  EXPECT_EQ(cost_of("gpt-5", reasoning), cost_of("gpt-5", output));
  // Equality alone would also hold if both calls answered -1 or 0.
  EXPECT_GT(cost_of("gpt-5", reasoning), 0);
}

TEST(Pricing, StatedDollarsRoundToTheNearestMicroDollar) {
  struct Case {
    double dollars;
    std::int64_t micros;
  };
  // Halves of a micro-dollar decide the rounding: 1.0000004 dollars is 1000000.4 and goes down,
  // 1.0000006 is 1000000.6 and goes up. Negative, NaN and infinite amounts become 0; converting
  // the last two straight to an integer is undefined in C++.
  const Case cases[] = {
      {0.25, 250000},   {1.0000004, 1000000}, {1.0000006, 1000001},
      {0.0000012, 1},   {0.0000018, 2},       {12345.678901, 12345678901},
      {0, 0},           {-1, 0},              {std::numeric_limits<double>::quiet_NaN(), 0},
      {std::numeric_limits<double>::infinity(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(dollars_to_micros(c.dollars), c.micros) << c.dollars;
}

TEST(Pricing, TheTableCarriesItsDate) {
  const std::string date(price_table_date());
  // This has to be an ASSERT, since the lines below index into the string.
  ASSERT_EQ(date.size(), 10u);
  EXPECT_EQ(date[4], '-');
  EXPECT_EQ(date[7], '-');
}

}  // namespace
}  // namespace tk::pricing
