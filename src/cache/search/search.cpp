// search_messages: every match of the query is collected with its phrase
// counts on several connections at once (one rowid range each, all on the
// same committed state of the index), ranked by BM25 computed here exactly as
// SQLite's bm25() computes it, plus the user bonus; only the winners are
// then read and given snippets. The hits, their order, scores and snippets
// are those of the plain ranking statement (kPlainSearchStatement).

#include "cache/search/search.hpp"

#include <algorithm>
#include <array>
#include <barrier>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <span>
#include <thread>
#include <unordered_map>
#include <optional>
#include <unordered_set>

#include "cache/database.hpp"
#include "cache/search/collect.hpp"
#include "cache/search/query.hpp"
#include "cache/search/ranking.hpp"
#include "cache/search/read_pool.hpp"
#include "cache/search/row_facts.hpp"
#include "cache/search/snippets.hpp"
#include "cache/search/terms.hpp"
#include "cache/search/tickets.hpp"
#include "cache/writer.hpp"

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

// What the filters and the newest-first order need to know of each session,
// by session ordinal.
struct SessionView {
  std::vector<std::uint8_t> allowed;  // 1 when the session passes the filters
  std::vector<std::int64_t> recency;  // higher is newer; -1 without a summary
  std::optional<std::vector<std::int64_t>> rows;  // ascending: the only rows the message filters allow
};

bool project_in(const std::vector<std::string>& projects, std::string_view project) {
  const auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  // A project filter names the project or its beginning: project:proj finds "proj gamma".
  const std::string name = lower(project);
  return std::any_of(projects.begin(), projects.end(), [&](const std::string& p) { return name.starts_with(lower(p)); });
}

struct SummaryFields {
  std::string agent, project, started, updated;
};

bool session_passes(const SearchFilters& f, const SummaryFields* s) {
  const bool restricts_sessions =
      !f.agents.empty() || !f.projects.empty() || !f.after.empty() || !f.before.empty() || !f.models.empty();
  if (!restricts_sessions) return true;
  if (s == nullptr) return false;
  if (!f.agents.empty() && std::find(f.agents.begin(), f.agents.end(), s->agent) == f.agents.end()) return false;
  if (!f.projects.empty() && !project_in(f.projects, s->project)) return false;
  if (!f.after.empty() && s->updated < f.after) return false;
  if (!f.before.empty() && !(s->started < f.before)) return false;
  return true;
}

// The sessions whose usage names a model containing one of `models`
// (without ASCII case); the activity table keeps one row per day and model,
// far fewer than the messages.
Result<std::unordered_set<std::string>> sessions_using_models(const sqlite::Database& db,
                                                              const std::vector<std::string>& models) {
  auto statement = db.prepare("SELECT DISTINCT session_id FROM activity WHERE instr(lower(model), lower(?1)) > 0");
  if (!statement) return statement.failure();
  std::unordered_set<std::string> ids;
  for (const std::string& model : models) {
    if (Status bound = statement->bind_text(1, model); !bound) return bound.failure();
    for (;;) {
      const sqlite::Step step = statement->step();
      if (step == sqlite::Step::error) return fail(statement->error_text());
      if (step == sqlite::Step::done) break;
      ids.insert(statement->column_string(0));
    }
    if (Status reset = statement->reset(); !reset) return reset.failure();
  }
  return ids;
}

// The message filters as SQL over `messages m`, with the values to bind.
std::string message_conditions(const SearchFilters& f, std::vector<std::string>& values) {
  std::string sql;
  if (f.failed_only) sql += " AND m.failed = 1";
  if (!f.tools.empty()) {
    sql += " AND m.tool IS NOT NULL AND (";
    for (std::size_t i = 0; i < f.tools.size(); ++i) {
      sql += i == 0 ? "m.tool = ? COLLATE NOCASE" : " OR m.tool = ? COLLATE NOCASE";
      values.push_back(f.tools[i]);
    }
    sql += ")";
  }
  return sql;
}

Status bind_all(sqlite::Statement& statement, const std::vector<std::string>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (Status bound = statement.bind_text(static_cast<int>(i + 1), values[i]); !bound) return bound;
  }
  return ok_status();
}

// The rowids the message filters allow, read through their partial indexes.
Result<std::vector<std::int64_t>> rows_allowed(const sqlite::Database& db, const SearchFilters& f) {
  std::vector<std::string> values;
  auto statement = db.prepare("SELECT m.rowid FROM messages m WHERE 1" + message_conditions(f, values));
  if (!statement) return statement.failure();
  if (Status bound = bind_all(*statement, values); !bound) return bound.failure();
  std::vector<std::int64_t> rows;
  for (;;) {
    const sqlite::Step step = statement->step();
    if (step == sqlite::Step::error) return fail(statement->error_text());
    if (step == sqlite::Step::done) break;
    rows.push_back(statement->column_int64(0));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Every session's summary, oldest first, and which is each known session's.
// Read again only after a write: at 100,000 sessions reading them took
// longer than the rest of a newest-first search.
struct SessionSummaries {
  std::string path;
  std::uint64_t generation = 0;
  std::weak_ptr<const SessionNames> names;  // compared by owner: never a later list at the same address
  std::size_t known = 0;
  std::vector<std::string> ids;
  std::vector<SummaryFields> fields;
  std::vector<std::int64_t> summary_of;  // by session ordinal; -1 without a summary
};

bool same_owner(const std::weak_ptr<const SessionNames>& a, const std::shared_ptr<const SessionNames>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

Result<std::shared_ptr<const SessionSummaries>> session_summaries(const sqlite::Database& db,
                                                                 const std::shared_ptr<const SessionNames>& names) {
  static std::mutex mutex;
  static std::shared_ptr<const SessionSummaries> kept;
  const char* file = sqlite3_db_filename(db.get(), "main");
  const std::string path = file != nullptr ? file : "";
  const std::uint64_t generation = cache_write_generation();
  const std::size_t known = names->size();
  {
    std::lock_guard lock(mutex);
    if (kept && kept->path == path && kept->generation == generation && same_owner(kept->names, names) &&
        kept->known == known) {
      return kept;
    }
  }
  auto statement = db.prepare(
      "SELECT session_id, agent, project, started_at, updated_at FROM session_cache ORDER BY updated_at, session_id");
  if (!statement) return statement.failure();
  auto read = std::make_shared<SessionSummaries>();
  std::vector<std::string> ids;
  for (;;) {
    const sqlite::Step step = statement->step();
    if (step == sqlite::Step::error) return fail(statement->error_text());
    if (step == sqlite::Step::done) break;
    ids.push_back(statement->column_string(0));
    read->fields.push_back(SummaryFields{statement->column_string(1), statement->column_string(2),
                                         statement->column_string(3), statement->column_string(4)});
  }
  read->ids = ids;
  read->path = path;
  read->generation = generation;
  read->names = names;
  read->known = known;
  read->summary_of.assign(known, -1);
  std::vector<std::pair<std::string_view, std::size_t>> named;
  named.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) named.emplace_back(ids[i], i);
  names->for_known(named, [&](std::uint32_t ordinal, std::size_t i) {
    if (ordinal < known) read->summary_of[ordinal] = static_cast<std::int64_t>(i);  // else interned after: no match names it
  });
  std::lock_guard lock(mutex);
  kept = read;
  return std::shared_ptr<const SessionSummaries>(std::move(read));
}

// Sessions without a summary pass only filters that do not look at sessions,
// and come last when the newest come first.
Result<SessionView> session_view(const sqlite::Database& db, const std::shared_ptr<const SessionNames>& names,
                                 const SearchFilters& filters) {
  auto summaries = session_summaries(db, names);
  if (!summaries) return summaries.failure();
  const SessionSummaries& s = **summaries;
  // The model filter depends on the query, so it is read apart from the
  // summaries kept between writes.
  std::optional<std::unordered_set<std::string>> using_models;
  if (!filters.models.empty()) {
    auto found = sessions_using_models(db, filters.models);
    if (!found) return found.failure();
    using_models = std::move(found).value();
  }
  SessionView view;
  if (filters.by_message()) {
    auto rows = rows_allowed(db, filters);
    if (!rows) return rows.failure();
    view.rows = std::move(rows).value();
  }
  view.allowed.resize(s.known);
  view.recency = s.summary_of;  // summaries come oldest first
  for (std::size_t ordinal = 0; ordinal < s.known; ++ordinal) {
    const std::int64_t at = s.summary_of[ordinal];
    const auto index = static_cast<std::size_t>(at);
    bool passes = session_passes(filters, at < 0 ? nullptr : &s.fields[index]);
    if (passes && using_models) passes = at >= 0 && using_models->contains(s.ids[index]);
    view.allowed[ordinal] = passes ? 1 : 0;
  }
  return view;
}

// The session filters and the newest-first order look at each session's summary.
bool needs_session_view(const SearchFilters& f, const SearchOptions& options) {
  return !f.agents.empty() || !f.projects.empty() || !f.after.empty() || !f.before.empty() || !f.models.empty() ||
         f.by_message() || options.sort == SearchSort::newest;
}

// Which roles a hit may have, by RowRole; title rows only without a role filter.
using AllowedRoles = std::array<bool, kRowRoleCount>;
AllowedRoles allowed_roles(const std::vector<std::string>& roles) {
  AllowedRoles allowed{};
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
  const AllowedRoles roles = allowed_roles(filters.roles);
  for (std::size_t i = 0; i < m.matches.size(); ++i) {
    const Match& match = m.matches[i];
    const RowRole role = match.role;
    if (!roles[static_cast<std::size_t>(role)]) continue;
    if (sessions != nullptr && !sessions->allowed[match.session]) continue;
    if (sessions != nullptr && sessions->rows && !std::binary_search(sessions->rows->begin(), sessions->rows->end(), match.rowid)) {
      continue;
    }
    Winner w;
    w.rowid = match.rowid;
    w.newest = newest;
    w.score = bm25.score(&m.counts[i * static_cast<std::size_t>(m.phrases)], match.length);
    w.key = newest ? -static_cast<double>(sessions->recency[match.session])
                   : w.score + (role == RowRole::user ? kUserBonus : 0);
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
                                                std::span<const Winner> winners) {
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

// The session filters as SQL over `session_cache s` (and the role filter
// over `messages m` when there is one), with the values to bind after those
// already in `values`.
std::string summary_conditions(const SearchFilters& f, bool with_messages, std::vector<std::string>& values) {
  std::string sql;
  const auto any_of = [&](const char* test, const std::vector<std::string>& list) {
    if (list.empty()) return;
    sql += " AND (";
    for (std::size_t i = 0; i < list.size(); ++i) {
      sql += std::string(i == 0 ? "" : " OR ") + test;
      values.push_back(list[i]);
    }
    sql += ")";
  };
  // Bare and numbered parameters mix safely: values are added in the order
  // of the text, and a bare "?" takes the number after the largest so far.
  any_of("s.agent = ?", f.agents);
  if (!f.projects.empty()) {
    sql += " AND (";
    for (std::size_t i = 0; i < f.projects.size(); ++i) {
      // Numbered, so each value serves both sides of its test.
      const std::string n = "?" + std::to_string(values.size() + 1);
      sql += std::string(i == 0 ? "" : " OR ") + "substr(lower(s.project), 1, length(lower(" + n + "))) = lower(" + n + ")";
      values.push_back(f.projects[i]);
    }
    sql += ")";
  }
  if (!f.models.empty()) {
    sql += " AND s.session_id IN (SELECT session_id FROM activity WHERE 0";
    for (const std::string& model : f.models) {
      const std::string n = "?" + std::to_string(values.size() + 1);
      sql += " OR instr(lower(model), lower(" + n + ")) > 0";
      values.push_back(model);
    }
    sql += ")";
  }
  if (!f.roles.empty() && with_messages) any_of("m.role = ?", f.roles);
  if (!f.after.empty()) {
    sql += " AND s.updated_at >= ?" + std::to_string(values.size() + 1);
    values.push_back(f.after);
  }
  if (!f.before.empty()) {
    sql += " AND s.started_at < ?" + std::to_string(values.size() + 1);
    values.push_back(f.before);
  }
  return sql;
}

// Filters without words to search for, newest first: the messages the
// message filters allow (is:error alone lists the failed calls), else the
// sessions allowed, each as a hit on its title.
Result<std::vector<MessageHit>> filtered_without_words(const sqlite::Database& db, const SearchFilters& f,
                                                       std::int64_t limit) {
  const bool by_message = f.by_message();
  std::string sql = by_message
                        ? "SELECT m.session_id, m.message_id, m.message_index, substr(m.text, 1, 400), s.title, s.agent "
                          "FROM messages m JOIN session_cache s ON s.session_id = m.session_id WHERE 1"
                        : "SELECT s.session_id, '', -1, s.title, s.title, s.agent FROM session_cache s WHERE 1";
  std::vector<std::string> values;
  if (by_message) sql += message_conditions(f, values);
  sql += summary_conditions(f, by_message, values);
  sql += by_message ? " ORDER BY s.updated_at DESC, m.session_id, m.message_index" : " ORDER BY s.updated_at DESC, s.session_id";
  sql += " LIMIT " + std::to_string(limit);
  auto statement = db.prepare(sql);
  if (!statement) return statement.failure();
  if (Status bound = bind_all(*statement, values); !bound) return bound.failure();
  std::vector<MessageHit> hits;
  for (;;) {
    switch (statement->step()) {
      case sqlite::Step::row: {
        MessageHit hit;
        hit.session_id = statement->column_string(0);
        hit.message_id = statement->column_string(1);
        hit.message_index = statement->column_int64(2);
        hit.score = 0;
        hit.snippet = make_snippet_safe(statement->column_string(3));
        hit.title = statement->column_string(4);
        hit.agent = statement->column_string(5);
        hits.push_back(std::move(hit));
        continue;
      }
      case sqlite::Step::done: return hits;
      case sqlite::Step::error: return fail(statement->error_text());
    }
  }
}

// How many hits the search has, counted up to one past kSearchCountBound:
// the count stops there, so a common word costs no more than a rare one.
Result<std::int64_t> bounded_count(const sqlite::Database& db, const ParsedQuery& parsed, const SearchFilters& f) {
  std::vector<std::string> values;
  std::string sql;
  if (!parsed.fts_query.empty()) {
    values.push_back(parsed.fts_query);
    sql = "SELECT 1 FROM messages_fts JOIN messages m ON m.rowid = messages_fts.rowid "
          "LEFT JOIN session_cache s ON s.session_id = m.session_id WHERE messages_fts MATCH ?1";
    sql += message_conditions(f, values);
    sql += summary_conditions(f, true, values);
  } else if (f.by_message()) {
    sql = "SELECT 1 FROM messages m JOIN session_cache s ON s.session_id = m.session_id WHERE 1";
    sql += message_conditions(f, values);
    sql += summary_conditions(f, true, values);
  } else {
    sql = "SELECT 1 FROM session_cache s WHERE 1";
    sql += summary_conditions(f, false, values);
  }
  auto statement = db.prepare("SELECT count(*) FROM (" + sql + " LIMIT " + std::to_string(kSearchCountBound + 1) + ")");
  if (!statement) return statement.failure();
  if (Status bound = bind_all(*statement, values); !bound) return bound.failure();
  if (statement->step() != sqlite::Step::row) return fail(statement->error_text());
  return statement->column_int64(0);
}

constexpr const char* kIndexChanged = "the index changed while the search began";

// Kept buffers of this size on every connection stay within a few MB in
// all; a common word's larger ones go back to the system after its search.
constexpr std::size_t kKeptMatchesPerBuffer = 1 << 16;
constexpr std::size_t kKeptCountsPerBuffer = 4 * kKeptMatchesPerBuffer;

// The matches' buffers of each share, kept for the next search: growing
// them anew costs page faults in the millions for a common word.
class MatchBuffers {
 public:
  explicit MatchBuffers(std::size_t n) {
    std::lock_guard lock(mutex());
    auto& idle = kept();
    while (buffers_.size() < n && !idle.empty()) {
      buffers_.push_back(std::move(idle.back()));
      idle.pop_back();
    }
    while (buffers_.size() < n) buffers_.push_back(std::make_unique<CollectedMatches>());
  }
  ~MatchBuffers() {
    std::lock_guard lock(mutex());
    auto& idle = kept();
    for (auto& b : buffers_) {
      b->clear();
      // The largest stay with the search that needed them: what is kept
      // stays bounded whatever the archive's size.
      if (b->matches.capacity() > kKeptMatchesPerBuffer || b->counts.capacity() > kKeptCountsPerBuffer) continue;
      if (idle.size() < kMaxConnections) idle.push_back(std::move(b));
    }
  }
  MatchBuffers(const MatchBuffers&) = delete;
  MatchBuffers& operator=(const MatchBuffers&) = delete;
  CollectedMatches& operator[](std::size_t i) { return *buffers_[i]; }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::unique_ptr<CollectedMatches>>& kept() {
    static std::vector<std::unique_ptr<CollectedMatches>> k;
    return k;
  }
  std::vector<std::unique_ptr<CollectedMatches>> buffers_;
};

// One search over `n` shares of the rowid range, each on its own connection
// and thread, in steps that all shares finish before the next begins: a read
// on one committed state, the matches, the ranking statistics of all of
// them, each share's best, the best of all, then the hits and snippets of
// the winners, a slice on each connection.
Result<std::vector<MessageHit>> search_on(Connections& connections, std::size_t n, MatchBuffers& buffers,
                                          const RowidRange& range, const RowFactsView& facts,
                                          const std::string& fts_query, const SearchFilters& filters,
                                          const SearchOptions& options, std::size_t limit, SearchTicket& ticket) {
  // The session filters and the newest-first order need every session's
  // summary; one more connection reads them while the shares collect.
  const bool by_session = needs_session_view(filters, options);
  const std::size_t viewer = by_session ? n : SIZE_MAX;
  const std::size_t threads = by_session ? n + 1 : n;
  std::vector<Status> done(threads, ok_status());
  std::vector<std::string> states(n);
  std::optional<Status> stopped;  // set by a step that ends the search
  std::optional<Bm25> bm25;
  std::optional<SessionView> sessions;
  std::vector<std::vector<Winner>> best(n);
  std::vector<Winner> winners;
  std::vector<Result<std::vector<MessageHit>>> hits(n, std::vector<MessageHit>{});
  for (std::size_t i = 0; i < n; ++i) buffers[i].clear();
  // What the shares run: long prefixes given as their exact terms, found
  // once here within the read they all share.
  std::string collect_query = fts_query;
  PhraseMap phrase_map;
  const auto expand_prefixes = [&] {
    auto terms = current_index_terms(connections[0]);
    if (!terms || !*terms) return;  // FTS5 expands them itself
    if (auto expanded = expand_long_prefixes(connections[0], fts_query, **terms)) {
      collect_query = std::move(expanded->fts_query);
      phrase_map = {expanded->phrases, std::move(expanded->phrase_of)};
    }
  };

  const auto first_failure = [&]() -> std::optional<Status> {
    if (ticket.cancelled()) return fail(kSearchInterrupted);
    for (const Status& s : done) {
      if (!s) return s;
    }
    return std::nullopt;
  };
  // The steps every share finishes before the next begins; the work after a
  // step runs once, on the last thread to arrive.
  enum Step : int { began_read, collected, ranked_own_share };
  int step_done = began_read;
  const auto after_step = [&]() noexcept {
    const int finished = step_done++;
    if (stopped) return;
    if ((stopped = first_failure())) return;
    if (finished == began_read) {
      if (!std::all_of(states.begin(), states.end(), [&](const std::string& s) { return s == states[0]; })) {
        stopped = fail(kIndexChanged);
        return;
      }
      expand_prefixes();
    } else if (finished == collected) {
      // Table-wide statistics: every connection saw the same state.
      std::optional<Bm25Table> table;
      int phrases = 0;
      for (std::size_t i = 0; i < n; ++i) {
        if (buffers[i].table) {
          table = buffers[i].table;
          phrases = buffers[i].phrases;
        }
      }
      if (!table) {
        stopped = ok_status();
        return;
      }
      std::vector<std::int64_t> matching_rows(static_cast<std::size_t>(phrases), 0);
      for (std::size_t b = 0; b < n; ++b) {
        const auto& counts = buffers[b].counts;
        for (std::size_t i = 0; i < counts.size(); ++i) {
          if (counts[i] > 0) ++matching_rows[i % static_cast<std::size_t>(phrases)];
        }
      }
      bm25.emplace(*table, matching_rows);
    } else if (finished == ranked_own_share) {
      for (auto& b : best) winners.insert(winners.end(), b.begin(), b.end());
      std::sort(winners.begin(), winners.end());
      if (winners.size() > limit) winners.resize(limit);
    }
  };
  std::barrier steps(static_cast<std::ptrdiff_t>(threads), after_step);

  const std::int64_t rows = range.hi - range.lo + 1;
  const std::int64_t share = (rows + static_cast<std::int64_t>(n) - 1) / static_cast<std::int64_t>(n);
  in_parallel(threads, [&](std::size_t i) {
    sqlite::Database& db = connections[i];
    done[i] = db.exec("BEGIN");
    if (i == viewer) {
      // Its read begins with the others'; the summaries it reads need not
      // match the index's state to the write.
      steps.arrive_and_wait();
      if (!stopped && done[i]) {
        auto view = session_view(db, facts.sessions, filters);
        if (view) {
          sessions = std::move(view).value();
        } else {
          done[i] = view.failure();
        }
      }
      // It takes no part in the later steps but must arrive at each.
      for (int step = collected; step <= ranked_own_share; ++step) steps.arrive_and_wait();
      return;
    }
    if (done[i] && n > 1) {
      auto state = index_state_of(db);
      done[i] = state ? ok_status() : state.failure();
      if (state) states[i] = std::move(state).value();
    }
    steps.arrive_and_wait();

    if (!stopped) {
      const std::int64_t lo = range.lo + static_cast<std::int64_t>(i) * share;
      const std::int64_t hi = i + 1 == n ? INT64_MAX : lo + share - 1;  // the last share takes newer rows too
      done[i] = collect_matches(db, collect_query, phrase_map, lo, hi, facts.facts, ticket.cancelled_flag(), buffers[i]);
      if (done[i]) done[i] = resolve_unknown_rows(db, *facts.sessions, buffers[i]);
    }
    steps.arrive_and_wait();

    if (!stopped) {
      best[i] = best_of(buffers[i], *bm25, filters, sessions ? &*sessions : nullptr, options.sort, limit);
    }
    steps.arrive_and_wait();

    if (!stopped) {
      // Contiguous slices keep the winners' order when joined.
      const std::size_t slice = (winners.size() + n - 1) / n;
      const std::size_t from = std::min(winners.size(), i * slice);
      const std::size_t to = std::min(winners.size(), from + slice);
      if (from < to) {
        hits[i] = winners_as_hits(db, fts_query, std::span<const Winner>(winners).subspan(from, to - from));
      }
    }
  });
  if (stopped) {
    if (!*stopped) return stopped->failure();
    return std::vector<MessageHit>{};
  }
  if (ticket.cancelled()) return fail(kSearchInterrupted);
  std::vector<MessageHit> all;
  all.reserve(winners.size());
  for (auto& h : hits) {
    if (!h) return h.failure();
    for (auto& hit : *h) all.push_back(std::move(hit));
  }
  return all;
}

Result<std::vector<MessageHit>> run_search(SearchTicket& ticket, const std::string& query, std::int64_t limit,
                                           const SearchOptions& options) {
  const ParsedQuery parsed = parse_search_query(query);
  const SearchFilters filters = combine_filters(parsed.filters, options.filters);
  if (parsed.refused || (parsed.fts_query.empty() && !filters.any())) return std::vector<MessageHit>{};

  auto file = cache_file_path();
  if (!file) return file.failure();
  Connections connections(ticket, *file);
  if (Status taken = connections.grow_to(1); !taken) return taken.failure();
  if (parsed.fts_query.empty()) return filtered_without_words(connections[0], filters, limit);

  auto facts = current_row_facts(connections[0]);
  if (!facts) return facts.failure();
  auto range = rowid_range(connections[0]);
  if (!range) return range.failure();
  if (range->hi < range->lo) return std::vector<MessageHit>{};
  if (ticket.cancelled()) return fail(kSearchInterrupted);

  const std::int64_t rows = range->hi - range->lo + 1;
  const unsigned cores = std::max(1u, std::min(kMaxConnections, std::thread::hardware_concurrency()));
  std::size_t parts = static_cast<std::size_t>(std::clamp<std::int64_t>(rows / rows_per_connection.load(), 1, cores));

  const bool by_session = needs_session_view(filters, options);
  if (Status taken = connections.grow_to(by_session ? parts + 1 : parts); !taken) return taken.failure();
  MatchBuffers buffers(parts);
  for (int attempt = 0;; ++attempt) {
    // A busy writer: after a few tries, one connection is consistent by itself.
    const std::size_t n = attempt < kConsistencyAttempts ? parts : 1;
    auto searched = search_on(connections, n, buffers, *range, *facts, parsed.fts_query, filters, options,
                              static_cast<std::size_t>(limit), ticket);
    end_reads(connections);
    if (searched || searched.error() != kIndexChanged || n == 1) return searched;
  }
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

Result<std::int64_t> count_search_matches_blocking(const std::string& query, const SearchOptions& options) {
  const ParsedQuery parsed = parse_search_query(query);
  const SearchFilters filters = combine_filters(parsed.filters, options.filters);
  if (parsed.refused || (parsed.fts_query.empty() && !filters.any())) return std::int64_t{0};
  auto file = cache_file_path();
  if (!file) return file.failure();
  auto taken = take_read_connections(*file, 1);
  if (!taken) return taken.failure();
  auto counted = bounded_count(taken->front().db, parsed, filters);
  give_back_read_connections(*file, std::move(taken).value());
  return counted;
}

void cancel_search_blocking(std::int64_t query_id) { cancel_searches_up_to(query_id); }

Status warm_search_blocking() {
  auto file = cache_file_path();
  if (!file) return file.failure();
  auto taken = take_read_connections(*file, 1);
  if (!taken) return taken.failure();
  auto facts = current_row_facts(taken->front().db);
  Status terms = facts ? warm_index_terms(taken->front().db) : ok_status();
  give_back_read_connections(*file, std::move(taken).value());
  if (!facts) return facts.failure();
  return terms;
}

void prepare_sqlite() { (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); }

void set_search_rows_per_connection(std::int64_t rows) {
  rows_per_connection = rows > 0 ? rows : kRowsPerExtraConnection;
}

}  // namespace tk
