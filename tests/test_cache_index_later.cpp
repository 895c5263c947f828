// Writing a first scan without the full-text index and building it once at
// the end: the cache it leaves must be the one incremental writes leave, row
// for row and answer for answer, whatever happened in between.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "test_cache_support.hpp"

namespace tk::testing {
namespace {

// A cache compared on what the program reads: the rows (rowids included),
// the summaries without their write times, the index's row lengths, and the
// full answers of a set of searches.
struct Observed {
  std::vector<std::string> messages;
  std::vector<std::string> sessions;
  std::vector<std::string> lengths;
  std::vector<std::string> answers;
  std::vector<std::string> usage;
  std::vector<std::string> activity;
  bool operator==(const Observed&) const = default;
};

const std::vector<std::string> kQueries = {"alpha", "beta gamma", "parse", "HTML", "response", "中文", "title", "zzz"};

class CacheIndexLaterTest : public CacheTest {
 protected:
  // Points the cache commands at a data directory of its own.
  void use_cache(const std::string& name) {
    ::setenv("XDG_DATA_HOME", (temp_.path() / name).c_str(), 1);
    current_ = name;
  }
  std::filesystem::path current_db() const {
    return temp_.path() / current_ / config::kApplicationId / kCacheFileName;
  }

  std::vector<std::string> rows_of(const std::string& sql) const {
    auto db = sqlite::Database::open(current_db().string(), SQLITE_OPEN_READONLY);
    EXPECT_TRUE(db.ok());
    std::vector<std::string> out;
    auto statement = db->prepare(sql);
    EXPECT_TRUE(statement.ok()) << sql;
    while (statement->step() == sqlite::Step::row) {
      std::string row;
      for (int c = 0; c < statement->column_count(); ++c) row += statement->column_string(c) + "|";
      out.push_back(row);
    }
    return out;
  }

  Observed observe() const {
    Observed o;
    o.messages = rows_of("SELECT rowid, source_key, session_id, message_id, message_index, role, text FROM messages "
                         "ORDER BY rowid");
    o.sessions = rows_of(
        "SELECT source_key, session_id, agent, title, project, cwd, started_at, updated_at, message_count, "
        "user_message_count, code_block_count, file_path, source_stamp, parser_version FROM session_cache "
        "ORDER BY source_key");
    o.lengths = rows_of("SELECT id, sz FROM messages_fts_docsize ORDER BY id");
    o.usage = rows_of("SELECT * FROM usage ORDER BY source_key, session_id, message_index");
    o.activity = rows_of("SELECT * FROM activity ORDER BY day, session_id, model");
    for (const std::string& query : kQueries) {
      for (const MessageHit& hit : expect_ok(search_messages_blocking(query, std::nullopt))) {
        o.answers.push_back(query + ": " + hit.session_id + "|" + hit.message_id + "|" +
                            std::to_string(hit.message_index) + "|" + std::to_string(hit.score) + "|" + hit.snippet +
                            "|" + hit.title + "|" + hit.agent);
      }
    }
    return o;
  }

  bool exec_here(const std::string& sql) const {
    auto db = sqlite::Database::open(current_db().string(), SQLITE_OPEN_READWRITE);
    return db.ok() && db->exec(sql).ok();
  }

  // The index agrees with its content table (FTS5's own check).
  void expect_index_intact() const {
    auto db = sqlite::Database::open(current_db().string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db.ok());
    EXPECT_TRUE(db->exec("INSERT INTO messages_fts(messages_fts, rank) VALUES ('integrity-check', 1)").ok())
        << db->last_error();
  }

  std::string current_;
};

// Batches that exercise every kind of write: plain sessions, a session that
// moves to another source, a source written twice, a source that loses its
// session, blank texts and long ones.
// A message with its own time and the usage its log states.
CachedMessage metered(std::string id, std::int64_t index, std::string text, std::int64_t at_ms, std::int64_t output) {
  CachedMessage m = message(std::move(id), index, "assistant", std::move(text));
  m.at_ms = at_ms;
  m.usage = MessageUsage{.model = "model-a", .input_tokens = 10, .output_tokens = output};
  return m;
}

std::vector<std::vector<CacheWrite>> scan_batches() {
  const std::string long_text = std::string(17000, 'x') + " alpha";
  return {
      {write_of("a", session("s1", "Alpha title"), {message("m0", 0, "user", "alpha beta"),
                                                     metered("m1", 1, "parseHTMLResponse gamma", 1717318800000, 40)}),
       write_of("b", session("s2", "中文标题"), {message("m0", 0, "user", "中文 response"),
                                              message("m1", 1, "assistant", "  ")}),
       write_of("c", session("s3", "moving"), {message("m0", 0, "user", "beta gamma from c"),
                                                metered("m1", 1, "from c", 1717318800000, 3)})},
      {write_of("d", session("s3", "moving"), {message("m0", 0, "user", "beta gamma from d"),
                                                metered("m1", 1, "metered", 1717405200000, 7)}),
       write_of("a", session("s1", "Alpha title again"), {message("m0", 0, "user", "alpha again")}),
       write_of("e", session("s5", "long"), {message("m0", 0, "user", long_text)})},
      {write_of("b"), write_of("f", session("s6", " "), {message("m0", 0, "tool", "title of a tool")})},
  };
}

TEST_F(CacheIndexLaterTest, BuildingTheIndexAtTheEndLeavesWhatIncrementalWritesLeave) {
  use_cache("incremental");
  for (const auto& batch : scan_batches()) ASSERT_GE(expect_ok(cache_sessions_blocking(batch)), 0);
  const Observed incremental = observe();
  ASSERT_FALSE(incremental.answers.empty());

  use_cache("later");
  for (const auto& batch : scan_batches()) ASSERT_GE(expect_ok(cache_sessions_blocking(batch, true)), 0);
  // Until the index is built, the rows written meanwhile are not found.
  for (const std::string& query : kQueries) EXPECT_TRUE(expect_ok(search_messages_blocking(query, std::nullopt)).empty());
  EXPECT_EQ(expect_ok(build_search_index_blocking()), static_cast<std::int64_t>(incremental.messages.size()));
  EXPECT_EQ(observe(), incremental);
  expect_index_intact();
  EXPECT_EQ(rows_of("SELECT * FROM index_backlog"), std::vector<std::string>{});
  // The build's steps passed through the write-ahead log, which must not
  // keep their size.
  std::error_code error;
  EXPECT_EQ(std::filesystem::file_size(current_db().string() + "-wal", error), 0u);
  EXPECT_EQ(expect_ok(build_search_index_blocking()), 0);  // nothing left: a no-op
}

// A start after a first scan that stopped before its build (the program
// killed) learns from the snapshot that the index is still to be built.
TEST_F(CacheIndexLaterTest, TheSnapshotSaysWhileTheIndexIsStillToBeBuilt) {
  use_cache("later");
  const auto pending = [] { return expect_ok(load_cache_snapshot_blocking()).index_pending; };
  EXPECT_FALSE(pending());
  const auto batches = scan_batches();
  ASSERT_GE(expect_ok(cache_sessions_blocking(batches[0], true)), 0);
  EXPECT_TRUE(pending());
  EXPECT_TRUE(expect_ok(load_cache_snapshot_blocking({.offset = 0, .limit = 1, .sources = true})).index_pending);
  // Later writes, with or without the flag, leave it pending until the build.
  ASSERT_GE(expect_ok(cache_sessions_blocking(batches[1])), 0);
  EXPECT_TRUE(pending());
  ASSERT_GT(expect_ok(build_search_index_blocking()), 0);
  EXPECT_FALSE(pending());
  // Incremental writes into a filled cache index as they go.
  ASSERT_GE(expect_ok(cache_sessions_blocking(batches[2], true)), 0);
  EXPECT_FALSE(pending());
}

// Each case leaves the later cache in another state before the build; the
// result must still equal the incremental cache.
TEST_F(CacheIndexLaterTest, MixedAndInterruptedWritesStillEndEqual) {
  use_cache("incremental");
  for (const auto& batch : scan_batches()) ASSERT_GE(expect_ok(cache_sessions_blocking(batch)), 0);
  const Observed incremental = observe();

  struct Case {
    const char* name;
    std::function<void(const std::vector<std::vector<CacheWrite>>&)> write;
  };
  const std::vector<Case> cases = {
      // A scan stopped after its first batch (the program was killed); the
      // next start writes the rest incrementally and builds at its end.
      {"killed, then incremental", [](const auto& batches) {
         ASSERT_GE(expect_ok(cache_sessions_blocking(batches[0], true)), 0);
         for (std::size_t i = 1; i < batches.size(); ++i) ASSERT_GE(expect_ok(cache_sessions_blocking(batches[i])), 0);
       }},
      // A cache that already had rows takes no backlog: asking changes nothing.
      {"asked on a filled cache", [](const auto& batches) {
         ASSERT_GE(expect_ok(cache_sessions_blocking(batches[0])), 0);
         for (std::size_t i = 1; i < batches.size(); ++i) ASSERT_GE(expect_ok(cache_sessions_blocking(batches[i], true)), 0);
       }},
      // The index built halfway (as a build interrupted between chunks leaves it).
      {"built in the middle", [](const auto& batches) {
         ASSERT_GE(expect_ok(cache_sessions_blocking(batches[0], true)), 0);
         ASSERT_GE(expect_ok(build_search_index_blocking()), 0);
         for (std::size_t i = 1; i < batches.size(); ++i) ASSERT_GE(expect_ok(cache_sessions_blocking(batches[i], true)), 0);
       }},
      // A backlog that a build by rowid ranges left halfway: the rows up to
      // its mark are in the index, the rest not.
      {"left halfway by ranges", [this](const auto& batches) {
         ASSERT_GE(expect_ok(cache_sessions_blocking(batches[0], true)), 0);
         ASSERT_TRUE(exec_here("INSERT INTO messages_fts(rowid, text) SELECT rowid, text FROM messages "
                               "WHERE rowid <= 2; UPDATE index_backlog SET indexed_upto = 2"));
         for (std::size_t i = 1; i < batches.size(); ++i) ASSERT_GE(expect_ok(cache_sessions_blocking(batches[i], true)), 0);
       }},
      // A batch that fails rolls back its rows and the backlog it opened.
      {"first batch failed", [this](const auto& batches) {
         { auto created = expect_ok(open_db()); }
         ASSERT_TRUE(exec_here("CREATE TRIGGER refuse BEFORE INSERT ON source_state WHEN new.source_key = 'boom' "
                               "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
         std::vector<CacheWrite> failing = batches[0];
         failing.push_back(write_of("boom"));
         ASSERT_FALSE(cache_sessions_blocking(failing, true).ok());
         ASSERT_TRUE(exec_here("DROP TRIGGER refuse"));
         EXPECT_EQ(rows_of("SELECT * FROM index_backlog"), std::vector<std::string>{});
         for (const auto& batch : batches) ASSERT_GE(expect_ok(cache_sessions_blocking(batch, true)), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_cache(std::string("later-") + c.name);
    c.write(scan_batches());
    ASSERT_GE(expect_ok(build_search_index_blocking()), 0);
    EXPECT_EQ(observe(), incremental);
    expect_index_intact();
  }
}

// The build goes in steps that each commit, so a build cut short (here a
// refusal past the third row) keeps what it indexed, and those rows are
// found at once; the next build goes on from the mark to the same cache a
// build in one go leaves.
TEST_F(CacheIndexLaterTest, ABuildCutShortKeepsItsStepsAndResumes) {
  use_cache("incremental");
  for (const auto& batch : scan_batches()) ASSERT_GE(expect_ok(cache_sessions_blocking(batch)), 0);
  const Observed incremental = observe();

  use_cache("steps");
  for (const auto& batch : scan_batches()) ASSERT_GE(expect_ok(cache_sessions_blocking(batch, true)), 0);
  // The mark past the third row still there (earlier batches' rows went).
  const std::vector<std::string> first_three = rows_of("SELECT rowid FROM messages ORDER BY rowid LIMIT 3");
  ASSERT_EQ(first_three.size(), 3u);
  const std::string mark = first_three[2].substr(0, first_three[2].size() - 1);
  ASSERT_TRUE(exec_here("CREATE TRIGGER refuse BEFORE UPDATE ON index_backlog WHEN new.indexed_upto > " + mark +
                        " BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  set_index_build_step_rows(1);
  EXPECT_FALSE(build_search_index_blocking().ok());
  EXPECT_EQ(rows_of("SELECT indexed_upto FROM index_backlog"), std::vector<std::string>{mark + "|"});
  EXPECT_EQ(rows_of("SELECT id FROM messages_fts_docsize ORDER BY id"), first_three);
  const std::string first_text = rows_of("SELECT text FROM messages WHERE rowid = " + first_three[0].substr(0, first_three[0].size() - 1))[0];
  const std::string first_word = first_text.substr(0, first_text.find(' '));
  EXPECT_FALSE(expect_ok(search_messages_blocking(first_word, std::nullopt)).empty()) << first_word;

  ASSERT_TRUE(exec_here("DROP TRIGGER refuse"));
  set_index_build_step_rows(2);
  EXPECT_EQ(expect_ok(build_search_index_blocking()), static_cast<std::int64_t>(incremental.messages.size()));
  set_index_build_step_rows(0);
  EXPECT_EQ(observe(), incremental);
  expect_index_intact();
  EXPECT_EQ(rows_of("SELECT * FROM index_backlog"), std::vector<std::string>{});
}

TEST_F(CacheIndexLaterTest, ALongBacklogIsBuiltWholeAndSearchesWhatWasThereBefore) {
  use_cache("chunks");
  std::vector<CacheWrite> batch;
  for (int i = 0; i < 30; ++i) {
    std::vector<CachedMessage> messages;
    for (int m = 0; m < 1000; ++m) messages.push_back(message("m" + std::to_string(m), m, "user", "word" + std::to_string(m)));
    batch.push_back(write_of("k" + std::to_string(i), session("s" + std::to_string(i), ""), std::move(messages)));
  }
  ASSERT_EQ(expect_ok(cache_sessions_blocking(batch, true)), 30000);
  EXPECT_EQ(expect_ok(build_search_index_blocking()), 30000);
  expect_index_intact();
  EXPECT_EQ(expect_ok(search_messages_blocking("word999", 100)).size(), 30u);

  // Rows indexed before a later backlog stay searchable while it lasts: a
  // backlog only opens on an empty cache, so this one is written
  // incrementally and found at once.
  ASSERT_EQ(expect_ok(cache_sessions_blocking({write_of("new", session("s-new", "fresh words"))}, true)), 1);
  EXPECT_EQ(expect_ok(search_messages_blocking("fresh", 10)).size(), 1u);
}

}  // namespace
}  // namespace tk::testing
