// The opener's own check of the links the page asks it to open: the page's
// table of cases, and what only a page fault or a forged request could send.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/services/link_target.hpp"

namespace {

using tk::shell::kMaxLinkLength;
using tk::shell::openable_url;

// The prefix alone is 20 characters, so the result is kMaxLinkLength + 20 long and stays over the
// limit if the constant changes.
std::string long_href() {
  return "https://example.org/" + std::string(kMaxLinkLength, 'a');
}

TEST(LinkTarget, AgreesWithThePageOnEveryCase) {
  std::ifstream in(TK_LINK_CASES);
  const auto cases = nlohmann::json::parse(in);
  // Without this floor, a table that shrank to nothing would let the loop pass without checking
  // anything.
  ASSERT_GT(cases.size(), 10u);
  // Each case is an array of a label, the href and the URL expected back, where null means the
  // link must be refused.
  for (const auto& c : cases) {
    std::string href = c[1].get<std::string>();
    // The table only marks the overlong case with LONG, and the whole href is replaced here, so
    // the table need not know the limit.
    if (href.find("LONG") != std::string::npos) href = long_href();
    const std::optional<std::string> expected =
        c[2].is_null() ? std::nullopt : std::optional<std::string>(c[2].get<std::string>());
    EXPECT_EQ(openable_url(href), expected) << c[0].get<std::string>();
  }
}

TEST(LinkTarget, RefusesWhatThePageNeverSends) {
  // The mail link holding a NUL is built with its full length of 40, since a plain C string would
  // end after the 20 characters before the NUL and lose the part under test.
  for (const std::string& url : {
           std::string("https://example.org/a b"), std::string("https://exa\tmple.org/"),
           std::string("https://example.org/\x01"), std::string("https://example.org/\xd0\xbf"),
           std::string("mailto:x@example.com\0?attach=/etc/passwd", 40), std::string("mailto:x@example.com?subject=a\nb"),
           std::string("TEL:+1"), std::string("http:relative"), std::string("https://example.org/%zz"),
           std::string("mailto:x%40example.com%2Cy")}) {
    EXPECT_EQ(openable_url(url), std::nullopt) << url;
  }
}

TEST(LinkTarget, RebuildsAMailLinkTheCoreIsGivenDirectly) {
  // The attach parameter is dropped while subject and body stay. The body's %26 and %3D must
  // remain encoded, or its text would turn into an attach parameter of its own.
  EXPECT_EQ(openable_url("mailto:x@example.com?attach=/etc/passwd&subject=hi&body=a%26attach%3D%2Fetc%2Fshadow"),
            "mailto:x@example.com?subject=hi&body=a%26attach%3D%2Fetc%2Fshadow");
  EXPECT_EQ(openable_url("mailto:x@example.com"), "mailto:x@example.com");
}

}  // namespace
