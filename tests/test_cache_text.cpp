// The text rules of the cache: search normalisation, the character cuts,
// blank detection, query-term building and the safe snippet.

#include <gtest/gtest.h>

#include <string>

#include "cache/normalize.hpp"
#include "cache/search/search.hpp"
#include "cache/writes.hpp"
#include "test_cache_support.hpp"

namespace tk {
namespace {

// Shows U+200B as "|" so the expectations stay readable.
std::string visible(std::string text) {
  for (std::size_t at = text.find(kZeroWidthSpace); at != std::string::npos; at = text.find(kZeroWidthSpace, at)) {
    text.replace(at, kZeroWidthSpace.size(), "|");
  }
  return text;
}

TEST(NormalizeSearchText, InsertsSeparatorsExactlyWhereTheRulesSay) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"parseHTMLResponse", "parse|HTML|Response"},
      {"mp3Player", "mp3|Player"},
      {"HTML", "HTML"},                      // an upper run without a lower after it stays whole
      {"HTMLx", "HTM|Lx"},                   // rule 3 at the last two capitals
      {"ABc", "A|Bc"},
      {"Ab", "Ab"},                          // no separator before the first character
      {"3D", "3|D"},                         // ASCII digit before a capital
      {"x_Y", "x_Y"},                        // only direct neighbours count
      {"搜索引擎", "搜|索|引|擎"},
      {"a搜", "a搜"},                        // Latin then CJK: same token
      {"ひらがなカタカナ", "ひ|ら|が|な|カ|タ|カ|ナ"},
      {"한국어", "한|국|어"},
      {"\xF0\xA0\x80\x80\xE4\xB8\x80", "\xF0\xA0\x80\x80|\xE4\xB8\x80"},  // U+20000 then U+4E00
      {"straßeÄrger", "straße|Ärger"},       // non-ASCII lower and upper letters
      {"ǅx", "ǅx"},                          // titlecase has neither property
      {"ªB", "ª|B"},                         // U+00AA has the Lowercase property
      {"ΣΣσ", "Σ|Σσ"},
      {"", ""},
      {"plain words, no change.", "plain words, no change."},
      {"\xE2\x80\x8B" "aB", "|a|B"},  // an existing separator is kept and not doubled
      {"a\x1F" "b\x1E" "C", "a b C"},  // the snippet's markers become spaces
  };
  for (const Case& c : cases) {
    EXPECT_EQ(visible(normalize_search_text(c.input)), c.expected) << c.input;
  }
}

TEST(NormalizeSearchText, CopiesBytesThatAreNotUtf8AndDoesNotJoinAcrossThem) {
  EXPECT_EQ(visible(normalize_search_text("a\xFF" "B")), "a\xFF" "B");
}

TEST(CutToChars, CountsScalarValuesNotBytes) {
  EXPECT_EQ(cut_to_chars("abcdef", 3), "abc");
  EXPECT_EQ(cut_to_chars("abc", 3), "abc");
  EXPECT_EQ(cut_to_chars("ab", 3), "ab");
  EXPECT_EQ(cut_to_chars("搜索引擎", 2), "搜索");
  EXPECT_EQ(cut_to_chars("a\xF0\x9F\x98\x80" "bc", 2), "a\xF0\x9F\x98\x80");
  EXPECT_EQ(cut_to_chars(std::string(16000, 'x') + "tail", 16000), std::string(16000, 'x'));
}

TEST(IsBlank, UsesUnicodeWhiteSpace) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\r\n\v\f"));
  EXPECT_TRUE(is_blank("\xC2\xA0\xE3\x80\x80\xE2\x80\xA8"));  // no-break space, ideographic space, line separator
  EXPECT_FALSE(is_blank("\xE2\x80\x8B"));  // U+200B is a format character, not white space
  EXPECT_FALSE(is_blank("  x "));
}

TEST(BuildFtsQuery, CleansNormalisesAndQuotesEveryTerm) {
  struct Case {
    const char* query;
    const char* expected;
  };
  const Case cases[] = {
      {"grep  foo", R"("grep"* OR "foo"*)"},
      {"say\"hi\"", R"("sayhi"*)"},
      {"parseHTML", "\"parse\xE2\x80\x8BHTML\"*"},
      {"搜索", "\"搜\xE2\x80\x8B索\"*"},
      {"\xE2\x80\x8B \xE2\x80\x8B\xE2\x80\x8B", ""},
      {"   ", ""},
      {"\"\" \x01\x7F", ""},
      {"\xE2\x80\x8Bword\xE2\x80\x8B", R"("word"*)"},
      {"a\tb\xE3\x80\x80" "c", R"("a"* OR "b"* OR "c"*)"},  // tab and ideographic space separate
      {"NEAR( OR -x ^y *", R"(("NEAR("* OR "OR"* OR "^y"* OR "*"*) NOT "x"*)"},  // -x excludes
      {"--force -", R"("--force"* OR "-"*)"},  // a flag and a lone minus are words
      {"ctrl\x1F\x1E\xC2\x9Fmid", R"("ctrlmid"*)"},  // controls are removed inside a piece
      {"one\xC2\x85two", R"("one"* OR "two"*)"},     // U+0085 is white space, so it separates
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build_fts_query(c.query), c.expected) << c.query;
  }
}

TEST(ClampSearchLimit, DefaultsAndClamps) {
  EXPECT_EQ(clamp_search_limit(std::nullopt), 100);
  EXPECT_EQ(clamp_search_limit(0), 1);
  EXPECT_EQ(clamp_search_limit(-7), 1);
  EXPECT_EQ(clamp_search_limit(37), 37);
  EXPECT_EQ(clamp_search_limit(1000), 500);
}

TEST(MakeSnippetSafe, EscapesMarkupAndTurnsMarkersIntoMarks) {
  EXPECT_EQ(make_snippet_safe("\x1F" "grep\x1E" " <b>\"x\" & 'y'</b>"),
            "<mark>grep</mark> &lt;b&gt;&quot;x&quot; &amp; &#39;y&#39;&lt;/b&gt;");
  EXPECT_EQ(make_snippet_safe("a\tb\nc\x7F" "d\xC2\x9F" "e"), "a b c d e");
  EXPECT_EQ(make_snippet_safe("par\xE2\x80\x8Bse…搜"), "parse…搜");
}

using testing::CacheTest;

// The snippet marks matches with U+001F and U+001E; the same characters in a
// message must not come back as mark tags of their own.
TEST_F(CacheTest, MarkerCharactersInMessagesNeverBecomeMarks) {
  using namespace testing;
  ASSERT_TRUE(cache_sessions_blocking({write_of("src", session("s1", ""),
                                                {message("m1", 0, "user", "a\x1Fstray\x1E and needle")})})
                  .ok());
  auto hits = expect_ok(search_messages_blocking("needle", std::nullopt));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].snippet, "a stray  and <mark>needle</mark>");
  EXPECT_EQ(expect_ok(search_messages_blocking("stray", std::nullopt)).size(), 1u);  // still a word of its own
}

}  // namespace
}  // namespace tk
