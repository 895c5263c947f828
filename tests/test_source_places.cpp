// Where each agent's sources are looked for, the agents' own retention
// settings (one member of a file that can hold keys, read safely whatever is
// planted there) and the short report a failed source copies.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/registry.hpp"
#include "sources/places.hpp"
#include "sources/retention.hpp"
#include "sources/source_report.hpp"
#include "support/home_fixture.hpp"

namespace {

using tk::sources::RetentionNote;
using tk::testing::ScopedEnv;
using tk::testing::TempHome;

// Keeps the order of the full list, which the checks by position below depend on.
std::vector<tk::sources::SourcePlace> places_of(const std::vector<tk::sources::SourcePlace>& all, std::string_view agent) {
  std::vector<tk::sources::SourcePlace> out;
  for (const auto& place : all) {
    if (place.agent == agent) out.push_back(place);
  }
  return out;
}

// The home holds a few places and lacks the rest, so the test sees both answers: a usual place is
// listed even when it is missing, with found set to false.
TEST(SourcePlaces, ListsEveryRegistryPlaceWithWhetherItIsThere) {
  TempHome home;
  home.mkdir(".claude/projects");
  home.mkdir(".workbuddy-2/projects");
  // Shares the prefix but has no projects folder inside, so it must not add a third place for this
  // agent.
  home.mkdir(".workbuddy-empty");
  // An empty file is enough, because found says that the place exists and not that it can be read
  // as a database.
  home.write(".local/share/opencode/opencode.db", "");
  const auto all = tk::sources::list_source_places(home.path());

  // Agents in the registry's order, each place once.
  std::vector<std::string> order;
  // Folds neighbours of the same agent into one entry. An agent whose places were split by another
  // agent's would appear twice here and break the comparison below.
  for (const auto& place : all) {
    if (order.empty() || order.back() != place.agent) order.push_back(place.agent);
  }
  std::vector<std::string> registry;
  for (const auto& agent : tk::agents::kAgents) registry.emplace_back(agent.id);
  std::vector<std::string> expected;
  // Takes the registry's ids in their own order and drops the agents without a listed place, so
  // the comparison is about order and grouping.
  std::copy_if(registry.begin(), registry.end(), std::back_inserter(expected),
               [&](const std::string& id) { return std::find(order.begin(), order.end(), id) != order.end(); });
  EXPECT_EQ(order, expected);

  const auto claude = places_of(all, tk::agents::id::kClaudeCode);
  ASSERT_EQ(claude.size(), 1u);
  EXPECT_EQ(claude[0].place, home.at(".claude/projects"));
  EXPECT_TRUE(claude[0].found);

  const auto codex = places_of(all, tk::agents::id::kCodex);
  ASSERT_EQ(codex.size(), 1u);
  EXPECT_FALSE(codex[0].found);

  // A variant is listed when it holds the agent's folder, never for the
  // home's other entries that share the prefix.
  const auto workbuddy = places_of(all, tk::agents::id::kWorkbuddy);
  // The usual folder comes first although it is missing, then the variant that was found.
  ASSERT_EQ(workbuddy.size(), 2u);
  EXPECT_EQ(workbuddy[0].place, home.at(".workbuddy/projects"));
  EXPECT_FALSE(workbuddy[0].found);
  EXPECT_EQ(workbuddy[1].place, home.at(".workbuddy-2/projects"));
  EXPECT_TRUE(workbuddy[1].found);

  // A database agent's place is its database file.
  const auto opencode = places_of(all, tk::agents::id::kOpencode);
  ASSERT_EQ(opencode.size(), 1u);
  EXPECT_EQ(opencode[0].place, home.at(".local/share/opencode/opencode.db"));
  EXPECT_TRUE(opencode[0].found);

  // The editors' task folders: one per editor, none there.
  const auto roo = places_of(all, tk::agents::id::kRooCode);
  EXPECT_EQ(roo.size(), 4u);
  EXPECT_TRUE(std::none_of(roo.begin(), roo.end(), [](const auto& p) { return p.found; }));
}

TEST(SourcePlaces, DataPlacesFollowAnAbsoluteDataHome) {
  TempHome home;
  // The full path of the new folder serves as the variable's value and as the start of the
  // expected place, so a lookup that stayed in the default data folder would fail.
  const std::string data = home.mkdir("xdg");
  ScopedEnv xdg("XDG_DATA_HOME", data);
  home.write("xdg/zed/threads/threads.db", "");
  const auto zed = places_of(tk::sources::list_source_places(home.path()), tk::agents::id::kZed);
  ASSERT_EQ(zed.size(), 1u);
  EXPECT_EQ(zed[0].place, data + "/zed/threads/threads.db");
  EXPECT_TRUE(zed[0].found);
}

TEST(SourcePlaces, EncodesPathsAsWellFormedJson) {
  // The path holds quotes, which JSON must escape, and a two-byte UTF-8 character, which must come
  // through unchanged. Comparing parsed values leaves spacing and member order free.
  const std::vector<tk::sources::SourcePlace> places = {{"claude-code", "/h/\"q\"/\xC3\xA9", true},
                                                        {"codex", "/h/.codex/sessions", false}};
  const auto parsed = nlohmann::json::parse(tk::sources::encode_source_places(places));
  EXPECT_EQ(parsed, nlohmann::json::parse(R"([{"agent":"claude-code","place":"/h/\"q\"/é","found":true},
                                              {"agent":"codex","place":"/h/.codex/sessions","found":false}])"));
}

// A value goes with the note set alone; the other notes in these cases come with no value, which
// tells "not configured" from "configured but unusable".
struct SettingsCase {
  const char* name;
  std::string text;
  std::optional<double> value;
  RetentionNote note;
};

// The setting counts only as a direct member of the outermost object. Anything that is not one
// complete, strict JSON object gives invalid, even when the member was already seen, as in the
// truncated case.
TEST(RetentionSettings, ReadsOnlyTheTopLevelMemberOfAnyText) {
  // Well-formed but nested 100,000 levels deep. A parser that calls itself for each level could
  // run out of stack here, so the answer has to be invalid without a crash.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  // Opens 200,000 braces below a member and closes one, so the depth is met while skipping a value
  // that is not wanted.
  const std::string deep_member = "{\"a\":" + std::string(200'000, '{') + "}";
  // Of a repeated member the later one counts, 2 over 1. A number too large for a double is
  // invalid, not infinity, and a number in quotes is not converted.
  const std::vector<SettingsCase> cases = {
      {"set", R"({"cleanupPeriodDays": 90, "apiKeyHelper": "secret"})", 90, RetentionNote::set},
      {"fractional", R"({"cleanupPeriodDays": 7.5})", 7.5, RetentionNote::set},
      {"last member wins", R"({"cleanupPeriodDays": 1, "cleanupPeriodDays": 2})", 2, RetentionNote::set},
      {"unset", R"({"env": {"cleanupPeriodDays": 5}})", std::nullopt, RetentionNote::unset},
      {"nested arrays do not count", R"({"x": [{"cleanupPeriodDays": 5}]})", std::nullopt, RetentionNote::unset},
      {"member after a nested one", R"({"a": {"b": [1, {"c": 2}]}, "cleanupPeriodDays": 14})", 14, RetentionNote::set},
      {"a string", R"({"cleanupPeriodDays": "30"})", std::nullopt, RetentionNote::invalid},
      {"an object", R"({"cleanupPeriodDays": {"days": 30}})", std::nullopt, RetentionNote::invalid},
      {"null", R"({"cleanupPeriodDays": null})", std::nullopt, RetentionNote::invalid},
      {"too big for a double", R"({"cleanupPeriodDays": 1e999})", std::nullopt, RetentionNote::invalid},
      {"an array", R"([{"cleanupPeriodDays": 3}])", std::nullopt, RetentionNote::invalid},
      {"truncated", R"({"cleanupPeriodDays": 3)", std::nullopt, RetentionNote::invalid},
      {"trailing text", R"({"cleanupPeriodDays": 3} x)", std::nullopt, RetentionNote::invalid},
      {"comments", "{/* c */ \"cleanupPeriodDays\": 3}", std::nullopt, RetentionNote::invalid},
      {"invalid UTF-8", "{\"k\": \"\xFF\", \"cleanupPeriodDays\": 3}", std::nullopt, RetentionNote::invalid},
      {"empty", "", std::nullopt, RetentionNote::invalid},
      {"deep arrays", deep, std::nullopt, RetentionNote::invalid},
      {"deep unclosed member", deep_member, std::nullopt, RetentionNote::invalid},
  };
  for (const auto& c : cases) {
    // Both parts are compared, since invalid and unset both come without a value and differ only
    // in the note.
    const auto got = tk::sources::cleanup_period_days(c.text);
    EXPECT_EQ(got.value, c.value) << c.name;
    EXPECT_EQ(got.note, c.note) << c.name;
  }
}

TEST(RetentionSettings, AnswersNullForWhateverIsPlantedAsTheFile) {
  // Each case plants its own file, folder or link in a fresh home and names the value and note
  // expected from reading it.
  struct FileCase {
    const char* name;
    std::function<void(const TempHome&)> plant;
    std::optional<double> value;
    RetentionNote note;
  };
  // The lambdas below hold this by reference, which works because they run before the function
  // returns.
  const std::string path = ".claude/settings.json";
  const std::vector<FileCase> cases = {
      {"missing", [](const TempHome& h) { h.mkdir(".claude"); }, std::nullopt, RetentionNote::no_file},
      {"no folder", [](const TempHome&) {}, std::nullopt, RetentionNote::no_file},
      {"a folder", [&](const TempHome& h) { h.mkdir(path); }, std::nullopt, RetentionNote::unreadable},
      {"a FIFO",
       [&](const TempHome& h) {
         // Opening a FIFO for reading normally waits for a writer, and there is none. A reader
         // that did not guard against this would hang the test instead of failing it.
         h.mkdir(".claude");
         // A failed ASSERT leaves this lambda alone, not the whole test; the checks after plant
         // still run.
         ASSERT_EQ(::mkfifo(h.at(path).c_str(), 0600), 0);
       },
       std::nullopt, RetentionNote::unreadable},
      {"a link to a device", [&](const TempHome& h) { h.mkdir(".claude"), h.link(path, "/dev/zero"); }, std::nullopt,
       RetentionNote::unreadable},
      {"a dangling link", [&](const TempHome& h) { h.mkdir(".claude"), h.link(path, "/nonexistent"); }, std::nullopt,
       RetentionNote::no_file},
      {"over the limit",
       [&](const TempHome& h) {
         // The spaces alone fill the limit, so the member and braces push the file past it. The
         // text is valid JSON with a 9 in it, so the note shows that size decides before content.
         h.write(path, "{\"cleanupPeriodDays\": 9," + std::string(tk::sources::kSettingsLimitBytes, ' ') + "}");
       },
       std::nullopt, RetentionNote::too_large},
      {"unreadable",
       [&](const TempHome& h) {
         // The file holds a good value before its permissions go, so an empty answer can come only
         // from not being able to open it.
         h.write(path, R"({"cleanupPeriodDays": 9})");
         ::chmod(h.at(path).c_str(), 0);
       },
       // Root reads it anyway.
       ::geteuid() == 0 ? std::optional<double>(9) : std::nullopt,
       ::geteuid() == 0 ? RetentionNote::set : RetentionNote::unreadable},
      {"a link to a good file",
       [&](const TempHome& h) {
         h.mkdir(".claude");
         // The folder is made first because the link is placed in it. Links are followed when they
         // lead to a regular file, unlike the link to a device above.
         h.link(path, h.write("dotfiles/claude.json", R"({"cleanupPeriodDays": 45})"));
       },
       45, RetentionNote::set},
  };
  for (const auto& c : cases) {
    // A new home for each case keeps one case's FIFO or link from standing in the way of the next.
    TempHome home;
    c.plant(home);
    const auto settings = tk::sources::read_retention_settings(home.path());
    // One entry is expected even without a file. This is an ASSERT because the lines below read
    // the first entry.
    ASSERT_EQ(settings.size(), 1u) << c.name;
    EXPECT_EQ(settings[0].agent, tk::agents::id::kClaudeCode);
    EXPECT_EQ(settings[0].setting, "cleanupPeriodDays");
    EXPECT_EQ(settings[0].value, c.value) << c.name;
    EXPECT_EQ(settings[0].note, c.note) << c.name;
  }
}

TEST(RetentionSettings, AnswersTheMemberAndNothingElseOfTheFile) {
  TempHome home;
  home.write(".claude/settings.json", R"({"apiKeyHelper": "sk-secret-123", "cleanupPeriodDays": 60})");
  const std::string answer = tk::sources::encode_retention_settings(tk::sources::read_retention_settings(home.path()));
  EXPECT_EQ(nlohmann::json::parse(answer),
            nlohmann::json::parse(R"([{"agent":"claude-code","setting":"cleanupPeriodDays","value":60,"note":"set"}])"));
  // Searches the whole answer as text, so a leak would show in whatever member or message it ended
  // up.
  EXPECT_EQ(answer.find("secret"), std::string::npos);
  // Replaces the file with an object that is never closed, for which the value is encoded as null.
  home.write(".claude/settings.json", "{");
  EXPECT_EQ(nlohmann::json::parse(tk::sources::encode_retention_settings(tk::sources::read_retention_settings(home.path())))
                [0]["value"],
            nullptr);
}

TEST(SourceReport, NamesAgentKindAndPathOnOneLineEach) {
  EXPECT_EQ(tk::sources::source_report("1.2.3", "claude-code", "invalid-utf8", "/h/.claude/projects/a.jsonl"),
            "Threadkeep 1.2.3 could not read a source\nagent: claude-code (Claude Code)\nkind: invalid-utf8\n"
            "path: /h/.claude/projects/a.jsonl\n");
  // A file name cannot add lines of its own.
  const auto report = tk::sources::source_report("1", "codex", "parse-error", "/h/a\nkind: fake\r\x1b[2J.jsonl");
  // The report is optional, and the next lines look inside it.
  ASSERT_TRUE(report.has_value());
  // The title, agent, kind and path lines end with one newline each. A fifth would mean that the
  // newline in the file name got through.
  EXPECT_EQ(std::count(report->begin(), report->end(), '\n'), 4);
  // Each control character becomes one U+FFFD, three bytes in UTF-8: one for the newline, then two
  // in a row for the carriage return and the escape. The "[2J" after the escape is printable and
  // stays.
  EXPECT_NE(report->find("path: /h/a\xEF\xBF\xBDkind: fake\xEF\xBF\xBD\xEF\xBF\xBD[2J.jsonl\n"), std::string::npos);
  // Long paths are cut.
  EXPECT_LT(tk::sources::source_report("1", "codex", "refused", std::string(100'000, 'a'))->size(), 4300u);
  // The agent must be a registry id, so "claude" is refused here although the search box takes it
  // as a spelling. An unknown or empty kind gives no report either.
  for (const auto& [agent, kind] : std::vector<std::pair<std::string, std::string>>{
           {"claude", "refused"}, {"", "refused"}, {"codex", "anything"}, {"codex", ""}}) {
    EXPECT_FALSE(tk::sources::source_report("1", agent, kind, "/p").has_value()) << agent << " " << kind;
  }
}

}  // namespace
