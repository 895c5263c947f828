// Watching what discovery walks: the gathered change set, listing only the
// parts that changed, and the watcher itself on a real home (GLib file
// monitors over inotify), including the fall-back to polling when watches
// run out.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <string_view>
#include <string>
#include <vector>

#include <glib.h>

#include "shell/runtime/worker_pool.hpp"
#include "sources/discovery.hpp"
#include "sources/log_files.hpp"
#include "support/home_fixture.hpp"
#include "watch/change_set.hpp"
#include "watch/source_watcher.hpp"
#include "watch/tree.hpp"

namespace {

using tk::testing::TempHome;
using tk::watch::ChangeSet;
using tk::watch::SourceWatcher;
using tk::watch::WatcherOptions;
using namespace std::chrono_literals;

TEST(ChangeSet, KeepsEachScopeOnceAndFoldsWhatLiesBelowAFolder) {
  struct Case {
    std::vector<std::string> added;
    std::vector<std::string> taken;
  };
  const std::vector<Case> cases = {
      {{"/h/a/x.jsonl", "/h/a/x.jsonl"}, {"/h/a/x.jsonl"}},
      {{"/h/a/x.jsonl", "/h/a", "/h/a/b/y.jsonl"}, {"/h/a"}},
      // A sibling whose name continues the folder's is not below it.
      {{"/h/a", "/h/a-b/x.jsonl", "/h/ab"}, {"/h/a", "/h/a-b/x.jsonl", "/h/ab"}},
      {{"/h/a/", "/h/a/x.jsonl"}, {"/h/a"}},
      {{"opencode://", "copilot://", "opencode://"}, {"copilot://", "opencode://"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    ChangeSet set;
    set.add_all(c.added);
    EXPECT_EQ(set.take(), c.taken);
    EXPECT_TRUE(set.empty());
  }
}

std::vector<std::string> paths_within(const std::vector<std::string>& scopes) {
  std::vector<std::string> paths;
  for (const tk::LogFile& log : tk::list_log_files_within_blocking(scopes)) paths.push_back(log.path);
  return paths;
}

TEST(ListWithin, ListsOnlyTheChangedPartsByDiscoverysOwnRules) {
  TempHome home;
  const std::string a = home.write(".claude/projects/p1/a.jsonl", "{}\n");
  const std::string b = home.write(".claude/projects/p10/b.jsonl", "{}\n");
  home.write(".claude/projects/p1/a/subagents/s.jsonl", "{}\n");
  const std::string dsh_old = home.write(".dsh/sessions/s1/session.v1.jsonl", "{}\n");
  const std::string dsh_new = home.write(".dsh/sessions/s1/session.v2.jsonl", "{}\n");
  const std::string gemini = home.write(".gemini/tmp/h/chats/session-1.json", "{}");
  struct Case {
    std::vector<std::string> scopes;
    std::vector<std::string> listed;
  };
  const std::vector<Case> cases = {
      {{a}, {a}},
      {{home.at(".claude/projects/p1")}, {a}},  // not p10, not the subagent
      {{home.at(".claude/projects")}, {a, b}},
      {{home.at(".claude/projects/p1/gone.jsonl")}, {}},
      {{dsh_old}, {}},  // one version per session folder: the folder decides
      {{home.at(".dsh/sessions/s1")}, {dsh_new}},
      // Below .gemini/tmp is Gemini CLI's, never Antigravity's.
      {{home.at(".gemini")}, {gemini}},
      {{"opencode://"}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(paths_within(c.scopes), c.listed) << (c.scopes.empty() ? "" : c.scopes[0]);
}

TEST(ListWithin, TaskFoldersAndDocumentsByTheirOwnRules) {
  TempHome home;
  const std::string tasks = ".config/Code/User/globalStorage/saoudrizwan.claude-dev/tasks";
  const std::string legacy = home.write(tasks + "/1760000000000/api_conversation_history.json", "[]");
  // Migrated: the newer store's copy is the one listed, whichever part changed.
  home.write(tasks + "/1760000100000/api_conversation_history.json", "[]");
  const std::string migrated = home.write(".cline/data/sessions/1760000100000/1760000100000.messages.json", "{}");
  const std::string roo =
      home.write(".config/VSCodium/User/globalStorage/rooveterinaryinc.roo-cline/tasks/01/api_conversation_history.json", "[]");
  const std::string cont = home.write(".continue/sessions/c1.json", "{}");
  home.write(".continue/sessions/sessions.json", "[]");
  const std::string amp = home.write(".local/share/amp/threads/T-1.json", "{}");
  const std::string pi = home.write(".pi/agent/sessions/--w--/s.jsonl", "{}\n");
  struct Case {
    std::vector<std::string> scopes;
    std::vector<std::string> listed;
  };
  const std::vector<Case> cases = {
      {{home.at(tasks + "/1760000000000")}, {legacy}},
      {{home.at(tasks + "/1760000100000")}, {}},
      {{home.at(".cline/data/sessions/1760000100000")}, {migrated}},
      {{home.at(".config")}, {legacy, roo}},
      {{home.at(".continue/sessions")}, {cont}},
      {{amp}, {amp}},
      {{home.at(".local/share")}, {amp}},
      {{home.at(".pi")}, {pi}},
  };
  for (const Case& c : cases) EXPECT_EQ(paths_within(c.scopes), c.listed) << c.scopes[0];

  // Every folder those agents are listed from is watched.
  tk::testing::ScopedEnv at_home("HOME", home.path());
  std::set<std::string> watched;
  for (const tk::sources::AgentRoot& root : tk::sources::watched_locations().trees) watched.insert(root.path);
  for (const char* folder : {".config/Code/User/globalStorage/saoudrizwan.claude-dev/tasks",
                             ".config/VSCodium/User/globalStorage/rooveterinaryinc.roo-cline/tasks", ".cline/data/sessions",
                             ".continue/sessions", ".local/share/amp/threads", ".pi/agent/sessions"}) {
    EXPECT_TRUE(watched.contains(home.at(folder))) << folder;
  }
}

// Runs the default main context until `done` or the deadline.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

void append(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::app);
  out << text;
}

class WatchedHome : public ::testing::Test {
 protected:
  void start(WatcherOptions options = {50ms, 30'000ms, 0}) {
    watcher_ = std::make_unique<SourceWatcher>(
        [this](std::function<void()> work, std::function<void()> done) {
          pool_.submit(std::move(work), std::move(done), [](std::string) {});
        },
        [this](std::vector<std::string> scopes) {
          for (std::string& scope : scopes) seen_.insert(std::move(scope));
        },
        options, [this](bool polling) { polling_reports_.push_back(polling); });
    watcher_->start();
    ASSERT_TRUE(pump_until([&] { return watcher_->settled(); }));
    // Events of the set-up itself are not what a test looks for.
    pump_until([] { return false; }, 150ms);
    seen_.clear();
  }
  bool sees(const std::string& scope, std::chrono::milliseconds limit = 10s) {
    return pump_until([&] { return seen_.contains(scope); }, limit);
  }
  // Nothing is handed on over a few polls (of 200 ms), once what was under
  // way at the start has settled.
  bool quiet_over_polls() {
    pump_until([] { return false; }, 600ms);
    seen_.clear();
    pump_until([] { return false; }, 600ms);
    return seen_.empty();
  }

  TempHome home_;
  tk::shell::WorkerPool pool_{2};
  std::unique_ptr<SourceWatcher> watcher_;
  std::set<std::string> seen_;
  std::vector<bool> polling_reports_;
};

TEST_F(WatchedHome, HandsOnGrownNewAndDeletedFilesAndFolders) {
  const std::string log = home_.write(".claude/projects/p/a.jsonl", "{}\n");
  home_.mkdir(".codex/sessions/2026");
  const std::string db = home_.write(".local/share/opencode/opencode.db", "");
  start();
  EXPECT_EQ(watcher_->monitor_count(), 6U);  // home, two roots, p, 2026, the database folder

  append(log, "{\"more\":1}\n");
  EXPECT_TRUE(sees(log));

  // A folder made while running is watched at once, its files included.
  const std::string day = home_.mkdir(".codex/sessions/2026/03");
  const std::string rollout = home_.write(".codex/sessions/2026/03/rollout-x.jsonl", "{}\n");
  EXPECT_TRUE(sees(day));
  seen_.clear();
  append(rollout, "{}\n");
  EXPECT_TRUE(sees(rollout));

  ASSERT_EQ(::unlink(log.c_str()), 0);
  EXPECT_TRUE(sees(log));

  append(db + "-wal", "x");
  EXPECT_TRUE(sees("opencode://"));

  // Files no agent writes are not handed on.
  seen_.clear();
  home_.write(".claude/projects/p/notes.txt", "x");
  pump_until([] { return false; }, 300ms);
  EXPECT_TRUE(seen_.empty());
}

TEST_F(WatchedHome, ARootThatAppearsLaterIsListedAndWatched) {
  home_.mkdir(".claude/projects");
  start();
  const std::string root = home_.mkdir(".kimi-code/sessions");
  EXPECT_TRUE(sees(root));
  // A folder made before the new root's monitors are attached is found by
  // the next poll, not at once: write into it only once they are.
  ASSERT_TRUE(pump_until([&] { return watcher_->settled(); }));
  seen_.clear();
  const std::string wire = home_.write(".kimi-code/sessions/h/s/main/wire.jsonl", "{}\n");
  EXPECT_TRUE(sees(home_.at(".kimi-code/sessions/h")));
  ASSERT_TRUE(pump_until([&] { return watcher_->settled(); }));
  seen_.clear();
  append(wire, "{}\n");
  EXPECT_TRUE(sees(wire));
}

int fallback_messages = 0;

void count_fallback(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
  if (std::string_view(message).find("instead") != std::string_view::npos) ++fallback_messages;
}

TEST_F(WatchedHome, PollsTheRootsItHasNoWatchesForAndSaysSoOnce) {
  home_.write(".claude/projects/p/a.jsonl", "{}\n");
  home_.write(".codex/sessions/2026/01/rollout-a.jsonl", "{}\n");
  home_.write(".kimi-code/sessions/h/s/main/wire.jsonl", "{}\n");
  const GLogFunc previous = g_log_set_default_handler(count_fallback, nullptr);
  // Room for the home and one root folder only.
  start({50ms, 200ms, 2});
  EXPECT_EQ(watcher_->monitor_count(), 2U);
  EXPECT_GE(watcher_->polled_count(), 1U);
  seen_.clear();
  // The polled root is handed on whole, and only when something in it changed.
  EXPECT_TRUE(quiet_over_polls());
  home_.write(".codex/sessions/2026/01/rollout-b.jsonl", "{}\n");
  EXPECT_TRUE(sees(home_.at(".codex/sessions"), 3s));
  g_log_set_default_handler(previous, nullptr);
  EXPECT_EQ(fallback_messages, 1);  // three roots without watches, one line in the log
  EXPECT_EQ(polling_reports_, std::vector<bool>{true});  // and one word to the page
}

TEST_F(WatchedHome, WatchesOnlyTheLevelsWhereLogsAreWrittenAndPollsTheRest) {
  // Claude Code writes "projects/<project>/<session>.jsonl"; the folders below
  // a project are its sessions' side files and sub-agents.
  const std::string log = home_.write(".claude/projects/p/a.jsonl", "{}\n");
  for (const char* deep : {".claude/projects/p/a/subagents", ".claude/projects/p/a/tool-results", ".claude/projects/q/b/c/d"}) {
    home_.mkdir(deep);
  }
  start({50ms, 200ms, 0});
  EXPECT_EQ(watcher_->monitor_count(), 4U);  // home, the root, p and q
  EXPECT_EQ(watcher_->polled_count(), 0U);
  EXPECT_TRUE(polling_reports_.empty());

  append(log, "{}\n");
  EXPECT_TRUE(sees(log));
  // Nothing changes below the watched levels: the polls hand nothing on.
  EXPECT_TRUE(quiet_over_polls());
  // What does change there is found by the next poll, and handed on as the
  // project folder holding it, not the whole root.
  home_.write(".claude/projects/p/a/subagents/agent-1.jsonl", "{}\n");
  EXPECT_TRUE(sees(home_.at(".claude/projects/p"), 5s));
  EXPECT_FALSE(seen_.contains(home_.at(".claude/projects")));
  EXPECT_FALSE(seen_.contains(home_.at(".claude/projects/q")));

  // A new project folder is watched; a new folder inside a session is not.
  const std::string fresh = home_.mkdir(".claude/projects/r");
  EXPECT_TRUE(sees(fresh));
  home_.mkdir(".claude/projects/r/s/subagents");
  ASSERT_TRUE(pump_until([&] { return watcher_->settled() && watcher_->monitor_count() == 5U; }));
  pump_until([] { return false; }, 300ms);
  EXPECT_EQ(watcher_->monitor_count(), 5U);
}

TEST_F(WatchedHome, ManyEmptyFoldersTakeNoMoreThanTheBudget) {
  for (int i = 0; i < 400; ++i) home_.mkdir(".claude/projects/p" + std::to_string(i));
  const std::string log = home_.write(".claude/projects/p399/a.jsonl", "{}\n");
  start({50ms, 200ms, 50});
  EXPECT_LE(watcher_->monitor_count(), 50U);
  EXPECT_EQ(watcher_->polled_count(), 1U);
  EXPECT_EQ(polling_reports_, std::vector<bool>{true});
  // A session in a folder left without a watch is found by polling.
  seen_.clear();
  append(log, "{}\n");
  EXPECT_TRUE(sees(home_.at(".claude/projects"), 5s));
}

TEST(WatchBudget, IsAQuarterOfTheUsersInotifyWatches) {
  std::ifstream limit("/proc/sys/fs/inotify/max_user_watches");
  std::size_t watches = 0;
  ASSERT_TRUE(limit >> watches);
  EXPECT_EQ(tk::watch::system_watch_budget(), std::max<std::size_t>(1, watches / 4));
}

TEST(WatchDepths, EveryWatchedRootKnowsTheLevelOfItsLogs) {
  TempHome home;
  for (const char* root : {".claude/projects", ".codex/sessions", ".cursor/projects", ".gemini/tmp", ".kimi-code/sessions",
                           ".kimi/sessions", ".openclaw/agents", ".openclaw-work/agents", ".pi/agent/sessions", ".qwen/projects",
                           ".factory/sessions", ".dsh/sessions", ".copilot/session-state", ".hermes/sessions",
                           ".continue/sessions", ".local/share/amp/threads", ".cline/data/sessions", ".workbuddy/projects",
                           ".codebuddy/projects"}) {
    home.mkdir(root);
  }
  tk::testing::ScopedEnv at_home("HOME", home.path());
  const auto trees = tk::sources::watched_locations().trees;
  EXPECT_GE(trees.size(), 19U);
  for (const tk::sources::AgentRoot& root : trees) {
    EXPECT_NE(root.log_depth, tk::sources::kAnyDepth) << root.agent << " " << root.path;
  }
}

}  // namespace
