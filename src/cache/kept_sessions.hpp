#pragma once
// What a prune does to the sessions whose sources have kept copies: a
// session whose source vanished stays, marked removed (once, with the time
// it was found gone), unless it moved: a source that vanished in the same
// scan as a new one of the same agent with the same agent's session id or,
// without one, whose text begins with the vanished one's whole kept text.
// A fork or a resumed session begins the same way but its original is still
// there, so it never counts as a move.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace tk {

struct PruneRow {
  std::string source_key;
  std::string session_id;
  std::string agent;
  std::string agent_session_id;
  std::optional<std::int64_t> removed_at_ms;
};

struct PrunePlan {
  // Vanished sources whose sessions stay as removed ones.
  std::vector<std::string> kept_sources;
  // Sessions whose removed time is set or cleared: source key and time.
  std::vector<std::pair<std::string, std::optional<std::int64_t>>> removed_at;
  // Moved sessions: old id, new id; and the old sources, whose rows and
  // copies go (listed or not).
  std::vector<std::pair<std::string, std::string>> aliases;
  std::vector<std::string> moved_sources;
};

PrunePlan plan_prune(const std::vector<PruneRow>& rows, const std::unordered_set<std::string>& keep);

// The moves from removed sessions to sessions just written: the check a
// batch of writes makes, so a move found by the scan that indexes the new
// source needs no later prune.
struct Move {
  std::string old_source;
  std::string old_id;
  std::string new_id;
};
std::vector<Move> moves_to_written(const std::vector<PruneRow>& removed, const std::vector<PruneRow>& written);

}  // namespace tk
