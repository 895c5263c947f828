// Aider histories of very many runs (a cloned repository's, or a generated
// one): the newest runs are sources of their own, the older ones one folded
// source whose stamp stays put while runs are appended, every message still
// read once.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "sources/aider_history.hpp"
#include "sources/log_files.hpp"
#include "support/home_fixture.hpp"

namespace {

using tk::sources::aider_folded_runs;
using tk::sources::kAiderSourcesPerFile;
using tk::testing::TempHome;

std::string run_text(int n) {
  return "# aider chat started at 2026-01-01 10:00:00\n\n#### question " + std::to_string(n) + "\n\nanswer " +
         std::to_string(n) + "\n\n";
}

std::string history_of(int runs) {
  std::string text;
  for (int n = 0; n < runs; ++n) text += run_text(n);
  return text;
}

std::vector<tk::LogFile> aider_sources() {
  std::vector<tk::LogFile> out;
  for (tk::LogFile& log : tk::list_log_files_blocking()) {
    if (log.agent == "aider") out.push_back(std::move(log));
  }
  return out;
}

std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

TEST(SourcesAiderRuns, FoldingGrowsInStepsAndKeepsAFileToItsShare) {
  struct Case {
    std::size_t runs;
    std::size_t folded;
  };
  for (const Case& c : std::vector<Case>{{0, 0}, {1, 0}, {200, 0}, {201, 100}, {299, 100}, {300, 200}, {1000, 900},
                                         {100'000, 99'900}, {300'000, 299'900}}) {
    EXPECT_EQ(aider_folded_runs(c.runs), c.folded) << c.runs;
  }
  for (std::size_t runs = 1; runs <= 3000; ++runs) {
    const std::size_t folded = aider_folded_runs(runs);
    const std::size_t sources = runs - folded + (folded > 0 ? 1 : 0);
    ASSERT_LE(sources, kAiderSourcesPerFile) << runs;
    // One run more moves the fold only now and then, never back.
    const std::size_t step = aider_folded_runs(runs + 1) - folded;
    ASSERT_TRUE(step == 0 || step == 100) << runs;
  }
}

TEST(SourcesAiderRuns, AThousandRunsListAFoldAndTheNewestRunsWithEveryMessageReadOnce) {
  TempHome home;
  const std::string file = home.write("work/app/.aider.chat.history.md", history_of(1000));
  const auto logs = aider_sources();
  ASSERT_EQ(logs.size(), 101U);  // the older 900 runs folded, the newest 100 on their own
  const std::string end = std::to_string(history_of(900).size());
  EXPECT_EQ(logs[0].path, "aider://0-" + end + "/" + file);
  EXPECT_EQ(logs[0].stamp, "v:" + end);
  EXPECT_EQ(logs[1].path, "aider://" + end + "/" + file);

  std::string everything;
  for (const tk::LogFile& log : logs) {
    const auto read = tk::read_log_file_blocking(log.path);
    ASSERT_TRUE(read.ok()) << log.path << ": " << read.error();
    everything += read.value();
  }
  EXPECT_EQ(everything, history_of(1000));
  const auto folded = tk::read_log_file_blocking(logs[0].path);
  EXPECT_EQ(count_of(folded.value(), "# aider chat started at"), 900U);

  // A new run leaves the folded source and its stamp as they were.
  home.write("work/app/.aider.chat.history.md", history_of(1000) + run_text(1000));
  const auto grown = aider_sources();
  ASSERT_EQ(grown.size(), 102U);
  EXPECT_EQ(grown[0].path, logs[0].path);
  EXPECT_EQ(grown[0].stamp, logs[0].stamp);
}

TEST(SourcesAiderRuns, AHundredThousandRunsAddNoMoreThanTheirShare) {
  TempHome home;
  home.write("work/app/.aider.chat.history.md", history_of(100'000));
  home.write("work/lib/.aider.chat.history.md", history_of(3));
  const auto logs = aider_sources();
  EXPECT_EQ(logs.size(), 1U + 100U + 3U);  // the fold, its newest 100 runs, the small file's 3
}

TEST(SourcesAiderRuns, FoldedRangesThatNoLongerFitTheFileAreRefused) {
  TempHome home;
  const std::string text = history_of(3);
  const std::string file = home.write("work/app/.aider.chat.history.md", text);
  const std::string second = std::to_string(run_text(0).size());
  struct Case {
    std::string range;
    std::string error_part;
  };
  const std::vector<Case> cases = {
      {"0-5", "the run is gone"},                                   // ends inside a run
      {"0-" + std::to_string(text.size()), "the run is gone"},      // ends at the end, not at a run
      {"0-99999", "the run is gone"},
      {"3-" + second, "the run is gone"},                           // starts inside a run
      {second + "-" + second, "invalid Aider source"},
      {"0-", "invalid Aider source"},
      {"-5", "invalid Aider source"},
      {"0-5-9", "invalid Aider source"},
  };
  for (const Case& c : cases) {
    const auto read = tk::read_log_file_blocking("aider://" + c.range + "/" + file);
    ASSERT_FALSE(read.ok()) << c.range;
    EXPECT_NE(read.error().find(c.error_part), std::string::npos) << c.range << ": " << read.error();
  }
  const auto two = tk::read_log_file_blocking("aider://0-" + std::to_string(2 * run_text(0).size()) + "/" + file);
  ASSERT_TRUE(two.ok()) << two.error();
  EXPECT_EQ(two.value(), run_text(0) + run_text(1));
}

TEST(SourcesAiderRuns, ATextBeforeAnyHeaderIsARunOfItsOwn) {
  TempHome home;
  const std::string prompts = "#### fix the parser\n\nDone.\n\n#### and the tests\n\nAdded.\n";
  struct Case {
    std::string text;
    std::vector<std::string> runs;  // each listed run's text, in order
  };
  const std::vector<Case> cases = {
      {prompts, {prompts}},
      {prompts + run_text(1), {prompts, run_text(1)}},
      {"\n \n" + run_text(1), {run_text(1)}},  // only blank lines before the header
  };
  for (const Case& c : cases) {
    const std::string file = home.write("work/app/.aider.chat.history.md", c.text);
    const std::vector<tk::LogFile> logs = aider_sources();
    ASSERT_EQ(logs.size(), c.runs.size()) << c.text;
    for (std::size_t i = 0; i < logs.size(); ++i) {
      const auto read = tk::read_log_file_blocking(logs[i].path);
      ASSERT_TRUE(read.ok()) << read.error();
      EXPECT_EQ(read.value(), c.runs[i]);
    }
    // A file without a header has no time but the file's, so its stamp is
    // the file's.
    EXPECT_EQ(logs[0].stamp.starts_with("f:"), c.runs.size() == 1 && c.text == prompts) << logs[0].stamp;
  }
}

}  // namespace
