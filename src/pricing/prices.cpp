/*
 * Finds the price set of a model id on a given day and turns token counts into integer
 * micro-dollars. find_prices keeps a per-thread memo; on a miss, find_model normalises the id,
 * finds a provider that claims it and then a model among that provider's own or its fallbacks'.
 * prompt_class and prompt_of_class map a prompt size to a tier class and back, so a caller can sum
 * tokens by class and pass cost_micros a size that stands for the class.
 */
#include "pricing/prices.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <regex>
#include <string>
#include <unordered_map>
#include <vector>

#include "price_table_data.hpp"

namespace tk::pricing {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // std::tolower needs a value in unsigned char's range, so the cast keeps bytes above 127 from
  // arriving as negative numbers.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Compiled once per thread: the table's patterns are few, the ids asked
// about fewer.
bool regex_matches(const char* pattern, const std::string& id) {
  // Keyed by the pattern's address, which relies on the table's strings staying in place. An empty
  // optional remembers a pattern that failed to compile, so it is not tried again.
  thread_local std::unordered_map<const char*, std::optional<std::regex>> compiled;
  auto it = compiled.find(pattern);
  if (it == compiled.end()) {
    std::optional<std::regex> made;
    try {
      made.emplace(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error&) {
      // A pattern this engine cannot read matches nothing.
    }
    it = compiled.emplace(pattern, std::move(made)).first;
  }
  return it->second && std::regex_search(id, *it->second);
}

// `id` is lower case already.
bool matches(std::int32_t node_index, const std::string& id) {
  const MatchNode& node = table::kMatches[node_index];
  // Runs for group nodes too, so `text` must not be null even where the kind ignores it.
  const std::string text = lower(node.text);
  switch (node.kind) {
    case MatchKind::never: return false;
    case MatchKind::equals: return id == text;
    case MatchKind::starts_with: return id.starts_with(text);
    case MatchKind::ends_with: return id.ends_with(text);
    case MatchKind::contains: return id.find(text) != std::string::npos;
    case MatchKind::regex: return regex_matches(node.text, id);
    // Children sit side by side from `first`. With a count of 0, any_of is false and all_of is
    // true.
    case MatchKind::any_of:
      for (std::int32_t i = 0; i < node.count; ++i) {
        if (matches(node.first + i, id)) return true;
      }
      return false;
    case MatchKind::all_of:
      for (std::int32_t i = 0; i < node.count; ++i) {
        if (!matches(node.first + i, id)) return false;
      }
      return true;
  }
  return false;
}

// Models are tried in table order and the first match wins. Fallback providers are searched with
// with_fallbacks false, so the recursion stops one level down even if two providers name each
// other.
const ModelEntry* model_of_provider(const ProviderEntry& provider, const std::string& id, bool with_fallbacks) {
  for (std::int32_t i = 0; i < provider.model_count; ++i) {
    const ModelEntry& model = table::kModels[provider.first_model + i];
    if (matches(model.match, id)) return &model;
  }
  if (!with_fallbacks) return nullptr;
  for (std::int32_t i = 0; i < provider.fallback_count; ++i) {
    const std::int32_t other = table::kFallbacks[provider.first_fallback + i];
    if (other < 0) continue;
    if (const ModelEntry* model = model_of_provider(table::kProviders[other], id, false)) return model;
  }
  return nullptr;
}

// Dated ids ("-20250514") are also tried with the date's dashes.
std::string with_dashed_date(const std::string& id) {
  // "m-20250514" becomes "m-2025-05-14", while "m-20251345" stays as it is because 13 is no month.
  // The lookahead leaves the character after the date in place.
  static const std::regex dated("-(20\\d{2})(0[1-9]|1[0-2])(0[1-9]|[12]\\d|3[01])(?=-|:|$)");
  return std::regex_replace(id, dated, "-$1-$2-$3");
}

// Real model ids are short; a longer one (from a hostile log) is not run
// through the table's patterns at all.
constexpr std::size_t kLongestModelId = 200;
// Ids remembered per thread, forgotten all at once past this many.
constexpr std::size_t kRememberedIds = 4096;

const ModelEntry* find_model(std::string_view model_id) {
  if (model_id.size() > kLongestModelId) return nullptr;
  std::string id = lower(model_id);
  // For a blank id the search gives npos, which min cuts to the size, so everything is erased. On
  // the next line npos + 1 wraps to 0, which is valid on the empty string.
  id.erase(0, std::min(id.find_first_not_of(" \t\r\n"), id.size()));
  id.erase(id.find_last_not_of(" \t\r\n") + 1);
  if (id.empty()) return nullptr;
  for (const ProviderEntry& provider : table::kProviders) {
    if (provider.model_match < 0 || !matches(provider.model_match, id)) continue;
    if (const ModelEntry* model = model_of_provider(provider, id, true)) return model;
    const std::string dashed = with_dashed_date(id);
    if (dashed != id) return model_of_provider(provider, dashed, true);
    // The first provider to claim the id decides: if it has no such model, later providers are not
    // asked.
    return nullptr;
  }
  return nullptr;
}

// The distinct positive starts of all tiers, whichever model they belong to, sorted because the
// class functions search and index them by rank.
const std::vector<std::int64_t>& tier_starts() {
  static const std::vector<std::int64_t> starts = [] {
    std::vector<std::int64_t> all;
    for (const Tier& tier : table::kTiers) {
      if (tier.start > 0) all.push_back(tier.start);
    }
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
  }();
  return starts;
}

// Dollars per million tokens is micro-dollars per token.
double rate(const Price& price, std::int64_t prompt_tokens) {
  double value = price.base;
  for (std::int32_t i = 0; i < price.tier_count; ++i) {
    const Tier& tier = table::kTiers[price.first_tier + i];
    // Later tiers overwrite earlier ones, so they must be stored by rising start. With base 3 and
    // a tier of 6 from 200000, a prompt of 200000 pays 3 and one of 200001 pays 6.
    if (prompt_tokens > tier.start) value = tier.price;
  }
  return value;
}

}  // namespace

std::string_view price_table_date() { return table::kDate; }

const PriceSet* find_prices(std::string_view model_id, std::string_view day) {
  thread_local std::unordered_map<std::string, const ModelEntry*> found;
  auto it = found.find(std::string(model_id));
  if (it == found.end()) {
    // Unknown ids are remembered as null too. Clearing is harmless to results already returned, as
    // they point into the table and not into this map.
    if (found.size() >= kRememberedIds) found.clear();
    it = found.emplace(std::string(model_id), find_model(model_id)).first;
  }
  const ModelEntry* model = it->second;
  if (model == nullptr || model->price_count == 0) return nullptr;
  // The newest set whose start the day has reached; the first otherwise.
  for (std::int32_t i = model->price_count - 1; i >= 0; --i) {
    const PriceSet& set = table::kPriceSets[model->first_price + i];
    // Text order equals date order for YYYY-MM-DD, so plain comparison works.
    if (*set.start_date == '\0' || day >= std::string_view(set.start_date)) return &set;
  }
  return &table::kPriceSets[model->first_price];
}

int prompt_class(std::int64_t prompt_tokens) {
  const auto& starts = tier_starts();
  // Counts the starts strictly below the prompt, in step with the `>` in rate. With starts 128000
  // and 200000, a prompt of 128000 is class 0 and 128001 is class 1.
  return static_cast<int>(std::lower_bound(starts.begin(), starts.end(), prompt_tokens) - starts.begin());
}

std::int64_t prompt_of_class(int prompt_class) {
  const auto& starts = tier_starts();
  if (prompt_class <= 0 || starts.empty()) return 0;
  // The smallest prompt of the class: with those starts, class 2 gives 200001. A class past the
  // last is cut to the last.
  return starts[std::min<std::size_t>(static_cast<std::size_t>(prompt_class), starts.size()) - 1] + 1;
}

std::int64_t cost_micros(const PriceSet& prices, const TokenCounts& tokens, std::int64_t prompt_tokens) {
  // A kind the table leaves unpriced is billed as what it is part of.
  const Price& input = prices.input;
  const Price& cache_read = prices.cache_read.present ? prices.cache_read : input;
  const Price& cache_write = prices.cache_write.present ? prices.cache_write : input;
  // Falls back to the cache_write chosen above, so an unpriced one-hour write ends at the input
  // price if both are absent.
  const Price& cache_write_1h = prices.cache_write_1h.present ? prices.cache_write_1h : cache_write;
  const Price& reasoning = prices.reasoning.present ? prices.reasoning : prices.output;
  // One-hour writes are part of cache_write, so they are taken out to avoid billing them twice:
  // 1000 writes with 400 for an hour leave 600 here.
  const std::int64_t short_writes = std::max<std::int64_t>(0, tokens.cache_write - tokens.cache_write_1h);
  const long double micros = static_cast<long double>(tokens.input) * rate(input, prompt_tokens) +
                             static_cast<long double>(tokens.output) * rate(prices.output, prompt_tokens) +
                             static_cast<long double>(tokens.cache_read) * rate(cache_read, prompt_tokens) +
                             static_cast<long double>(short_writes) * rate(cache_write, prompt_tokens) +
                             static_cast<long double>(tokens.cache_write_1h) * rate(cache_write_1h, prompt_tokens) +
                             static_cast<long double>(tokens.reasoning) * rate(reasoning, prompt_tokens);
  // Rounded once, on the sum: 1000 input at 3 and 500 output at 15 give 10500.
  return static_cast<std::int64_t>(std::llround(micros));
}

std::int64_t dollars_to_micros(double dollars) {
  // NaN and infinity have no integer value for llround to return, so they become 0, as do negative
  // amounts.
  if (!std::isfinite(dollars) || dollars <= 0) return 0;
  return static_cast<std::int64_t>(std::llround(static_cast<long double>(dollars) * 1000000.0L));
}

}  // namespace tk::pricing
