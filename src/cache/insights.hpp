#pragma once
// The blocking operation behind load_insights.

#include "records.hpp"
#include "util/result.hpp"

namespace tk {

Result<InsightsReport> load_insights_blocking(const InsightsQuery& query);

// Adds a row's message counts, tokens and costs to `sum` (an unknown count
// stays unknown until a row knows it); sessions are the caller's to count.
void add_message_counts(UsageTotals& sum, const UsageTotals& row);

}  // namespace tk
