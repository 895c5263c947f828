// A Gemini session of an older chat folder (named after the hash of the
// project's folder) takes the directory the page matched to it, in the
// cached row and in the rows insights group by; a session that has a
// directory, or is no Gemini session, keeps its own.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cache/database.hpp"
#include "cache/matched_projects.hpp"
#include "cache/snapshot.hpp"
#include "scan/index_sources.hpp"
#include "sources/log_files.hpp"
#include "support/home_fixture.hpp"
#include "util/sqlite.hpp"

namespace {

using nlohmann::json;

// A file that cannot be opened gives an empty string rather than a failure here, so a wrong
// fixture path shows up only in the later assertions.
std::string fixture(const std::string& relative) {
  std::ifstream in(std::string(TK_PARSER_FIXTURES) + "/" + relative, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// These are 64 hex digits, the length of a SHA-256 digest written as text.
constexpr const char* kHash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class MatchedProjects : public ::testing::Test {
 protected:
  // Indexes every log file the lister finds. A failed ASSERT leaves only this helper, not the test
  // that called it, so tests still check the snapshot they load afterwards.
  void scan() {
    std::vector<tk::SourceToIndex> sources;
    for (const tk::LogFile& file : tk::list_log_files_blocking()) sources.push_back({file.path, file.agent, file.stamp});
    auto outcomes = tk::scan::index_sources_blocking(sources, false);
    ASSERT_TRUE(outcomes.ok()) << outcomes.error();
  }

  // Returns the agent's first row, which is enough while a test writes one session per agent. The
  // pointer points into `rows`, so that vector must outlive it; null means the agent has no row.
  const tk::SessionSummaryRow* row_of(const std::vector<tk::SessionSummaryRow>& rows, const std::string& agent) {
    for (const auto& row : rows) {
      if (row.agent == agent) return &row;
    }
    return nullptr;
  }

  // Reads the activity table directly, because the snapshot's summaries would not show whether the
  // project was also changed there.
  std::vector<std::string> activity_projects() {
    auto db = tk::open_db();
    EXPECT_TRUE(db.ok());
    std::vector<std::string> out;
    auto statement = db->prepare("SELECT DISTINCT project FROM activity ORDER BY project");
    while (statement->step() == tk::sqlite::Step::row) out.emplace_back(*statement->text_if(0));
    return out;
  }

  // GoogleTest builds a new fixture object for each test, so every test gets its own home.
  tk::testing::TempHome home;
};

TEST_F(MatchedProjects, AHashedGeminiFolderTakesTheMatchedDirectoryOnce) {
  home.write(std::string(".gemini/tmp/") + kHash + "/chats/session-doc.json", fixture("gemini/session-doc.json"));
  home.write(".claude/projects/-work-atlas/s.jsonl", fixture("claude-code/session.jsonl"));
  scan();
  auto before = tk::load_cache_snapshot_blocking();
  ASSERT_TRUE(before.ok());
  // Both pointers refer to rows inside `before`, which must stay alive and unchanged because they
  // are used down to the end of the test.
  const auto* gemini = row_of(before->summaries, "gemini");
  const auto* claude = row_of(before->summaries, "claude-code");
  ASSERT_NE(gemini, nullptr);
  ASSERT_NE(claude, nullptr);
  // The starting state matters: the project is still the hash and the directory is empty, which is
  // what lets the match apply.
  ASSERT_EQ(gemini->project, kHash);
  ASSERT_EQ(gemini->cwd, "");

  // Two matches go in, but the Claude session already has a directory, so only the Gemini row
  // changes and the count is 1.
  auto stored = tk::store_matched_projects_blocking(
      {{gemini->id, "atlas", "/work/atlas"}, {claude->id, "elsewhere", "/elsewhere"}});
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_EQ(*stored, 1);
  auto after = tk::load_cache_snapshot_blocking();
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(row_of(after->summaries, "gemini")->project, "atlas");
  EXPECT_EQ(row_of(after->summaries, "gemini")->cwd, "/work/atlas");
  EXPECT_EQ(row_of(after->summaries, "claude-code")->project, claude->project);
  const auto projects = activity_projects();
  EXPECT_NE(std::ranges::find(projects, "atlas"), projects.end());
  EXPECT_EQ(std::ranges::find(projects, kHash), projects.end());

  // A row with its directory keeps it.
  auto again = tk::store_matched_projects_blocking({{gemini->id, "other", "/other"}});
  // The same session is matched again, but its directory is now /work/atlas, so the second match
  // changes no row and the count is 0.
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, 0);
}

}  // namespace
