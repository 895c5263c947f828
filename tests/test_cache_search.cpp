// search_messages: term building against a real index, ranking with the user
// bonus, limits, title hits, safe snippets, hostile query texts, filters,
// phrases, the newest-first order, and stopping superseded searches.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <thread>

#include "cache/search/search.hpp"
#include "cache/writes.hpp"
#include "test_cache_support.hpp"

namespace tk::testing {
namespace {

// The tests write small corpora with cache_sessions_blocking, search them with
// search_messages_blocking and compare the ids, order, scores and snippets of the hits. The filter
// fixture below adds four sessions that differ in agent, project and dates. Query parsing and
// search tickets are also tested on their own, without a cache. One test runs the plain SQL
// statement beside the search and demands equal rows. The number of rows per connection is a
// setting that outlives a search, so tests that change it put it back to 0 at their end.
class CacheSearchTest : public CacheTest {
 protected:
  // One session per text, each on its own source; returns nothing.
  void index(const std::vector<std::pair<std::string, std::string>>& role_and_text) {
    // The place in the list names everything: entry 3 becomes session "s3", source "src3" and
    // message "m-s3" with index 3. Titles are left empty so that only the message texts can match.
    std::vector<CacheWrite> writes;
    int n = 0;
    for (const auto& [role, text] : role_and_text) {
      const std::string id = "s" + std::to_string(n);
      writes.push_back(write_of("src" + std::to_string(n), session(id, ""), {message("m-" + id, n, role, text)}));
      ++n;
    }
    // A fatal assertion can only stand in a function that returns nothing, and it leaves this
    // helper alone, not the test that called it.
    ASSERT_TRUE(cache_sessions_blocking(writes).ok());
  }

  // Gives one id per hit, sorted, so the ranking plays no part and a session with two hits appears
  // twice. The default limit is the largest one the search grants.
  std::vector<std::string> sessions_found(const std::string& query, std::optional<std::int64_t> limit = 500) {
    std::vector<std::string> ids;
    for (const MessageHit& hit : expect_ok(search_messages_blocking(query, limit))) ids.push_back(hit.session_id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
};

using Ids = std::vector<std::string>;

TEST_F(CacheSearchTest, TermsMatchWordBeginningsAndAnyTermIsEnough) {
  index({{"user", "try grepping the logs"},   // s0
         {"user", "sayhi to everyone"},       // s1
         {"user", "say hi to everyone"},      // s2
         {"assistant", "call parseHTMLResponse now"},  // s3
         {"assistant", "使用搜索引擎"},        // s4
         {"assistant", "搜 and 索 apart"},    // s5
         {"tool", "a foo here"}});            // s6
  // The term grep finds "grepping" by its beginning, and foo finds s6. Neither text has both
  // words.
  EXPECT_EQ(sessions_found("grep  foo"), (Ids{"s0", "s6"}));
  // The quotes sit inside a word and are dropped, which leaves sayhi. The separate words "say hi"
  // of s2 must therefore not match.
  EXPECT_EQ(sessions_found("say\"hi\""), (Ids{"s1"}));
  EXPECT_EQ(sessions_found("parseHTML"), (Ids{"s3"}));
  // Words in mixed case are indexed by their parts as well, so the tail of parseHTMLResponse can
  // be found by itself.
  EXPECT_EQ(sessions_found("Response"), (Ids{"s3"}));
  // The two characters must stand side by side. In s5 both occur, but apart, so it is no hit.
  EXPECT_EQ(sessions_found("搜索"), (Ids{"s4"}));
  EXPECT_EQ(sessions_found("GREPPING"), (Ids{"s0"}));  // case is folded
  EXPECT_EQ(sessions_found("nothing-like-it"), Ids{});
}

TEST_F(CacheSearchTest, QueriesWithoutUsableTermsAnswerAnEmptyList) {
  index({{"user", "some text"}});
  // Nothing is left to search for in any of these: no text, blanks, zero-width spaces (the E2 80
  // 8B bytes), bare quotes, control characters. The answer must be a success with no hits and not
  // a syntax error from the index.
  for (const char* query : {"", "   ", "\xE2\x80\x8B \xE2\x80\x8B\xE2\x80\x8B", "\"\"\"", "\x01\x02 \x7F"}) {
    auto hits = search_messages_blocking(query, std::nullopt);
    ASSERT_TRUE(hits.ok()) << hits.error();
    EXPECT_TRUE(hits->empty()) << query;
  }
}

TEST_F(CacheSearchTest, LimitIsDefaultedAndClamped) {
  // More texts than the largest limit, so the cut at 500 can be seen.
  std::vector<std::pair<std::string, std::string>> texts(520, {"assistant", "common word"});
  index(texts);
  const auto hits_for = [&](std::optional<std::int64_t> limit) {
    return expect_ok(search_messages_blocking("common", limit)).size();
  };
  // No limit means 100. Given limits are brought into the range 1 to 500, so 0 and -5 both give
  // one hit and 1000 gives 500.
  EXPECT_EQ(hits_for(std::nullopt), 100u);
  EXPECT_EQ(hits_for(0), 1u);
  EXPECT_EQ(hits_for(-5), 1u);
  EXPECT_EQ(hits_for(7), 7u);
  EXPECT_EQ(hits_for(1000), 500u);
}

TEST_F(CacheSearchTest, UserMessagesWinTiesAndScoresAreThePlainBm25) {
  // Equal texts have equal length and equal word counts, so BM25 cannot tell them apart and the
  // role alone puts s1 first.
  index({{"assistant", "identical words here"}, {"user", "identical words here"}, {"tool", "identical words here"}});
  auto hits = expect_ok(search_messages_blocking("identical", std::nullopt));
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].session_id, "s1");
  EXPECT_EQ(hits[0].message_id, "m-s1");
  EXPECT_EQ(hits[0].message_index, 1);
  // The bonus orders the hits; the score reported is BM25 alone.
  EXPECT_LT(hits[0].score, 0);
  EXPECT_DOUBLE_EQ(hits[0].score, hits[1].score);
  EXPECT_DOUBLE_EQ(hits[1].score, hits[2].score);
}

TEST_F(CacheSearchTest, OrderIsScorePlusTheUserBonus) {
  // Varied lengths and repetitions give scores that differ by more and by
  // less than the bonus.
  std::vector<std::pair<std::string, std::string>> texts;
  // Each text has one to four needles, one word of x's and up to 28 fillers. For i = 5 that is 2
  // needles, "xx" and 7 fillers. Both the count of the term and the length of the text move the
  // score.
  for (int i = 0; i < 40; ++i) {
    std::string text;
    for (int r = 0; r <= i % 4; ++r) text += "needle ";
    text += std::string(static_cast<std::size_t>(1 + (i * 37) % 23), 'x');
    for (int f = 0; f < (i * 13) % 29; ++f) text += " filler" + std::to_string(f);
    texts.push_back({i % 3 == 0 ? "user" : "assistant", text});
  }
  index(texts);
  auto hits = expect_ok(search_messages_blocking("needle", std::nullopt));
  ASSERT_EQ(hits.size(), 40u);
  // The role is worked out from the session id by the rule used when the texts were built: s6
  // gives 6, which divides by 3, so it was a user message.
  const auto is_user = [](const MessageHit& h) { return std::stoi(h.session_id.substr(1)) % 3 == 0; };
  // Must use the same bonus as the search. A user hit scored -1.0 has the key -1.75 and so comes
  // before an assistant hit at -1.5.
  const auto key = [&](const MessageHit& h) { return h.score + (is_user(h) ? -0.75 : 0); };
  bool bonus_reordered = false;
  for (std::size_t i = 1; i < hits.size(); ++i) {
    EXPECT_LE(key(hits[i - 1]), key(hits[i])) << i;
    // A raw score that is out of order shows that the bonus moved a hit. Without such a pair, an
    // order by BM25 alone would pass this test as well.
    if (hits[i - 1].score > hits[i].score) bonus_reordered = true;
  }
  EXPECT_TRUE(bonus_reordered);  // the corpus does exercise the bonus
}

TEST_F(CacheSearchTest, TitleHitsCarryTheTitleRowPositionAndTheSummary) {
  ASSERT_TRUE(cache_sessions_blocking({write_of("A", session("codex:1", "Refactor the tokenizer"),
                                                {message("m0", 0, "user", "unrelated")})})
                  .ok());
  auto hits = expect_ok(search_messages_blocking("tokenizer", std::nullopt));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].session_id, "codex:1");
  // A title is no message, so its hit has an empty message id and the index -1. Callers can tell
  // the two kinds of hit apart by that.
  EXPECT_EQ(hits[0].message_id, "");
  EXPECT_EQ(hits[0].message_index, -1);
  EXPECT_EQ(hits[0].title, "Refactor the tokenizer");
  EXPECT_EQ(hits[0].agent, "codex");
  EXPECT_EQ(hits[0].snippet, "Refactor the <mark>tokenizer</mark>");
}

TEST_F(CacheSearchTest, SnippetsAreEscapedMarkedAndFreeOfSeparators) {
  index({{"user", "see <b>bold</b> & \"quoted\" 'it'\tthen parseHTMLResponse"}});
  auto hits = expect_ok(search_messages_blocking("bold parse", std::nullopt));
  ASSERT_EQ(hits.size(), 1u);
  // Markup in the text is escaped while the search's own mark tags stay real, and the tab has
  // become a space. Only the part of parseHTMLResponse that matched is marked.
  EXPECT_EQ(hits[0].snippet,
            "see &lt;b&gt;<mark>bold</mark>&lt;/b&gt; &amp; &quot;quoted&quot; &#39;it&#39; then "
            "<mark>parse</mark>HTMLResponse");
}

TEST_F(CacheSearchTest, LongSnippetsAreCutWithAnEllipsis) {
  std::string text;
  // Each run of 200 words is 1490 bytes, so the text has 2987 bytes with the target in the middle,
  // and the snippet has to leave out words on both sides.
  for (int i = 0; i < 200; ++i) text += "word" + std::to_string(i) + " ";
  index({{"assistant", text + "target " + text}});
  auto hits = expect_ok(search_messages_blocking("target", std::nullopt));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_NE(hits[0].snippet.find("<mark>target</mark>"), std::string::npos);
  // Looking for the ellipsis with rfind from position 0 tests whether the snippet begins with it.
  EXPECT_EQ(hits[0].snippet.rfind("…", 0), 0u);
  EXPECT_LT(hits[0].snippet.size(), 600u);
}

TEST_F(CacheSearchTest, WordsPastTheMessageCutAreNotFound) {
  // The word early ends at character 15996 and is found, while lateword begins after 18998
  // characters and is not. The cut of the indexed text lies between the two.
  index({{"user", std::string(15990, 'a') + " early " + std::string(3000, 'b') + " lateword"}});
  EXPECT_EQ(sessions_found("early"), (Ids{"s0"}));
  EXPECT_EQ(sessions_found("lateword"), Ids{});
}

TEST_F(CacheSearchTest, HostileTextsAreStoredAndSearchedSafely) {
  // The place in this list is the session id again, so the zero-width text is s5 and the DROP
  // TABLE text is s6. The checks at the end count on that order.
  const std::vector<std::string> hostile = {
      "NEAR(a b) \"unbalanced",   "col:text OR -minus ^caret",
      "x* AND NOT y",             "<script>alert('x')</script>",
      "ctrl\x01\x02\x1F\x1E mid", "zero\u200b\u200b\u200bwidth",
      "'); DROP TABLE messages;--", "{braces} [brackets] (parens)",
  };
  std::vector<std::pair<std::string, std::string>> texts;
  for (const auto& t : hostile) texts.push_back({"user", t});
  index(texts);

  // Operators, column filters, brackets and lone quotes would be syntax to the full-text index.
  // Each must be taken as plain words or as nothing and answer without an error. One literal is
  // split after \x1F because the c of ctrl would otherwise be read as part of the hex escape.
  const std::vector<std::string> queries = {
      "NEAR(", "\"", "*", "^", "-", "OR", "AND", "NOT", "NEAR(a", "col:text", "a\"b", "\"unbalanced",
      "x* AND", "(parens)", "{braces}", "'); DROP TABLE messages;--", "\x1F" "ctrl\x1E", "^caret -minus", "*x",
      "\u200bzero", "script", "NEAR/3", "+",
  };
  for (const auto& q : queries) {
    auto hits = search_messages_blocking(q, std::nullopt);
    ASSERT_TRUE(hits.ok()) << q << ": " << hits.error();
    for (const MessageHit& hit : *hits) {
      // The search's own mark tags are taken out first. After that no raw angle bracket, quote or
      // separator character may be left, since those of the text must have been escaped or
      // removed. An ampersand is allowed, because the escapes themselves begin with one.
      std::string without_marks = hit.snippet;
      for (const std::string tag : {"<mark>", "</mark>"}) {
        for (auto at = without_marks.find(tag); at != std::string::npos; at = without_marks.find(tag)) {
          without_marks.erase(at, tag.size());
        }
      }
      EXPECT_EQ(without_marks.find_first_of("<>\"'\x01\x1F\x1E"), std::string::npos) << hit.snippet;
    }
  }
  // The table is still there with its eight rows, so the SQL in the texts and queries was handled
  // as data.
  EXPECT_EQ(count("messages"), static_cast<std::int64_t>(hostile.size()));
  EXPECT_EQ(sessions_found("DROP TABLE"), (Ids{"s6"}));
  EXPECT_EQ(sessions_found("NEAR("), (Ids{"s0"}));
  EXPECT_EQ(sessions_found("zerowidth"), Ids{});  // U+200B separates tokens
  EXPECT_EQ(sessions_found("width"), (Ids{"s5"}));
}

// The search ranks in C++ what the plain statement ranks in SQL; on a corpus
// with ties, all roles, long texts, title rows, a session without a summary,
// rows written and deleted after an earlier search, and several connections
// sharing the work, both must answer exactly the same rows, scores to the bit.
TEST_F(CacheSearchTest, AnswersExactlyAsThePlainStatement) {
  // A low threshold makes the search divide even these few hundred rows among several connections,
  // so the merging of their results is tested too.
  set_search_rows_per_connection(50);  // several connections even on a small corpus
  const char* words[] = {"alpha", "bravo", "charlie", "delta", "echo", "parseHTMLResponse", "搜索引擎", "foxtrot"};
  const char* roles[] = {"user", "assistant", "tool", "system"};
  std::uint64_t state = 12345;
  // A fixed start value gives the same corpus on every run. The unsigned product wraps by
  // definition, and the shift keeps the high bits because the low bits of such a generator repeat
  // after short cycles.
  const auto next = [&] { return (state = state * 6364136223846793005ULL + 1442695040888963407ULL) >> 33; };
  // Writes sessions from up to but not including to. The generator carries on between calls, so
  // writing the same numbers again gives them new texts.
  const auto sessions = [&](int from, int to) {
    std::vector<CacheWrite> writes;
    for (int s = from; s < to; ++s) {
      std::vector<CachedMessage> messages;
      for (int m = 0; m < 12; ++m) {
        std::string text;
        // Messages 0, 5 and 10 of each session share one text. Many equal scores then have to be
        // put in the same order by both sides.
        if (m % 5 == 0) {
          text = "alpha bravo";  // many identical texts: equal scores across roles
        } else {
          for (std::uint64_t w = 0, n = 1 + next() % 40; w < n; ++w) text += std::string(words[next() % 8]) + " ";
        }
        messages.push_back(message("m" + std::to_string(m), m, roles[next() % 4], text));
      }
      // The title is one of the searched words, so title rows compete with messages in the
      // results.
      writes.push_back(write_of("src" + std::to_string(s), session("s" + std::to_string(s), words[s % 8]), messages));
    }
    ASSERT_TRUE(cache_sessions_blocking(writes).ok());
  };
  sessions(0, 60);
  ASSERT_TRUE(search_messages_blocking("alpha", 5).ok());  // the row facts now know these rows
  sessions(60, 70);
  sessions(5, 8);  // rewritten: old rows deleted, new ones added
  // Written straight into the table, past the normal write path, because that is how to get a
  // message whose session has no summary.
  ASSERT_TRUE(raw().exec("INSERT INTO messages (source_key, session_id, message_id, message_index, role, text) "
                         "VALUES ('orphan', 'no-summary', 'x', 0, 'user', 'alpha orphan')")
                  .ok());

  auto db = expect_ok(open_db());
  // Shows the number for a reader and its bit pattern for the comparison, so two scores that only
  // look alike when printed still count as different.
  const auto bits = [](double d) { return std::to_string(d) + "/" + std::to_string(std::bit_cast<std::uint64_t>(d)); };
  // Runs the reference statement on a connection of its own. The parameters are the full-text
  // query, the two match markers and the limit.
  const auto plain = [&](const std::string& fts_query, std::int64_t limit) {
    auto statement = expect_ok(db.prepare(kPlainSearchStatement));
    EXPECT_TRUE(statement.bind_text(1, fts_query).ok());
    EXPECT_TRUE(statement.bind_text(2, kMatchStart).ok());
    EXPECT_TRUE(statement.bind_text(3, kMatchEnd).ok());
    EXPECT_TRUE(statement.bind_int64(4, limit).ok());
    std::vector<std::string> rows;
    while (statement.step() == sqlite::Step::row) {
      // The fields are joined in the same order as in ours below, or no row could be equal. The
      // statement returns the snippet with raw markers, so it goes through make_snippet_safe
      // first.
      rows.push_back(statement.column_string(0) + "|" + statement.column_string(1) + "|" + statement.column_string(2) +
                     "|" + bits(statement.column_double(3)) + "|" + make_snippet_safe(statement.column_text(4)) + "|" +
                     statement.column_string(5) + "|" + statement.column_string(6));
    }
    return rows;
  };
  const auto ours = [&](const std::string& query, std::int64_t limit) {
    std::vector<std::string> rows;
    for (const MessageHit& h : expect_ok(search_messages_blocking(query, limit))) {
      rows.push_back(h.session_id + "|" + h.message_id + "|" + std::to_string(h.message_index) + "|" + bits(h.score) +
                     "|" + h.snippet + "|" + h.title + "|" + h.agent);
    }
    return rows;
  };
  for (const char* query : {"alpha", "bravo echo", "parseHTML", "搜索", "al", "a", "delta foxtrot charlie", "orphan",
                            "\"alpha bravo\"", "\"echo\" del"}) {
    // Small limits cut through groups of equal scores, where a different rule for ties would show
    // at once.
    for (std::int64_t limit : {1, 7, 100, 500}) {
      const auto expected = plain(build_fts_query(query), limit);
      // Two empty answers would agree without proving anything, so every query has to find
      // something.
      EXPECT_FALSE(expected.empty()) << query;
      EXPECT_EQ(ours(query, limit), expected) << query << " limit " << limit;
    }
  }
  // The setting is not tied to this test, so it is set back for the ones that follow.
  set_search_rows_per_connection(0);
}

TEST(SearchQuery, WordsPhrasesAndFilterWords) {
  struct Case {
    const char* query;
    const char* fts;
    SearchFilters filters;
  };
  // A bare word gets a star and matches beginnings, while a quoted phrase gets none and matches
  // whole words. Inside a phrase, Chinese characters are split by a zero-width space, which
  // separates tokens in the index. Known filter words leave the text and go into the filters, with
  // agent names in lower case. Of several dates the latest after and the earliest before stay.
  const Case cases[] = {
      {"grep  foo", "\"grep\"* OR \"foo\"*", {}},
      {"\"exit code\" 137", "\"exit code\" OR \"137\"*", {}},
      {"say\"hi\"", "\"sayhi\"*", {}},                       // a quote inside a word is dropped
      {"\"unbalanced", "\"unbalanced\"*", {}},               // a quote without a partner too
      {"\"\" \"  \"", "", {}},                                // empty phrases vanish
      {"\"搜索\"", "\"搜\xE2\x80\x8B索\"", {}},
      {"agent:codex fix", "\"fix\"*", {.agents = {"codex"}}},
      {"AGENT:Claude-Code", "", {.agents = {"claude-code"}}},
      {"agent:nobody fix", "\"fix\"*", {}},                   // not an agent: refused, never searched as text
      {"project:api role:user role:tool", "", {.projects = {"api"}, .roles = {"user", "tool"}}},
      {"after:2025-06-01 after:2025-05-01 before:2025-07-01 before:2025-08-01", "",
       {.after = "2025-06-01", .before = "2025-07-01"}},    // the narrower bound of each
      {"project:\"proj gamma\" x", "\"x\"*", {.projects = {"proj gamma"}}},
      {"\"agent:codex\"", "\"agent:codex\"", {}},             // quoted: a phrase, not a filter
      {"std::vector text:x", "\"std::vector\"* OR \"text:x\"*", {}},  // not filter keys: words
  };
  for (const Case& c : cases) {
    const ParsedQuery parsed = parse_search_query(c.query);
    EXPECT_EQ(parsed.fts_query, c.fts) << c.query;
    EXPECT_EQ(parsed.filters.agents, c.filters.agents) << c.query;
    EXPECT_EQ(parsed.filters.projects, c.filters.projects) << c.query;
    EXPECT_EQ(parsed.filters.roles, c.filters.roles) << c.query;
    EXPECT_EQ(parsed.filters.after, c.filters.after) << c.query;
    EXPECT_EQ(parsed.filters.before, c.filters.before) << c.query;
  }
  // Words and the argument record both restrict.
  const SearchFilters both = combine_filters({.agents = {"codex", "kimi"}, .after = "2025-01-01"},
                                             {.agents = {"kimi"}, .projects = {"API"}, .after = "2025-03-01"});
  // Where both sides name agents, the ones they share remain. Projects are named on one side only
  // and are taken from there, and the later of the two start dates is kept.
  EXPECT_EQ(both.agents, std::vector<std::string>{"kimi"});
  EXPECT_EQ(both.projects, std::vector<std::string>{"API"});
  EXPECT_EQ(both.after, "2025-03-01");
  // The two lists share no agent, but the result must not be empty, since an empty list means no
  // filter and would let every session through.
  EXPECT_EQ(combine_filters({.agents = {"codex"}}, {.agents = {"kimi"}}).agents.size(), 1u);  // allows nothing
}

// Adds the four sessions that the filter and order tests share. Their expected lists use the ids a
// to d, with /u, /x or /t for the message.
class CacheSearchFilterTest : public CacheSearchTest {
 protected:
  // Four sessions: agent, project, start and last activity differ.
  void SetUp() override {
    CacheSearchTest::SetUp();
    struct Spec {
      const char* id;
      const char* agent;
      const char* project;
      const char* started;
      const char* updated;
    };
    // The stretches of activity are chosen around June: a runs from May into June, b lies within
    // June, c is after it and d before it. The project of d is written "Api" to check that case
    // does not matter.
    const Spec specs[] = {
        {"a", "codex", "api", "2025-05-20T10:00:00.000Z", "2025-06-02T10:00:00.000Z"},
        {"b", "claude-code", "api", "2025-06-10T10:00:00.000Z", "2025-06-11T10:00:00.000Z"},
        {"c", "codex", "web", "2025-07-01T10:00:00.000Z", "2025-07-02T10:00:00.000Z"},
        {"d", "kimi", "Api", "2025-04-01T10:00:00.000Z", "2025-04-02T10:00:00.000Z"},
    };
    std::vector<CacheWrite> writes;
    for (const Spec& sp : specs) {
      CacheSession s = session(sp.id, std::string("title of ") + sp.id, sp.updated);
      s.agent = sp.agent;
      s.project = sp.project;
      s.started_at = sp.started;
      // All three messages contain deploy and the titles do not. The exact phrase "exit code 137"
      // is in the user's message alone, and "code exit" in the assistant's.
      writes.push_back(write_of(std::string("src-") + sp.id, s,
                                {message("u", 0, "user", "deploy the exit code 137 fix"),
                                 message("x", 1, "assistant", "the code exit was 137 after deploy"),
                                 message("t", 2, "tool", "deploy log")}));
    }
    ASSERT_TRUE(cache_sessions_blocking(writes).ok());
  }

  // A message hit is written as session/message and a title hit as the bare session id, so "a" and
  // "a/u" are different results. The list is sorted, so this helper says nothing about rank.
  std::vector<std::string> found(const std::string& query, const SearchOptions& options = {}) {
    std::vector<std::string> rows;
    for (const MessageHit& h : expect_ok(search_messages_blocking(query, 500, options))) {
      rows.push_back(h.session_id + (h.message_id.empty() ? "" : "/" + h.message_id));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

TEST_F(CacheSearchFilterTest, FiltersFromWordsAndFromTheRecordNarrowTheHits) {
  for (std::int64_t rows_per_connection : {0, 1}) {  // one connection, then one per row
    SCOPED_TRACE(rows_per_connection);
    set_search_rows_per_connection(rows_per_connection);
    EXPECT_EQ(found("deploy agent:codex role:user"), (Ids{"a/u", "c/u"}));
    EXPECT_EQ(found("deploy project:API role:tool"), (Ids{"a/t", "b/t", "d/t"}));  // project without ASCII case
    // The after filter looks at the last activity. Session a ended on June 2 and is left out.
    EXPECT_EQ(found("deploy after:2025-06-05 role:user"), (Ids{"b/u", "c/u"}));
    // The before filter looks at the start. Session a began on May 20 and is kept, although it
    // went on into June. With both dates given, a session passes if its activity overlaps the
    // range.
    EXPECT_EQ(found("deploy before:2025-06-01 role:user"), (Ids{"a/u", "d/u"}));
    EXPECT_EQ(found("deploy after:2025-06-01 before:2025-07-01 role:user"), (Ids{"a/u", "b/u"}));  // active in June
    EXPECT_EQ(found("title role:user"), Ids{});  // title rows are no role's messages

    SearchOptions record;
    // Values within one field are alternatives, while different fields must all hold: codex or
    // kimi, and in either case the assistant.
    record.filters.agents = {"codex", "kimi"};
    record.filters.roles = {"assistant"};
    EXPECT_EQ(found("deploy", record), (Ids{"a/x", "c/x", "d/x"}));
    EXPECT_EQ(found("deploy agent:kimi", record), (Ids{"d/x"}));        // both must hold
    EXPECT_EQ(found("deploy agent:claude-code", record), Ids{});

    // Without words to search for, the sessions the filters allow, as title hits.
    EXPECT_EQ(found("agent:codex"), (Ids{"a", "c"}));
    const auto listed = expect_ok(search_messages_blocking("project:api", std::nullopt));
    ASSERT_EQ(listed.size(), 3u);
    // Of the three sessions b was last active on June 11, a on June 2 and d on April 2. The
    // snippet is the plain title, as there was no word to mark.
    EXPECT_EQ(listed[0].session_id, "b");  // newest first
    EXPECT_EQ(listed[0].message_index, -1);
    EXPECT_EQ(listed[0].snippet, "title of b");
    // The record also asks for the assistant role, yet the sessions are listed. Without words to
    // search for, the role does not remove title hits as it does in a search with words.
    EXPECT_EQ(found("", record), (Ids{"a", "c", "d"}));
    EXPECT_EQ(found("   "), Ids{});  // no words and no filters: nothing, as before
  }
  set_search_rows_per_connection(0);
}

TEST_F(CacheSearchFilterTest, PhrasesMatchOnlyTheWordsInOrder) {
  // The assistant's messages have the same three words in another order, so only the user's
  // messages match.
  EXPECT_EQ(found("\"exit code 137\""), (Ids{"a/u", "b/u", "c/u", "d/u"}));
  EXPECT_EQ(found("\"code exit\" agent:kimi"), (Ids{"d/x"}));
  EXPECT_EQ(found("\"exit cod\""), Ids{});  // a phrase's words are whole words
  const auto hits = expect_ok(search_messages_blocking("\"exit code\" agent:kimi", 5));
  ASSERT_EQ(hits.size(), 1u);
  // The phrase gets one pair of marks around it and not one for each word.
  EXPECT_EQ(hits[0].snippet, "deploy the <mark>exit code</mark> 137 fix");
}

TEST_F(CacheSearchFilterTest, NewestFirstOrdersBySessionActivityThenLaterMessages) {
  SearchOptions newest;
  newest.sort = SearchSort::newest;
  for (std::int64_t rows_per_connection : {0, 1}) {  // one connection, then one per row
    SCOPED_TRACE(rows_per_connection);
    set_search_rows_per_connection(rows_per_connection);
    std::vector<std::string> order;
    for (const MessageHit& h : expect_ok(search_messages_blocking("deploy", 500, newest))) {
      order.push_back(h.session_id + "/" + h.message_id);
    }
    // Sessions follow their last activity: c on July 2, b on June 11, a on June 2, d on April 2.
    // Within a session the higher message index comes first, so t (2), x (1), u (0). The bonus for
    // user messages has no say here.
    EXPECT_EQ(order, (Ids{"c/t", "c/x", "c/u", "b/t", "b/x", "b/u", "a/t", "a/x", "a/u", "d/t", "d/x", "d/u"}));
    EXPECT_EQ(expect_ok(search_messages_blocking("deploy", 2, newest)).size(), 2u);
  }
  set_search_rows_per_connection(0);
}

// The summaries behind the order and the filters are kept between searches:
// a write must bring in the new ones.
TEST_F(CacheSearchFilterTest, NewestFirstAndFiltersSeeTheSummariesOfTheLastWrite) {
  SearchOptions newest;
  newest.sort = SearchSort::newest;
  const auto first_session = [&] { return expect_ok(search_messages_blocking("deploy", 1, newest)).at(0).session_id; };
  // This search and the next one run before the write, so that there are older summaries which the
  // write has to replace.
  ASSERT_EQ(first_session(), "c");
  ASSERT_EQ(found("deploy agent:kimi").size(), 3u);

  // Session d changes its agent from kimi to codex and moves from the oldest activity to the
  // newest. Both the order and the filters would give it away if its earlier summary were still in
  // use.
  CacheSession d = session("d", "title of d", "2025-09-01T10:00:00.000Z");
  d.agent = "codex";
  d.project = "Api";
  d.started_at = "2025-04-01T10:00:00.000Z";
  ASSERT_TRUE(cache_sessions_blocking({write_of("src-d", d, {message("u", 0, "user", "deploy again")})}).ok());
  EXPECT_EQ(first_session(), "d");
  EXPECT_EQ(found("deploy agent:kimi"), std::vector<std::string>{});
  EXPECT_EQ(found("deploy agent:codex after:2025-08-01"), std::vector<std::string>{"d/u"});
}

// A search that a newer query id supersedes, or that is cancelled by id, stops
// inside SQLite and is counted as interrupted; others are left running.
TEST(SearchCancel, NewerQueriesAndCancelsInterruptRunningSearches) {
  // The recursion has no end, so only an interrupt can stop the statement, and the text returned
  // then is SQLite's own error message.
  const auto endless = [](sqlite::Database& db) {
    auto statement = db.prepare(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n");
    if (!statement) return statement.error();  // a cancel that came while it was being prepared
    return statement->step() == sqlite::Step::error ? statement->error_text() : std::string("finished");
  };
  const auto memory_db = [] {
    return std::move(sqlite::Database::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)).value();
  };
  // The counters are shared with other searches in this process, so the test compares differences
  // and not absolute values.
  const SearchTicketCounts before = search_ticket_counts();
  struct Run {
    sqlite::Database db;
    std::unique_ptr<SearchTicket> ticket;
    std::string outcome;
    std::thread thread;
  };
  // Each run lives on the heap, so the pointer its thread holds stays valid when the vector grows
  // and moves its elements.
  std::vector<std::unique_ptr<Run>> runs;
  for (std::int64_t id : {5, 6, 9}) {
    auto run = std::make_unique<Run>();
    run->db = memory_db();
    run->ticket = std::make_unique<SearchTicket>(id);
    // The connection is registered before the thread starts, so the ticket already knows which
    // connection to interrupt when a cancel comes.
    run->ticket->add_connection(run->db.get());
    Run* r = run.get();
    r->thread = std::thread([r, endless] { r->outcome = endless(r->db); });
    runs.push_back(std::move(run));
  }
  // Id 6 superseded id 5 when it started; cancelling 6 leaves 9 alone.
  cancel_searches_up_to(6);
  for (int i = 0; i < 2; ++i) {
    // Joining comes first: the thread writes the outcome, and only after the join may this thread
    // read it.
    runs[i]->thread.join();
    EXPECT_EQ(runs[i]->outcome, "interrupted");
    EXPECT_TRUE(runs[i]->ticket->cancelled());
  }
  EXPECT_FALSE(runs[2]->ticket->cancelled());
  // Two of the three statements have already stopped, yet all three tickets still count as
  // running. A ticket is counted until it is destroyed, not until its statement ends.
  EXPECT_EQ(search_ticket_counts().running, before.running + 3);
  {
    // Registering id 10 is what stops id 9. The ticket is destroyed at the end of the block
    // without having been cancelled, and so counts as the one completed search below.
    SearchTicket newer(10);  // supersedes 9
  }
  runs[2]->thread.join();
  EXPECT_EQ(runs[2]->outcome, "interrupted");
  for (auto& run : runs) {
    // The connection is taken off the ticket while both still exist, and the ticket goes before
    // the database, so no cancel can reach a closed connection.
    run->ticket->remove_connection(run->db.get());
    run->ticket.reset();
  }
  const SearchTicketCounts after = search_ticket_counts();
  EXPECT_EQ(after.running, before.running);
  // Ids 5, 6 and 9 were interrupted, which makes three.
  EXPECT_EQ(after.interrupted, before.interrupted + 3);
  EXPECT_EQ(after.completed, before.completed + 1);
}

TEST_F(CacheSearchTest, ACancelStopsOnlySearchesRunningAtTheTime) {
  index({{"user", "alpha"}});
  // Nothing is running at this point, so the call must leave nothing behind that could stop the
  // searches after it, whether their id is above 41 or below.
  cancel_searches_up_to(41);
  EXPECT_TRUE(search_messages_blocking("alpha", std::nullopt, {.query_id = 42}).ok());  // newer than the cancel
  // A search whose id was cancelled before it registered still runs: a
  // cancel stops only what runs at the time.
  EXPECT_TRUE(search_messages_blocking("alpha", std::nullopt, {.query_id = 40}).ok());
}

}  // namespace
}  // namespace tk::testing
