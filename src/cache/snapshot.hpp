#pragma once
// The blocking operation behind load_cache_snapshot.

#include <cstdint>
#include <optional>

#include "records.hpp"
#include "util/result.hpp"

namespace tk {

// A part of the snapshot: the summaries from `offset` on (newest first), at
// most `limit` of them, and the sources only when asked. The default is the
// whole snapshot.
struct SnapshotRequest {
  std::int64_t offset = 0;
  std::optional<std::int64_t> limit;
  bool sources = true;
};
Result<CacheSnapshot> load_cache_snapshot_blocking(const SnapshotRequest& request = {});

}  // namespace tk
