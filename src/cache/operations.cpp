/*
 * Each of these blocking operations ignores its arguments, touches no database and returns a
 * failure carrying kNotAvailable, so a caller goes straight to its error path instead of seeing an
 * empty result.
 */
#include "operations.hpp"

namespace tk {

Result<CacheSnapshot> load_cache_snapshot_blocking() { return fail(kNotAvailable); }
Result<std::int64_t> cache_sessions_blocking(const std::vector<CacheWrite>&) { return fail(kNotAvailable); }
Result<std::int64_t> prune_cache_blocking(const std::vector<std::string>&) { return fail(kNotAvailable); }
Result<std::vector<MessageHit>> search_messages_blocking(const std::string&, std::optional<std::int64_t>) {
  return fail(kNotAvailable);
}
Result<std::string> write_export_blocking(const std::string&, const std::string&, const std::string&) {
  return fail(kNotAvailable);
}

}  // namespace tk
