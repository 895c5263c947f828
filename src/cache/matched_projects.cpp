/*
 * Fills in the project and directory of cached sessions that have none, inside one write
 * transaction. A match first updates its session row and, only when that row changed, the activity
 * rows of the same session. A failed statement ends the run before the commit, so a count is
 * answered only for stored changes.
 */
#include "cache/matched_projects.hpp"

#include <string_view>

#include "agents/registry_table.hpp"
#include "cache/statement_runner.hpp"
#include "cache/transaction.hpp"
#include "cache/writer.hpp"

namespace tk {

namespace {

// The test for an empty cwd makes the first match win: a second one for the same session finds the
// directory filled and changes no row.
constexpr std::string_view kUpdateSession =
    "UPDATE session_cache SET project = ?2, cwd = ?3 WHERE session_id = ?1 AND agent = ?4 AND cwd = ''";
// Insights group by the project their rows were written with.
constexpr std::string_view kUpdateActivity = "UPDATE activity SET project = ?2 WHERE session_id = ?1";

}  // namespace

Result<std::int64_t> store_matched_projects_blocking(const std::vector<MatchedProject>& matches) {
  if (matches.empty()) return std::int64_t{0};
  return with_cache_writer([&](WriterSession& session) -> Result<std::int64_t> {
    auto transaction = Transaction::begin(session.db());
    if (!transaction) return transaction.failure();
    auto update_session = session.statement(kUpdateSession);
    if (!update_session) return update_session.failure();
    auto update_activity = session.statement(kUpdateActivity);
    if (!update_activity) return update_activity.failure();
    std::int64_t changed = 0;
    for (const MatchedProject& match : matches) {
      // An empty cwd would leave the row still open to later matches and yet be counted as
      // changed.
      if (match.cwd.empty() || match.project.empty()) continue;
      Status done = Runner(**update_session)
                        .text(match.session_id)
                        .text(match.project)
                        .text(match.cwd)
                        .text(agents::id::kGemini)
                        .run();
      if (!done) return done.failure();
      // No row changed means an unknown id, another agent or a directory already set; the activity
      // rows then keep their project.
      if (session.db().changes() == 0) continue;
      ++changed;
      if (done = Runner(**update_activity).text(match.session_id).text(match.project).run(); !done) return done.failure();
    }
    if (Status committed = transaction->commit(); !committed) return committed.failure();
    return changed;
  });
}

}  // namespace tk
