// Long prefixes searched as the exact terms the kept term list gives them:
// the answers stay those of the plain statement while terms arrive after the
// list was read, rows go, prefixes have too many terms or none, and rows
// wait for a later index build.

#include <gtest/gtest.h>

#include <bit>

#include "cache/search/ranking.hpp"
#include "cache/search/read_pool.hpp"
#include "cache/search/search.hpp"
#include "cache/writes.hpp"
#include "test_cache_support.hpp"

namespace tk::testing {
namespace {

class CacheSearchTermsTest : public CacheTest {
 protected:
  void SetUp() override {
    CacheTest::SetUp();
    set_search_rows_per_connection(4);  // several shares even here
  }
  void TearDown() override {
    set_search_rows_per_connection(0);
    close_idle_read_connections();
  }

  // One session per source, its messages alternating user and assistant.
  void index(const std::string& source, const std::vector<std::string>& texts, bool index_later = false) {
    std::vector<CachedMessage> messages;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      messages.push_back(
          message("m" + std::to_string(i), static_cast<std::int64_t>(i), i % 2 == 0 ? "user" : "assistant", texts[i]));
    }
    ASSERT_TRUE(
        cache_sessions_blocking({write_of(source, session("s-" + source, "title " + source), messages)}, index_later)
            .ok());
  }

  static std::string bits(double d) { return std::to_string(std::bit_cast<std::uint64_t>(d)); }

  std::vector<std::string> plain(const std::string& query) const {
    auto db = expect_ok(open_db());
    auto statement = expect_ok(db.prepare(kPlainSearchStatement));
    EXPECT_TRUE(statement.bind_text(1, build_fts_query(query)).ok());
    EXPECT_TRUE(statement.bind_text(2, kMatchStart).ok());
    EXPECT_TRUE(statement.bind_text(3, kMatchEnd).ok());
    EXPECT_TRUE(statement.bind_int64(4, 500).ok());
    std::vector<std::string> rows;
    while (statement.step() == sqlite::Step::row) {
      rows.push_back(statement.column_string(0) + "|" + statement.column_string(2) + "|" +
                     bits(statement.column_double(3)) + "|" + make_snippet_safe(statement.column_text(4)));
    }
    return rows;
  }

  std::vector<std::string> ours(const std::string& query) const {
    std::vector<std::string> rows;
    for (const MessageHit& h : expect_ok(search_messages_blocking(query, 500))) {
      rows.push_back(h.session_id + "|" + std::to_string(h.message_index) + "|" + bits(h.score) + "|" + h.snippet);
    }
    return rows;
  }

  void expect_as_plain(const std::vector<std::string>& queries, const std::string& when) {
    for (const std::string& q : queries) {
      const auto expected = plain(q);
      EXPECT_FALSE(expected.empty()) << when << ": " << q;
      EXPECT_EQ(ours(q), expected) << when << ": " << q;
    }
  }
};

std::string many_terms(const char* stem, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += std::string(stem) + std::to_string(1000 + i) + " ";
  return text;
}

TEST_F(CacheSearchTermsTest, LongPrefixesAnswerAsThePlainStatementAsTermsComeAndGo) {
  index("a", {"error errors erroneous", "an error in the function", "functional functions function",
              "load_cache loader caches cached", "the cache was loaded", "ñandú corre", "数据库连接 失败",
              "error error error function", many_terms("zeta", 40)});
  index("b", {"errand", "cache cache loaded", "unrelated words only", "load cached data", "Funktion falsch"});
  ASSERT_TRUE(warm_search_blocking().ok());  // the term list is read here
  const std::vector<std::string> queries = {
      "erro",     "error",        "function", "functi",  "load_cache", "load_cach",   "cache", "caches",
      "zeta",     "zeta10",       "nandu",    "ñand",    "数据库连",   "error function cache",
      "\"load cache\" error",     "cach funk", "loade",   "erron"};
  expect_as_plain(queries, "as read");

  // New terms of an existing prefix, written after the list was read, and
  // a session written again (its old rows gone).
  index("c", {"errorless errorcode", "functionary", "cachet caching", "数据库连接池", "load_caching now"});
  index("b", {"errand errands", "nothing else"});
  ASSERT_TRUE(raw().exec("INSERT INTO messages (source_key, session_id, message_id, message_index, role, text) "
                         "VALUES ('direct', 'no-summary', 'x', 0, 'user', 'errorprone cachedir')")
                  .ok());
  expect_as_plain({"error", "errorl", "function", "cache", "cached", "数据库连", "load_cach", "erra", "errorp"},
                  "after writes");
  ASSERT_TRUE(warm_search_blocking().ok());  // extends the list instead of reading it again
  expect_as_plain({"error", "cache", "errorp", "funct"}, "after the next warm-up");

  // A prefix no term has finds nothing, like the plain statement.
  EXPECT_TRUE(plain("xyzzyq").empty());
  EXPECT_TRUE(ours("xyzzyq").empty());
}

TEST_F(CacheSearchTermsTest, RowsLeftForALaterIndexBuildBringTheirTerms) {
  ASSERT_TRUE(warm_search_blocking().ok());  // an empty cache: an empty list
  index("a", {"refactoring refactored", "refactor the parser"}, /*index_later=*/true);
  index("b", {"parsers parsed", "refactorings"}, /*index_later=*/true);
  ASSERT_TRUE(build_search_index_blocking().ok());
  expect_as_plain({"refactor", "refactori", "parse", "parser"}, "built later");
  ASSERT_TRUE(warm_search_blocking().ok());
  expect_as_plain({"refactor", "parse"}, "warmed after the build");
}

TEST_F(CacheSearchTermsTest, AListFarBehindItsRowsIsReadAgainFromTheIndex) {
  ASSERT_TRUE(warm_search_blocking().ok());  // an empty cache: an empty list
  // More new rows than a warm-up tokenizes itself, most of them repeating
  // the same words.
  std::vector<std::string> texts;
  for (int i = 0; i < 20100; ++i) texts.push_back("refactoring the loader cache again, step" + std::to_string(i % 300));
  index("big", texts);
  expect_as_plain({"refactor", "loade", "step29"}, "searched while the list is behind");
  ASSERT_TRUE(warm_search_blocking().ok());
  expect_as_plain({"refactor", "loade", "step29", "step2"}, "after the list was read again");
  index("small", {"refactorings later", "loaders"});
  expect_as_plain({"refactor", "loade"}, "extended by a small write");
}

}  // namespace
}  // namespace tk::testing
