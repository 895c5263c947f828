// search_messages: every match of the query is collected with its phrase
// counts on several connections at once (one rowid range each, all on the
// same committed state of the index), ranked by BM25 computed here exactly as
// SQLite's bm25() computes it, plus the user bonus; only the winners are
// then read and given snippets. The hits, their order, scores and snippets
// are those of the plain ranking statement (kPlainSearchStatement).

#include <algorithm>
#include <array>
#include <functional>
#include <queue>
#include <thread>
#include <unordered_map>

#include "cache/database.hpp"
#include "cache/search/activity.hpp"
#include "cache/search/collect.hpp"
#include "cache/search/query.hpp"
#include "cache/search/read_pool.hpp"
#include "cache/search/ranking.hpp"
#include "cache/search/row_facts.hpp"
#include "cache/search/snippets.hpp"
#include "operations.hpp"

namespace tk {

namespace {

// Below this many rows one connection is faster than starting others.
constexpr std::int64_t kRowsPerExtraConnection = 40000;
std::atomic<std::int64_t> rows_per_connection{kRowsPerExtraConnection};
constexpr unsigned kMaxConnections = 8;
constexpr int kConsistencyAttempts = 4;

// Runs fn(0..n-1), fn(0) on the calling thread.
void in_parallel(std::size_t n, const std::function<void(std::size_t)>& fn) {
  std::vector<std::jthread> threads;
  threads.reserve(n);
  for (std::size_t i = 1; i < n; ++i) threads.emplace_back([&fn, i] { fn(i); });
  fn(0);
}

// The pooled connections a search reads with; each is known to the ticket
// (so a cancel can interrupt it) until it goes back to the pool.
class Connections {
 public:
  Connections(SearchTicket& ticket, std::string path) : ticket_(ticket), path_(std::move(path)) {}
  ~Connections() {
    for (auto& c : pooled_) ticket_.remove_connection(c.db.get());
    give_back_read_connections(path_, std::move(pooled_));
  }
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  // Brings the count up to `n`.
  Status grow_to(std::size_t n) {
    if (n <= pooled_.size()) return ok_status();
    auto taken = take_read_connections(path_, n - pooled_.size());
    if (!taken) return taken.failure();
    for (auto& c : *taken) {
      ticket_.add_connection(c.db.get());
      pooled_.push_back(std::move(c));
    }
    return ok_status();
  }
  sqlite::Database& operator[](std::size_t i) { return pooled_[i].db; }
  [[nodiscard]] std::size_t size() const { return pooled_.size(); }

 private:
  SearchTicket& ticket_;
  std::string path_;
  std::vector<PooledConnection> pooled_;
};

struct RowidRange {
  std::int64_t lo = 0;
  std::int64_t hi = -1;
};

Result<RowidRange> rowid_range(const sqlite::Database& db) {
  // Two subqueries: SQLite finds a lone min() or max() at the end of the
  // b-tree, but scans the whole table for both in one select.
  auto statement = db.prepare("SELECT (SELECT min(rowid) FROM messages), (SELECT max(rowid) FROM messages)");
  if (!statement) return statement.failure();
  if (statement->step() != sqlite::Step::row) return fail(statement->error_text());
  if (statement->is_null(0)) return RowidRange{};
  return RowidRange{statement->column_int64(0), statement->column_int64(1)};
}

void end_reads(Connections& connections) {
  for (std::size_t i = 0; i < connections.size(); ++i) {
    if (!sqlite3_get_autocommit(connections[i].get())) (void)connections[i].exec("ROLLBACK");
  }
}

// Begins a read on every connection, all on one committed state of the
// index: Debian's SQLite has no snapshot API, so the index's own state
// records are compared; a write landing between them means another try.
Status begin_consistent(Connections& connections) {
  const std::size_t n = connections.size();
  for (int attempt = 0; attempt < kConsistencyAttempts; ++attempt) {
    std::vector<Status> begun(n, ok_status());
    std::vector<std::string> states(n);
    in_parallel(n, [&](std::size_t i) {
      begun[i] = connections[i].exec("BEGIN");
      if (!begun[i]) return;
      auto state = index_state_of(connections[i]);
      if (!state) {
        begun[i] = state.failure();
        return;
      }
      states[i] = std::move(state).value();
    });
    for (const Status& s : begun) {
      if (!s) return s;
    }
    if (std::all_of(states.begin(), states.end(), [&](const std::string& s) { return s == states[0]; })) {
      return ok_status();
    }
    end_reads(connections);
  }
  return fail("the index kept changing");
}

// What the filters and the newest-first order need to know of each session,
// by session ordinal.
struct SessionView {
  std::vector<std::uint8_t> allowed;  // 1 when the session passes the filters
  std::vector<std::int64_t> recency;  // higher is newer; -1 without a summary
};

bool project_in(const std::vector<std::string>& projects, std::string_view project) {
  const auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  const std::string wanted = lower(project);
  return std::any_of(projects.begin(), projects.end(), [&](const std::string& p) { return lower(p) == wanted; });
}

struct SummaryFields {
  std::string agent, project, started, updated;
};

bool session_passes(const SearchFilters& f, const SummaryFields* s) {
  const bool restricts_sessions = !f.agents.empty() || !f.projects.empty() || !f.after.empty() || !f.before.empty();
  if (!restricts_sessions) return true;
  if (s == nullptr) return false;
  if (!f.agents.empty() && std::find(f.agents.begin(), f.agents.end(), s->agent) == f.agents.end()) return false;
  if (!f.projects.empty() && !project_in(f.projects, s->project)) return false;
  if (!f.after.empty() && s->updated < f.after) return false;
  if (!f.before.empty() && !(s->started < f.before)) return false;
  return true;
}

// Sessions without a summary pass only filters that do not look at sessions,
// and come last when the newest come first.
Result<SessionView> session_view(const sqlite::Database& db, const SessionNames& names, const SearchFilters& filters,
                                 bool by_recency) {
  auto statement = db.prepare(by_recency ? "SELECT session_id, agent, project, started_at, updated_at FROM session_cache "
                                           "ORDER BY updated_at, session_id"
                                         : "SELECT session_id, agent, project, started_at, updated_at FROM session_cache");
  if (!statement) return statement.failure();
  std::vector<std::pair<std::string, SummaryFields>> summaries;
  for (;;) {
    const sqlite::Step step = statement->step();
    if (step == sqlite::Step::error) return fail(statement->error_text());
    if (step == sqlite::Step::done) break;
    summaries.emplace_back(statement->column_string(0),
                           SummaryFields{statement->column_string(1), statement->column_string(2),
                                         statement->column_string(3), statement->column_string(4)});
  }
  SessionView view;
  const std::size_t known = names.size();
  view.allowed.assign(known, session_passes(filters, nullptr) ? 1 : 0);
  view.recency.assign(known, -1);
  std::vector<std::pair<std::string_view, std::size_t>> ids;
  ids.reserve(summaries.size());
  for (std::size_t i = 0; i < summaries.size(); ++i) ids.emplace_back(summaries[i].first, i);
  names.for_known(ids, [&](std::uint32_t ordinal, std::size_t i) {
    if (ordinal >= known) return;  // interned after the size was read: no match can name it
    view.allowed[ordinal] = session_passes(filters, &summaries[i].second) ? 1 : 0;
    view.recency[ordinal] = static_cast<std::int64_t>(i);  // rows come oldest first when ordered
  });
  return view;
}

// Which roles a hit may have, by RowRole; title rows only without a role filter.
std::array<bool, 8> allowed_roles(const std::vector<std::string>& roles) {
  std::array<bool, 8> allowed{};
  if (roles.empty()) {
    allowed.fill(true);
  } else {
    for (const std::string& r : roles) allowed[static_cast<std::size_t>(row_role_of(r))] = true;
  }
  allowed[static_cast<std::size_t>(RowRole::unknown)] = false;
  return allowed;
}

struct Winner {
  double key = 0;        // relevance: score plus bonus; newest: minus the session's recency
  std::int64_t rowid = 0;
  double score = 0;
  // Best first: the smaller key, then for relevance the smaller rowid (the
  // order the plain statement gives ties), for newest the larger.
  bool newest = false;
  bool operator<(const Winner& other) const {
    if (key != other.key) return key < other.key;
    return newest ? rowid > other.rowid : rowid < other.rowid;
  }
};

// The best `limit` matches of one connection's share.
std::vector<Winner> best_of(const CollectedMatches& m, const Bm25& bm25, const SearchFilters& filters,
                            const SessionView* sessions, SearchSort sort, std::size_t limit) {
  std::priority_queue<Winner> heap;  // the worst kept on top
  const bool newest = sort == SearchSort::newest;
  const std::array<bool, 8> roles = allowed_roles(filters.roles);
  for (std::size_t i = 0; i < m.rowids.size(); ++i) {
    const RowRole role = m.roles[i];
    if (!roles[static_cast<std::size_t>(role)]) continue;
    if (sessions != nullptr && !sessions->allowed[m.sessions[i]]) continue;
    Winner w;
    w.rowid = m.rowids[i];
    w.newest = newest;
    w.score = bm25.score(&m.counts[i * static_cast<std::size_t>(m.phrases)], m.lengths[i]);
    w.key = newest ? -static_cast<double>(sessions->recency[m.sessions[i]]) : w.score + (role == RowRole::user ? kUserBonus : 0);
    if (heap.size() < limit) {
      heap.push(w);
    } else if (w < heap.top()) {
      heap.pop();
      heap.push(w);
    }
  }
  std::vector<Winner> out;
  out.reserve(heap.size());
  while (!heap.empty()) {
    out.push_back(heap.top());
    heap.pop();
  }
  return out;
}

Result<std::vector<MessageHit>> winners_as_hits(const sqlite::Database& db, const std::string& fts_query,
                                                const std::vector<Winner>& winners) {
  auto lookup = db.prepare(
      "SELECT m.session_id, m.message_id, m.message_index, m.text, COALESCE(s.title, ''), COALESCE(s.agent, '') "
      "FROM messages m LEFT JOIN session_cache s ON s.session_id = m.session_id WHERE m.rowid = ?1");
  if (!lookup) return lookup.failure();
  std::vector<MessageHit> hits;
  std::vector<SnippetSource> texts;
  for (const Winner& w : winners) {
    if (Status bound = lookup->bind_int64(1, w.rowid); !bound) return bound.failure();
    const sqlite::Step step = lookup->step();
    if (step == sqlite::Step::error) return fail(lookup->error_text());
    if (step == sqlite::Step::row) {
      MessageHit hit;
      hit.session_id = lookup->column_string(0);
      hit.message_id = lookup->column_string(1);
      hit.message_index = lookup->column_int64(2);
      hit.score = w.score;
      hit.title = lookup->column_string(4);
      hit.agent = lookup->column_string(5);
      texts.push_back({w.rowid, lookup->column_string(3)});
      hits.push_back(std::move(hit));
    }
    if (Status reset = lookup->reset(); !reset) return reset.failure();
  }
  auto snippets = make_snippets(fts_query, texts);
  if (!snippets) return snippets.failure();
  for (std::size_t i = 0; i < hits.size(); ++i) {
    auto it = snippets->find(texts[i].rowid);
    hits[i].snippet = make_snippet_safe(it == snippets->end() ? std::string_view() : std::string_view(it->second));
  }
  return hits;
}

// Filters without words to search for: the sessions they allow, newest
// first, each as a hit on its title.
Result<std::vector<MessageHit>> sessions_allowed(const sqlite::Database& db, const SearchFilters& f, std::int64_t limit) {
  std::string sql = "SELECT session_id, title, agent FROM session_cache WHERE 1";
  std::vector<std::string> values;
  const auto any_of = [&](const char* column, const std::vector<std::string>& list) {
    if (list.empty()) return;
    sql += std::string(" AND ") + column + " IN (";
    for (std::size_t i = 0; i < list.size(); ++i) {
      sql += i == 0 ? "?" : ", ?";
      values.push_back(list[i]);
    }
    sql += ")";
  };
  any_of("agent", f.agents);
  std::vector<std::string> lowered;
  for (const std::string& p : f.projects) {
    std::string l = p;
    for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    lowered.push_back(std::move(l));
  }
  any_of("lower(project)", lowered);
  if (!f.after.empty()) {
    sql += " AND updated_at >= ?";
    values.push_back(f.after);
  }
  if (!f.before.empty()) {
    sql += " AND started_at < ?";
    values.push_back(f.before);
  }
  sql += " ORDER BY updated_at DESC, session_id LIMIT " + std::to_string(limit);
  auto statement = db.prepare(sql);
  if (!statement) return statement.failure();
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (Status bound = statement->bind_text(static_cast<int>(i + 1), values[i]); !bound) return bound.failure();
  }
  std::vector<MessageHit> hits;
  for (;;) {
    switch (statement->step()) {
      case sqlite::Step::row: {
        MessageHit hit;
        hit.session_id = statement->column_string(0);
        hit.message_index = -1;
        hit.score = 0;
        hit.title = statement->column_string(1);
        hit.snippet = make_snippet_safe(hit.title);
        hit.agent = statement->column_string(2);
        hits.push_back(std::move(hit));
        continue;
      }
      case sqlite::Step::done: return hits;
      case sqlite::Step::error: return fail(statement->error_text());
    }
  }
}

Result<std::vector<MessageHit>> run_search(SearchTicket& ticket, const std::string& query, std::int64_t limit,
                                           const SearchOptions& options) {
  const ParsedQuery parsed = parse_search_query(query);
  const SearchFilters filters = combine_filters(parsed.filters, options.filters);
  if (parsed.fts_query.empty() && !filters.any()) return std::vector<MessageHit>{};

  auto file = cache_file_path();
  if (!file) return file.failure();
  Connections connections(ticket, *file);
  if (Status taken = connections.grow_to(1); !taken) return taken.failure();
  if (parsed.fts_query.empty()) return sessions_allowed(connections[0], filters, limit);

  auto facts = current_row_facts(connections[0]);
  if (!facts) return facts.failure();
  auto range = rowid_range(connections[0]);
  if (!range) return range.failure();
  if (range->hi < range->lo) return std::vector<MessageHit>{};
  if (ticket.cancelled()) return fail(kSearchInterrupted);

  const std::int64_t rows = range->hi - range->lo + 1;
  const unsigned cores = std::max(1u, std::min(kMaxConnections, std::thread::hardware_concurrency()));
  std::size_t parts = static_cast<std::size_t>(std::clamp<std::int64_t>(rows / rows_per_connection.load(), 1, cores));

  if (Status taken = connections.grow_to(parts); !taken) return taken.failure();
  if (parts > 1 && !begin_consistent(connections)) {
    end_reads(connections);
    parts = 1;  // a busy writer: one connection is consistent by itself
  }
  if (parts == 1) {
    if (Status begun = connections[0].exec("BEGIN"); !begun) return begun.failure();
  }

  std::vector<CollectedMatches> collected(parts);
  std::vector<Status> done(parts, ok_status());
  const std::int64_t step = (rows + static_cast<std::int64_t>(parts) - 1) / static_cast<std::int64_t>(parts);
  in_parallel(parts, [&](std::size_t i) {
    const std::int64_t lo = range->lo + static_cast<std::int64_t>(i) * step;
    const std::int64_t hi = i + 1 == parts ? INT64_MAX : lo + step - 1;  // the last range takes newer rows too
    done[i] = collect_matches(connections[i], parsed.fts_query, lo, hi, facts->facts, ticket.cancelled_flag(),
                              collected[i]);
    if (done[i]) done[i] = resolve_unknown_rows(connections[i], *facts->sessions, collected[i]);
  });
  if (ticket.cancelled()) return fail(kSearchInterrupted);
  for (const Status& s : done) {
    if (!s) return s.failure();
  }

  // Table-wide statistics: every connection saw the same state.
  std::optional<Bm25Table> table;
  int phrases = 0;
  for (const auto& c : collected) {
    if (c.table) {
      table = c.table;
      phrases = c.phrases;
    }
  }
  if (!table) return std::vector<MessageHit>{};
  std::vector<std::int64_t> matching_rows(static_cast<std::size_t>(phrases), 0);
  for (const auto& c : collected) {
    for (std::size_t i = 0; i < c.counts.size(); ++i) {
      if (c.counts[i] > 0) ++matching_rows[i % static_cast<std::size_t>(phrases)];
    }
  }
  const Bm25 bm25(*table, matching_rows);

  std::optional<SessionView> sessions;
  const bool by_session = !filters.agents.empty() || !filters.projects.empty() || !filters.after.empty() ||
                          !filters.before.empty() || options.sort == SearchSort::newest;
  if (by_session) {
    auto view = session_view(connections[0], *facts->sessions, filters, options.sort == SearchSort::newest);
    if (!view) return view.failure();
    sessions = std::move(view).value();
  }

  std::vector<std::vector<Winner>> best(parts);
  const auto wanted = static_cast<std::size_t>(limit);
  in_parallel(parts, [&](std::size_t i) {
    best[i] = best_of(collected[i], bm25, filters, sessions ? &*sessions : nullptr, options.sort, wanted);
  });
  std::vector<Winner> winners;
  for (auto& b : best) winners.insert(winners.end(), b.begin(), b.end());
  std::sort(winners.begin(), winners.end());
  if (winners.size() > wanted) winners.resize(wanted);
  if (ticket.cancelled()) return fail(kSearchInterrupted);
  return winners_as_hits(connections[0], parsed.fts_query, winners);
}

}  // namespace

Result<std::vector<MessageHit>> search_messages_blocking(const std::string& query, std::optional<std::int64_t> limit,
                                                         const SearchOptions& options) {
  SearchTicket ticket(options.query_id);
  if (SearchStartHook hook = search_start_hook()) hook(ticket);
  if (ticket.cancelled()) return fail(kSearchInterrupted);
  auto hits = run_search(ticket, query, clamp_search_limit(limit), options);
  if (ticket.cancelled()) return fail(kSearchInterrupted);  // even when it got to its end first
  return hits;
}

void cancel_search_blocking(std::int64_t query_id) { cancel_searches_up_to(query_id); }

void set_search_rows_per_connection(std::int64_t rows) {
  rows_per_connection = rows > 0 ? rows : kRowsPerExtraConnection;
}

}  // namespace tk
