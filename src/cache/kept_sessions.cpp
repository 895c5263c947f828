#include "cache/kept_sessions.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "archive/kept_copies.hpp"

namespace tk {

namespace {

// Reads of kept texts spent on one vanished source's content match at most:
// many new sources of one agent begin alike only when they are forks.
constexpr int kContentChecksPerSource = 64;
// A new source matches a vanished one only when it was first kept after the
// other was found gone, within the time of one scan; a fork made later, or
// a source that was there before, never does.
constexpr std::int64_t kSameScanMs = 60 * 60 * 1000;

struct Candidate {
  const PruneRow* row;
  archive::KeptEntry entry;
  bool taken = false;
};

struct Gone {
  const PruneRow* row;
  archive::KeptEntry entry;
  bool listed;  // listed from its kept copy
};

// The new source the vanished one moved to, if any: among the candidates
// first kept within one scan's time after it was found gone (`fresh` is in
// the order of that time).
Candidate* find_move(const PruneRow& gone, const archive::KeptEntry& kept, std::vector<Candidate>& fresh) {
  const std::int64_t missing = kept.missing_ms.value_or(0);
  auto it = std::ranges::lower_bound(fresh, missing, {}, [](const Candidate& c) { return c.entry.first_kept_ms; });
  int checks = 0;
  for (; it != fresh.end() && it->entry.first_kept_ms - missing <= kSameScanMs; ++it) {
    Candidate& c = *it;
    if (c.taken || c.row->agent != gone.agent) continue;
    if (!gone.agent_session_id.empty() && !c.row->agent_session_id.empty()) {
      if (gone.agent_session_id == c.row->agent_session_id) return &c;
      continue;
    }
    if (c.entry.digest == kept.digest) return &c;
    if (c.entry.size <= kept.size || checks >= kContentChecksPerSource) continue;
    if (kept.size >= archive::kHeadBytes && c.entry.head != kept.head) continue;
    ++checks;
    if (archive::begins_with(c.entry, kept)) return &c;
  }
  return nullptr;
}

}  // namespace

PrunePlan plan_prune(const std::vector<PruneRow>& rows, const std::unordered_set<std::string>& keep) {
  PrunePlan plan;
  std::unordered_map<std::string, archive::KeptEntry> entries;
  for (auto& [path, entry] : archive::all_entries()) {
    if (!entry.side) entries.emplace(path, std::move(entry));
  }
  // Sources the page no longer lists but whose copies exist are gone from
  // now on, as the listing would have said.
  std::vector<std::string> unlisted;
  for (const PruneRow& row : rows) {
    if (!keep.contains(row.source_key) && entries.contains(row.source_key)) unlisted.push_back(row.source_key);
  }
  const auto marked = archive::mark_missing(unlisted);
  for (std::size_t i = 0; i < unlisted.size(); ++i) {
    if (marked[i]) entries[unlisted[i]].missing_ms = marked[i];
  }

  std::vector<Gone> gone;
  std::vector<Candidate> fresh;
  for (const PruneRow& row : rows) {
    auto it = entries.find(row.source_key);
    if (it == entries.end()) continue;
    const bool listed = keep.contains(row.source_key);
    if (it->second.missing_ms) {
      gone.push_back({&row, it->second, listed});
    } else if (listed) {
      if (row.removed_at_ms) plan.removed_at.emplace_back(row.source_key, std::nullopt);  // back on disk
      fresh.push_back({&row, it->second});
    }
  }
  // The page prunes before it indexes what is new: a source that moved is
  // marked removed by the prune of the scan that found it gone, and joined
  // to its new source by a later prune, once that source is indexed.
  std::ranges::sort(fresh, {}, [](const Candidate& c) { return c.entry.first_kept_ms; });
  for (const Gone& g : gone) {
    if (Candidate* moved = find_move(*g.row, g.entry, fresh)) {
      moved->taken = true;
      plan.aliases.emplace_back(g.row->session_id, moved->row->session_id);
      plan.moved_sources.push_back(g.row->source_key);
      continue;
    }
    if (!g.row->removed_at_ms) plan.removed_at.emplace_back(g.row->source_key, g.entry.missing_ms);
    if (!g.listed) plan.kept_sources.push_back(g.row->source_key);
  }
  return plan;
}

std::vector<Move> moves_to_written(const std::vector<PruneRow>& removed, const std::vector<PruneRow>& written) {
  std::vector<Move> moves;
  std::vector<Candidate> fresh;
  for (const PruneRow& row : written) {
    auto entry = archive::entry_of(row.source_key);
    if (entry && !entry->missing_ms && !entry->side) fresh.push_back({&row, std::move(*entry)});
  }
  if (fresh.empty()) return moves;
  std::ranges::sort(fresh, {}, [](const Candidate& c) { return c.entry.first_kept_ms; });
  for (const PruneRow& row : removed) {
    auto entry = archive::entry_of(row.source_key);
    if (!entry || !entry->missing_ms) continue;
    if (Candidate* moved = find_move(row, *entry, fresh)) {
      moved->taken = true;
      moves.push_back({row.source_key, row.session_id, moved->row->session_id});
    }
  }
  return moves;
}

}  // namespace tk
