/*
 * Runs the message search and joins each hit with its session's project and last update. The
 * snippet comes back as HTML and is turned into two forms, one with markers around the matches and
 * one plain. A failure of the cache check, the search or the session lookup is passed on as it is,
 * without partial results.
 */
#include "cli/search_hits.hpp"

#include <map>

#include "cache/search/search.hpp"
#include "cli/archive_reads.hpp"

namespace tk::cli {

namespace {

// The search answers its snippet as an HTML fragment for the page: back to
// plain text, with the matches between the two markers.
std::string marked_from_html(std::string_view html) {
  // Replaced text is never scanned again, so "&amp;lt;" becomes "&lt;" and not "<". Other tags and
  // entities are copied unchanged.
  static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
      {"<mark>", kMatchStart}, {"</mark>", kMatchEnd}, {"&lt;", "<"},  {"&gt;", ">"},
      {"&quot;", "\""},        {"&#39;", "'"},         {"&amp;", "&"},
  };
  std::string out;
  for (std::size_t at = 0; at < html.size();) {
    bool replaced = false;
    if (html[at] == '<' || html[at] == '&') {
      for (const auto& [from, to] : kEntities) {
        if (html.substr(at, from.size()) == from) {
          out += to;
          at += from.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += html[at++];
  }
  return out;
}

std::string without_markers(std::string_view snippet) {
  std::string out;
  for (char c : snippet) {
    if (c != kMatchStart[0] && c != kMatchEnd[0]) out += c;
  }
  return out;
}

}  // namespace

bool is_role(const std::string& role) { return is_search_role(role); }

Result<std::vector<SearchHit>> search_archive(const std::string& query, const FilterOptions& filters,
                                              const std::vector<std::string>& roles, std::int64_t limit) {
  if (auto ready = check_cache(); !ready) return ready.failure();
  // The search text goes to the same parser as the search box's (inside search_messages_blocking).
  SearchOptions options;
  options.filters.agents = filters.agents;
  options.filters.projects = filters.projects;
  options.filters.roles = roles;
  options.filters.after = filters.since;
  // The user's last day is included, so the search gets the day after as its bound: 2024-05-31
  // becomes 2024-06-01. Text that is not a real day is passed on unchanged.
  if (!filters.until.empty()) options.filters.before = next_day(filters.until).value_or(filters.until);
  auto hits = search_messages_blocking(query, clamp_search_limit(limit), options);
  if (!hits) return hits.failure();
  std::vector<std::string> ids;
  // A session with several hits is listed several times here.
  for (const auto& hit : *hits) ids.push_back(hit.session_id);
  auto sessions = sessions_by_id(ids);
  if (!sessions) return sessions.failure();
  // The pointers refer to rows inside sessions, which must not change while the map is in use.
  std::map<std::string, const SessionRow*> by_id;
  for (const auto& row : *sessions) by_id[row.id] = &row;
  std::vector<SearchHit> out;
  // Going through the hits, not the sessions, keeps the search's order, since sessions_by_id
  // promises none.
  for (const auto& hit : *hits) {
    std::string marked = marked_from_html(hit.snippet);
    // The values follow the field order of SearchHit, so reordering its string fields would mix
    // them up without a compile error.
    SearchHit h{hit.session_id, hit.message_index, hit.agent, hit.title, "", "", without_markers(marked), marked,
                hit.score};
    // A hit whose session was not found is still returned, with project and updated_at empty.
    if (auto at = by_id.find(hit.session_id); at != by_id.end()) {
      h.project = at->second->project;
      h.updated_at = at->second->updated_at;
    }
    out.push_back(std::move(h));
  }
  return out;
}

}  // namespace tk::cli
