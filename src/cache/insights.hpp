#pragma once
// The blocking operation behind load_insights.

#include "records.hpp"
#include "util/result.hpp"

namespace tk {

Result<InsightsReport> load_insights_blocking(const InsightsQuery& query);

}  // namespace tk
