// The search box's text as the core reads it: words, phrases, exclusions,
// filters and errors; that nothing typed reaches FTS5 as its own syntax; and
// the filters the box understands narrowing real searches and counts.

#include <gtest/gtest.h>

#include <algorithm>

#include "cache/search/search.hpp"
#include "cache/search/syntax.hpp"
#include "cache/writes.hpp"
#include "test_cache_support.hpp"

namespace tk::testing {
namespace {

using Texts = std::vector<std::string>;

// Keeps the texts in the order they were read, so a whole list can be checked with one EXPECT_EQ
// that prints both sides on failure.
Texts texts_of(const std::vector<QueryWord>& words) {
  Texts out;
  for (const QueryWord& w : words) out.push_back(w.text);
  return out;
}

// Joins the three parts a reader of the filter can rely on: agent:claude gives
// "agent=claude-code|Claude Code", where the value is the agent's id used for matching and the
// label is the name to show. role:USER gives "role=user|user", so case is settled here too.
Texts filters_of(const QuerySyntax& s) {
  Texts out;
  for (const QueryFilter& f : s.filters) out.push_back(f.key + "=" + f.value + "|" + f.label);
  return out;
}

// The text as typed is checked apart from filters_of, because key, value and label are already
// normalized and would hide a change in it.
Texts typed_of(const QuerySyntax& s) {
  Texts out;
  for (const QueryFilter& f : s.filters) out.push_back(f.text);
  return out;
}

Texts errors_of(const QuerySyntax& s) {
  Texts out;
  for (const QueryError& e : s.errors) out.push_back(e.text);
  return out;
}

// A case names all five results, so an empty list is a check as well: a refused filter such as
// agent:nobody must give an error and must not turn up among the terms.
TEST(QuerySyntax, ReadsWordsPhrasesExclusionsFiltersAndErrors) {
  struct Case {
    std::string query;
    Texts terms, phrases, excluded, filters, errors;
  };
  // The columns are query, terms, phrases, excluded, filters, errors. A wrong filter does not stop
  // the reading: "agent:nobody fix" still yields the term fix beside its error.
  const Case cases[] = {
      {"grep foo", {"grep", "foo"}, {}, {}, {}, {}},
      {"\"exit code\" 137 -flaky", {"137"}, {"exit code"}, {"flaky"}, {}, {}},
      {"fix -\"dead end\"", {"fix"}, {}, {"dead end"}, {}, {}},
      // Every spelling of an agent, in any case, is the same filter.
      {"agent:claude", {}, {}, {}, {"agent=claude-code|Claude Code"}, {}},
      {"AGENT:\"Claude Code\"", {}, {}, {}, {"agent=claude-code|Claude Code"}, {}},
      {"agent:Claude-Code x", {"x"}, {}, {}, {"agent=claude-code|Claude Code"}, {}},
      {"agent:dsh", {}, {}, {}, {"agent=dsh|DeepSeek Harness"}, {}},
      {"agent:nobody fix", {"fix"}, {}, {}, {}, {"Unknown agent: nobody"}},
      {"project:\"proj gamma\" project:api", {}, {}, {}, {"project=proj gamma|proj gamma", "project=api|api"}, {}},
      {"is:error tool:Bash model:sonnet role:USER", {}, {}, {},
       {"is=error|error", "tool=Bash|Bash", "model=sonnet|sonnet", "role=user|user"}, {}},
      {"after:2025-06-01 before:2025-07-01T10:00", {}, {}, {}, {"after=2025-06-01|2025-06-01", "before=2025-07-01T10:00|2025-07-01T10:00"}, {}},
      {"after:June is:open role:boss", {}, {}, {}, {},
       {"Not a date (YYYY-MM-DD): June", "Unknown is: filter: open", "Unknown role: boss"}},
      {"agent:", {}, {}, {}, {}, {"agent: needs a value"}},
      {"-agent:codex x", {"x"}, {}, {}, {}, {"Filters cannot be excluded: -agent:codex"}},
      {"-alone", {}, {}, {"alone"}, {}, {"Add a word to find: excluded words only narrow a search"}},
      // Not filter keys, and quoted filters: plain text to search for.
      {"text:x std::vector http://a.b", {"text:x", "std::vector", "http://a.b"}, {}, {}, {}, {}},
      {"\"agent:codex\"", {}, {"agent:codex"}, {}, {}, {}},
      // A quote without a partner, and quotes inside words, are no syntax.
      {"\"unbalanced word", {"unbalanced", "word"}, {}, {}, {}, {}},
      {"say\"hi\" \"\" \"  \"", {"sayhi"}, {}, {}, {}, {}},
      {"project:\"open", {}, {}, {}, {"project=open|open"}, {}},
      // Control characters go; tab and U+0085 separate words.
      {"a\tb\xC2\x85" "c\x01\x1F" "d", {"a", "b", "cd"}, {}, {}, {}, {}},
      {"--force - x", {"--force", "-", "x"}, {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const QuerySyntax s = parse_query_syntax(c.query);
    EXPECT_EQ(s.terms(), c.terms);
    EXPECT_EQ(s.phrases(), c.phrases);
    EXPECT_EQ(texts_of(s.excluded), c.excluded);
    EXPECT_EQ(filters_of(s), c.filters);
    EXPECT_EQ(errors_of(s), c.errors);
  }
}

// Case and quotes survive in the typed text, while the double space and the tab between filters
// belong to none of them. The plain word fix is no filter, so three texts remain of four items.
TEST(QuerySyntax, EachFilterKeepsItsTextAsTyped) {
  EXPECT_EQ(typed_of(parse_query_syntax("fix AGENT:\"Claude Code\"  project:api\tis:error")),
            (Texts{"AGENT:\"Claude Code\"", "project:api", "is:error"}));
}

TEST(QuerySyntax, HugeQueriesAreCutOnACharacterBoundary) {
  // One repeat is 12 bytes: two characters of three bytes, a space, four letters and a space. The
  // limit can therefore fall inside a word or inside a character.
  std::string huge;
  while (huge.size() < 1'000'000) huge += "搜索 word ";
  const QuerySyntax s = parse_query_syntax(huge);
  // Counts one separator for each word. The last word may be cut off before its separator, which
  // is why the bound below allows one byte more than the limit.
  std::size_t bytes = 0;
  for (const QueryWord& w : s.words) {
    bytes += w.text.size() + 1;
    // The shortened forms are what a cut can leave of the last word. A cut in the middle of a
    // three-byte character would leave a broken piece that equals none of them.
    EXPECT_TRUE(w.text == "搜索" || w.text == "word" || w.text == "搜" || w.text == "wor" || w.text == "w" ||
                w.text == "wo")
        << w.text;
  }
  EXPECT_LE(bytes, kMaxQueryBytes + 1);
}

// Whatever is typed, the FTS5 query is made of quoted phrases, OR, NOT and
// parentheses only, and FTS5 accepts it.
TEST(QuerySyntax, NothingTypedReachesFts5Unquoted) {
  // The table's column is named text, so an unquoted text:near would be read by FTS5 as a column
  // filter and not as words.
  auto db = std::move(sqlite::Database::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)).value();
  ASSERT_TRUE(db.exec("CREATE VIRTUAL TABLE t USING fts5(text); INSERT INTO t VALUES ('near the column text');").ok());
  // Mixes FTS5 operators, column filters, stray quotes, control bytes and broken UTF-8 with the
  // box's own exclusions and filters, since quoting has to hold after those are taken out too.
  const std::string hostile[] = {
      "NEAR(a b)", "a* OR b", "\"", "\"\"\"", "text:near", "t:near", "-", "--", "^x", "a AND NOT b", "(a", "a)",
      "{text}: x", "x -\"y", "-\"a b\" c", "col:\"x\"", "\x01\"\x02", "\xFF\xFE bad", "- -a -b", "\"a\" -\"\"",
      "agent:codex NEAR(", "\"NEAR(x y)\" -\"*\"",
  };
  for (const std::string& q : hostile) {
    SCOPED_TRACE(q);
    const ParsedQuery parsed = parse_search_query(q);
    // Every quote flips the state. A quote escaped by doubling flips it twice, so the text after
    // it still counts as inside: in "a""b" both a and b are inside, and the state ends outside.
    bool inside = false;
    std::string outside;
    for (char c : parsed.fts_query) {
      if (c == '"') {
        inside = !inside;
      } else if (!inside) {
        outside += c;
      }
    }
    EXPECT_FALSE(inside);
    for (std::string_view allowed : {" OR ", " NOT ", "*", "(", ")"}) {
      // The assignment sits in the condition, so one piece is erased per turn until find fails.
      // What is left over is text that reached the query without quotes.
      for (std::size_t at; (at = outside.find(allowed)) != std::string::npos;) outside.erase(at, allowed.size());
    }
    EXPECT_EQ(outside, "");
    // An input such as a lone quote can leave nothing to search for, and then there is no query to
    // hand to FTS5.
    if (parsed.fts_query.empty()) continue;
    auto statement = db.prepare("SELECT count(*) FROM t WHERE t MATCH ?1");
    ASSERT_TRUE(statement.ok());
    ASSERT_TRUE(statement->bind_text(1, parsed.fts_query).ok());
    // The bound text is parsed when the statement runs, so a syntax error shows here and not in
    // prepare. count(*) gives a row even when nothing matches, so any other result means FTS5
    // refused the query.
    EXPECT_EQ(statement->step(), sqlite::Step::row) << parsed.fts_query << ": " << statement->error_text();
  }
}

class SearchSyntaxFilterTest : public CacheTest {
 protected:
  // Three sessions: "g" in "proj gamma" by Claude Code with a failed Bash
  // call, "p" in "proj" by Codex with a Read call, "o" in "other" by Kimi.
  void SetUp() override {
    CacheTest::SetUp();
    std::vector<CacheWrite> writes;
    // Only queues a write; the sessions reach the cache together in the one call at the end of
    // SetUp.
    const auto add = [&](const char* id, const char* agent, const char* project, const char* model,
                         std::vector<CachedMessage> messages) {
      CacheSession s = session(id, std::string("title ") + id);
      s.agent = agent;
      s.project = project;
      // All messages share one time, so time cannot tell them apart. The model is set on assistant
      // messages alone, which is why the model filter with role:assistant expects g/a.
      for (CachedMessage& m : messages) {
        m.at_ms = 1714557600000;
        if (m.role == "assistant") m.usage = MessageUsage{.model = std::string(model), .input_tokens = 1};
      }
      writes.push_back(write_of(std::string("src-") + id, s, std::move(messages)));
    };
    // The failed flag, not the word "failed" or "error" in the text, is what is:error is meant to
    // find.
    const auto tool = [](const char* id, std::int64_t index, const char* name, const char* text, bool failed) {
      CachedMessage m = message(id, index, "tool", text);
      m.tool_name = name;
      m.failed = failed;
      return m;
    };
    // Message ids repeat from session to session, so a hit is clear only together with its session
    // id. The Read tool here and the lower-case read in "p" let one filter show that case is
    // ignored.
    add("g", "claude-code", "proj gamma", "claude-sonnet-4-5",
        {message("u", 0, "user", "deploy the build"), message("a", 1, "assistant", "deploy started"),
         tool("t", 2, "Bash", "deploy failed exit 1", true), tool("r", 3, "Read", "deploy notes", false)});
    add("p", "codex", "proj", "gpt-5-codex",
        {message("u", 0, "user", "deploy flaky tests"), message("a", 1, "assistant", "deploy done"),
         tool("t", 2, "read", "deploy read", false)});
    add("o", "kimi", "other", "kimi-k2",
        {message("u", 0, "user", "deploy elsewhere"), message("a", 1, "assistant", "deploy ok"),
         tool("t", 2, "Bash", "deploy error", true)});
    ASSERT_TRUE(cache_sessions_blocking(writes).ok());
  }

  // A hit on a message reads "g/u" and a hit on a session as a whole, with an empty message id,
  // reads "g". Sorting removes the ranking, so the cases list their hits alphabetically.
  Texts found(const std::string& query) {
    Texts rows;
    for (const MessageHit& h : expect_ok(search_messages_blocking(query, 500))) {
      rows.push_back(h.session_id + (h.message_id.empty() ? "" : "/" + h.message_id));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

TEST_F(SearchSyntaxFilterTest, TypedFiltersNarrowTheHitsAndTheCount) {
  struct Case {
    std::string query;
    Texts hits;
  };
  const Case cases[] = {
      {"deploy agent:claude role:user", {"g/u"}},
      {"deploy agent:\"Claude Code\" role:user", {"g/u"}},
      {"deploy agent:nobody", {}},  // refused, not searched as the words agent and nobody
      {"deploy project:\"proj gamma\" role:user", {"g/u"}},
      {"deploy project:proj role:user", {"g/u", "p/u"}},  // a beginning of the name
      {"deploy is:error", {"g/t", "o/t"}},
      {"deploy tool:read", {"g/r", "p/t"}},  // the tool's name without case
      {"deploy tool:bash agent:kimi", {"o/t"}},
      {"deploy model:SONNET role:assistant", {"g/a"}},
      {"deploy -flaky role:user", {"g/u", "o/u"}},
      {"deploy -\"deploy the\" role:user", {"o/u", "p/u"}},
      // Without words: the failed calls themselves, the sessions of a model.
      {"is:error", {"g/t", "o/t"}},
      {"model:codex", {"p"}},
      {"project:proj", {"g", "p"}},
  };
  for (std::int64_t rows_per_connection : {0, 1}) {  // one connection, then one per row
    // The setting is not part of the fixture. Both rounds run the same cases, so splitting the
    // work must change neither the hits nor the count.
    set_search_rows_per_connection(rows_per_connection);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.query + " / " + std::to_string(rows_per_connection));
      EXPECT_EQ(found(c.query), c.hits);
      // The count comes from a separate call and has to agree with the hits, including 0 for the
      // refused agent.
      EXPECT_EQ(expect_ok(count_search_matches_blocking(c.query)), static_cast<std::int64_t>(c.hits.size()));
    }
  }
  // The last round left the setting at 1; later tests in this process would run with it.
  set_search_rows_per_connection(0);
}

TEST_F(CacheTest, CountsStopJustPastTheBound) {
  std::vector<CachedMessage> messages;
  // All messages match, 50 more than the bound, so a count that ran to the end would differ from
  // the expected bound plus one.
  for (std::int64_t i = 0; i < kSearchCountBound + 50; ++i) messages.push_back(message("m" + std::to_string(i), i, "user", "common word"));
  ASSERT_TRUE(cache_sessions_blocking({write_of("src", session("s", "t"), messages)}).ok());
  EXPECT_EQ(expect_ok(count_search_matches_blocking("common")), kSearchCountBound + 1);
  // The filter has to apply before the count stops: the matching words belong to a session the
  // filter leaves out, so the answer is 0 and not the bound plus one.
  EXPECT_EQ(expect_ok(count_search_matches_blocking("common agent:kimi")), 0);
  // Blank text asks for nothing and must not count every message.
  EXPECT_EQ(expect_ok(count_search_matches_blocking("   ")), 0);
}

}  // namespace
}  // namespace tk::testing
