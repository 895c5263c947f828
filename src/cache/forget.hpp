#pragma once
// The blocking operations behind forget_sessions, forget_removed_sessions,
// kept_copies_status and set_keep_copies: the user's say over what the
// archive keeps.

#include <cstdint>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace tk {

struct Forgotten {
  std::int64_t sessions = 0;
  std::uint64_t freed_bytes = 0;
};

// Removes the sessions (by id, or by an old id they moved from) with their
// rows, search rows and kept copies, for good. A session whose source is
// still on disk comes back at the next scan, as any new source does.
Result<Forgotten> forget_sessions_blocking(const std::vector<std::string>& ids);
// The same for every session marked removed.
Result<Forgotten> forget_removed_sessions_blocking();

struct KeptCopiesStatus {
  bool enabled = true;
  std::uint64_t bytes = 0;
  std::uint64_t copies = 0;
  std::int64_t removed_sessions = 0;
};
Result<KeptCopiesStatus> kept_copies_status_blocking();
Result<KeptCopiesStatus> set_keep_copies_blocking(bool enabled);

}  // namespace tk
