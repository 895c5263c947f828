#pragma once
// Message search: the query language, the ranking and its plain statement.
#include "cache/search/query.hpp"
#include "cache/search/ranking.hpp"
#include "cache/search/activity.hpp"
