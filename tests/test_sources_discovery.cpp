// Discovery over real directory trees in a temporary home: the root table,
// variant roots, pruned directories, links, the per-agent file rules, the
// DeepSeek Harness and Gemini CLI rules, stamps and the final order.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include "sources/discovery.hpp"
#include "sources/log_files.hpp"
#include "sources/subagents.hpp"
#include "sources/walk.hpp"
#include "support/home_fixture.hpp"

namespace {

using tk::testing::ScopedEnv;
using tk::testing::TempHome;

// (agent, path below the home) of every file source listed.
std::set<std::pair<std::string, std::string>> listed_files(const TempHome& home) {
  std::set<std::pair<std::string, std::string>> out;
  for (const tk::LogFile& log : tk::list_log_files_blocking()) {
    if (log.path.starts_with(home.path() + "/")) out.emplace(log.agent, log.path.substr(home.path().size() + 1));
  }
  return out;
}

TEST(SourcesDiscovery, PerAgentFileRules) {
  TempHome home;
  struct Case {
    const char* file;
    const char* agent;  // nullptr: not listed
  };
  const Case cases[] = {
      {".claude/projects/p/a.jsonl", "claude-code"},
      {".claude/projects/p/subagents/a.jsonl", "claude-code"},  // a sub-agent whose parent p.jsonl is gone
      {".claude/projects/p/c.JSONL", nullptr},
      {".claude/projects/p/.jsonl", nullptr},  // a name that begins with its only dot has no extension
      {".claude/projects/p/a.jsonl.bak", nullptr},
      {".claude/projects/p/..jsonl", "claude-code"},
      {".codex/sessions/2025/01/rollout-2025-01-01.jsonl", "codex"},
      {".codex/sessions/2025/01/notes.jsonl", nullptr},
      {".codex/sessions/rollout-dir/notes.jsonl", "codex"},  // the rule reads the whole path text
      {".cursor/projects/p/agent-transcripts/t.jsonl", "cursor"},
      {".cursor/projects/p/other/t.jsonl", nullptr},
      // Sub-agents of t.jsonl: beside it in t/, or beside it in its folder.
      {".cursor/projects/p/agent-transcripts/t/subagents/c.jsonl", nullptr},
      {".cursor/projects/p/agent-transcripts/subagents/d.jsonl", nullptr},
      {".cursor/projects/q/agent-transcripts/u/subagents/e.jsonl", "cursor"},  // its parent is gone
      {".gemini/antigravity/x.jsonl", "antigravity"},
      {".gemini/antigravity/chats/x.jsonl", nullptr},
      {".gemini/antigravity/chatsx/x.jsonl", "antigravity"},
      {".gemini/tmp/h/x.jsonl", nullptr},
      {".gemini/tmp/h/chats/session-1.json", "gemini"},
      {".gemini/tmp/h/CHATS/session-2.jsonl", "gemini"},
      {".gemini/tmp/h/session-3.json", nullptr},
      {".gemini/tmp/h/chats/other-4.json", nullptr},
      {".gemini/tmp/h/chats/session-5.txt", nullptr},
      {".workbuddy/projects/p/w.jsonl", "workbuddy"},
      {".openclaw/agents/a/sessions/s.jsonl", "openclaw"},
      {".openclaw/agents/a/notes/s.jsonl", nullptr},
      {".codebuddy/projects/p/c.jsonl", "codebuddy"},
      {".kimi-code/sessions/s1/main/wire.jsonl", "kimi"},
      {".kimi-code/sessions/s1/side/wire.jsonl", nullptr},
      {".kimi-code/sessions/s1/main/other.jsonl", nullptr},
      // The older layout: <hash>/<session>/wire.jsonl, nothing deeper or shallower.
      {".kimi/sessions/h1/s1/wire.jsonl", "kimi"},
      {".kimi/sessions/h1/wire.jsonl", nullptr},
      {".kimi/sessions/h1/s1/extra/wire.jsonl", nullptr},
      {".kimi/sessions/h1/s1/context.jsonl", nullptr},
      {".kimi/other/h1/s1/wire.jsonl", nullptr},
      {".other/projects/p/a.jsonl", nullptr},
  };
  std::set<std::pair<std::string, std::string>> expected;
  for (const Case& c : cases) {
    home.write(c.file, "{}\n");
    if (c.agent != nullptr) expected.emplace(c.agent, c.file);
  }
  EXPECT_EQ(listed_files(home), expected);
}

TEST(SourcesDiscovery, TaskFoldersLogsAndDocumentsOfTheFileBasedAgents) {
  TempHome home;
  struct Case {
    const char* file;
    const char* agent;  // nullptr: not listed
  };
  const std::string cline = ".config/Code/User/globalStorage/saoudrizwan.claude-dev/tasks/";
  const std::string roo = ".config/Cursor/User/globalStorage/rooveterinaryinc.roo-cline/tasks/";
  const std::string cases_text[][2] = {
      {cline + "1760000000000/api_conversation_history.json", "cline"},
      {cline + "1760000000000/ui_messages.json", ""},
      {cline + "1760000000000/task_metadata.json", ""},
      {cline + "api_conversation_history.json", ""},  // no task folder
      {cline + "1760000000000/deeper/api_conversation_history.json", ""},
      {".config/Code - Insiders/User/globalStorage/saoudrizwan.claude-dev/tasks/1/api_conversation_history.json", "cline"},
      {".config/VSCodium/User/globalStorage/saoudrizwan.claude-dev/tasks/2/api_conversation_history.json", "cline"},
      {".config/Windsurf/User/globalStorage/saoudrizwan.claude-dev/tasks/3/api_conversation_history.json", ""},
      // Migrated into the newer store under the same id: listed once, from there.
      {cline + "1760000100000/api_conversation_history.json", ""},
      {".cline/data/sessions/1760000100000/1760000100000.messages.json", "cline"},
      {".cline/data/sessions/1760000100000/1760000100000.json", ""},
      {".cline/data/sessions/1760000100000/sub-1.messages.json", ""},  // a sub-agent's file
      {".cline/data/sessions/x.messages.json", ""},
      {roo + "0198a0b1-c2d3/api_conversation_history.json", "roo-code"},
      {roo + "0198a0b1-c2d3/history_item.json", ""},
      {".pi/agent/sessions/--home-u-app--/2026-05-01T09-00-00-000Z_abc.jsonl", "pi"},
      {".pi/agent/other.jsonl", ""},
      {".qwen/projects/-home-u-app/chats/5b2f.jsonl", "qwen"},
      {".qwen/projects/-home-u-app/chats/archive/5b2e.jsonl", "qwen"},
      {".qwen/projects/-home-u-app/chats/5b2f.title.json", ""},
      {".qwen/projects/-home-u-app/logs.jsonl", ""},
      {".factory/sessions/-home-u-app/9a1d.jsonl", "droid"},
      {".factory/sessions/-home-u-app/9a1d.settings.json", ""},
      {".continue/sessions/3c1a.json", "continue"},
      {".continue/sessions/sessions.json", ""},  // the index
      {".continue/sessions/old/3c1b.json", ""},
      {".local/share/amp/threads/T-7d0c.json", "amp"},
      {".local/share/amp/threads/draft.json", ""},
      {".local/share/amp/history.jsonl", ""},
  };
  std::set<std::pair<std::string, std::string>> expected;
  for (const auto& [file, agent] : cases_text) {
    home.write(file, "[]\n");
    if (!agent.empty()) expected.emplace(agent, file);
  }
  EXPECT_EQ(listed_files(home), expected);
}

TEST(SourcesDiscovery, CopilotEventLogsBelowTheSessionState) {
  TempHome home;
  struct Case {
    const char* file;
    bool listed;
  };
  const Case cases[] = {
      {".copilot/session-state/aaaa-1111/events.jsonl", true},
      {".copilot/session-state/bbbb-2222.jsonl", true},
      {".copilot/session-state/cccc/other.jsonl", false},    // only events.jsonl inside a session folder
      {".copilot/session-state/dddd/deep/events.jsonl", false},
      {".copilot/session-state/eeee/events.json", false},
      {".copilot/session-state/ffff.JSONL", false},
      {".copilot/session-state/.jsonl", false},
      {".copilot/session-state/gggg.jsonl.bak", false},
      {".copilot/session-state/node_modules/events.jsonl", false},
      {".copilot/history.jsonl", false},                    // outside the session state
      {".copilot-2/session-state/hhhh.jsonl", false},       // Copilot CLI has no variant folders
      // A session with both forms is listed once, from its folder.
      {".copilot/session-state/both/events.jsonl", true},
      {".copilot/session-state/both.jsonl", false},
  };
  std::set<std::pair<std::string, std::string>> expected;
  for (const Case& c : cases) {
    home.write(c.file, "{}\n");
    if (c.listed) expected.emplace("copilot", c.file);
  }
  home.write("elsewhere/events.jsonl", "{}\n");
  home.link(".copilot/session-state/linked", home.at("elsewhere"));
  home.link(".copilot/session-state/linked.jsonl", home.at("elsewhere/events.jsonl"));
  EXPECT_EQ(listed_files(home), expected);

  std::map<std::string, std::string> ids;
  for (const auto& found : tk::sources::list_copilot_event_logs(home.path())) {
    ids[found.session_id] = found.log.path.substr(home.path().size() + 1);
    EXPECT_EQ(found.log.stamp, tk::sources::file_log("copilot", found.log.path).stamp);
    EXPECT_FALSE(found.log.witness.has_value());
  }
  const std::map<std::string, std::string> expected_ids = {
      {"aaaa-1111", ".copilot/session-state/aaaa-1111/events.jsonl"},
      {"bbbb-2222", ".copilot/session-state/bbbb-2222.jsonl"},
      {"both", ".copilot/session-state/both/events.jsonl"},
  };
  EXPECT_EQ(ids, expected_ids);

  // A linked session-state folder is walked like any linked root.
  TempHome other;
  other.write("real-state/s1/events.jsonl", "{}\n");
  other.mkdir(".copilot");
  other.link(".copilot/session-state", other.at("real-state"));
  const std::set<std::pair<std::string, std::string>> linked_root = {
      {"copilot", ".copilot/session-state/s1/events.jsonl"}};
  EXPECT_EQ(listed_files(other), linked_root);
}

TEST(SourcesDiscovery, AntigravityListsOneTranscriptPerConversationFolder) {
  TempHome home;
  const std::string brain = ".gemini/antigravity/brain/";
  const std::string logs = "/.system_generated/logs/";
  struct Case {
    std::string file;
    bool listed;
  };
  const Case cases[] = {
      // Only the short transcript: it is the conversation.
      {brain + "c1" + logs + "transcript.jsonl", true},
      // Both: the fuller one only.
      {brain + "c2" + logs + "transcript.jsonl", false},
      {brain + "c2" + logs + "transcript_full.jsonl", true},
      // Only the fuller one.
      {brain + "c3" + logs + "transcript_full.jsonl", true},
      // The pair outside a conversation's logs folder keeps the plain rule.
      {".gemini/antigravity/other/logs/transcript.jsonl", true},
      {".gemini/antigravity/other/logs/transcript_full.jsonl", true},
      {brain + "c4/logs/transcript.jsonl", true},
      {brain + "c4/logs/transcript_full.jsonl", true},
  };
  std::set<std::pair<std::string, std::string>> expected;
  for (const Case& c : cases) {
    home.write(c.file, "{}\n");
    if (c.listed) expected.emplace("antigravity", c.file);
  }
  // A linked "fuller" transcript is not listed, so it does not hide the real one.
  home.write("elsewhere/full.jsonl", "{}\n");
  home.write(brain + "c5" + logs + "transcript.jsonl", "{}\n");
  home.link(brain + "c5" + logs + "transcript_full.jsonl", home.at("elsewhere/full.jsonl"));
  expected.emplace("antigravity", brain + "c5" + logs + "transcript.jsonl");
  // A folder of that name is no transcript either.
  home.write(brain + "c6" + logs + "transcript.jsonl", "{}\n");
  home.mkdir(brain + "c6" + logs + "transcript_full.jsonl");
  expected.emplace("antigravity", brain + "c6" + logs + "transcript.jsonl");
  EXPECT_EQ(listed_files(home), expected);
}

TEST(SourcesDiscovery, SkippedDirectoriesArePrunedCaseSensitively) {
  TempHome home;
  for (const char* dir : {"node_modules", ".git", "dist", "build", "target", "p/node_modules/deep"}) {
    home.write(std::string(".claude/projects/") + dir + "/a.jsonl", "{}\n");
  }
  home.write(".claude/projects/Build/a.jsonl", "{}\n");
  home.write(".claude/projects/node_modules.old/a.jsonl", "{}\n");
  home.write(".claude/projects/build.jsonl", "{}\n");  // a file of that name is no directory
  const std::set<std::pair<std::string, std::string>> expected = {
      {"claude-code", ".claude/projects/Build/a.jsonl"},
      {"claude-code", ".claude/projects/node_modules.old/a.jsonl"},
      {"claude-code", ".claude/projects/build.jsonl"},
  };
  EXPECT_EQ(listed_files(home), expected);
}

TEST(SourcesDiscovery, LinksBelowARootAreIgnoredButALinkedRootIsWalked) {
  TempHome home;
  const std::string outside = home.write("elsewhere/p/linked.jsonl", "{}\n");
  home.write("real-codebuddy/p/c.jsonl", "{}\n");
  home.mkdir(".codebuddy");
  home.link(".codebuddy/projects", home.at("real-codebuddy"));
  home.link(".claude/projects/file-link.jsonl", outside);
  home.link(".claude/projects/dir-link", home.at("elsewhere"));
  home.link(".claude/projects/dangling.jsonl", home.at("missing.jsonl"));
  home.write(".claude/projects/p/a.jsonl", "{}\n");
  const std::set<std::pair<std::string, std::string>> expected = {
      {"claude-code", ".claude/projects/p/a.jsonl"},
      {"codebuddy", ".codebuddy/projects/p/c.jsonl"},
  };
  EXPECT_EQ(listed_files(home), expected);
}

TEST(SourcesDiscovery, VariantRootsOfThreeAgents) {
  TempHome home;
  home.write(".openclaw/agents/a/sessions/s.jsonl", "{}\n");
  home.write(".openclaw-2/agents/a/sessions/s.jsonl", "{}\n");
  home.write(".openclaw-backup/agents/a/sessions/s.jsonl", "{}\n");
  home.write(".openclaw-fallback/agents/a/sessions/s.jsonl", "{}\n");
  home.write(".openclaw-nosub/other/a/sessions/s.jsonl", "{}\n");
  home.write(".workbuddy7/projects/p/w.jsonl", "{}\n");
  home.write(".codebuddy-x/projects/p/c.jsonl", "{}\n");
  home.write(".Codebuddy-y/projects/p/c.jsonl", "{}\n");  // prefix comparison is case-sensitive
  home.write(".kimi-code-2/sessions/s/main/wire.jsonl", "{}\n");  // Kimi Code has no variants
  home.write("openclaw-agents-file", "x");
  const auto listed = listed_files(home);
  const std::set<std::pair<std::string, std::string>> expected = {
      {"openclaw", ".openclaw/agents/a/sessions/s.jsonl"},
      {"openclaw", ".openclaw-2/agents/a/sessions/s.jsonl"},
      {"workbuddy", ".workbuddy7/projects/p/w.jsonl"},
      {"codebuddy", ".codebuddy-x/projects/p/c.jsonl"},
  };
  EXPECT_EQ(listed, expected);
  // What discovery lists, the reader reads.
  for (const auto& log : tk::list_log_files_blocking()) {
    const auto text = tk::read_log_file_blocking(log.path);
    EXPECT_TRUE(text.ok()) << log.path << ": " << (text.ok() ? "" : text.error());
  }

  // The agent's own folder never adds a second copy of the fixed root, with or
  // without a trailing slash on the root already listed.
  std::vector<tk::sources::AgentRoot> roots = {{"openclaw", home.at(".openclaw/agents/")}};
  tk::sources::add_variant_roots(roots, home.path(), "openclaw", ".openclaw", "agents");
  ASSERT_EQ(roots.size(), 2U);
  EXPECT_EQ(roots[1].path, home.at(".openclaw-2/agents"));
}

TEST(SourcesDiscovery, HomeFallsBackToUserProfileThenTheCurrentDirectory) {
  TempHome profile;
  profile.write(".claude/projects/p/a.jsonl", "{}\n");
  {
    ScopedEnv no_home("HOME", std::nullopt);
    ScopedEnv user_profile("USERPROFILE", profile.path());
    const auto logs = tk::list_log_files_blocking();
    ASSERT_EQ(logs.size(), 1U);
    EXPECT_EQ(logs[0].path, profile.at(".claude/projects/p/a.jsonl"));
  }
  {
    // Neither set: the current directory ".", and the paths stay relative.
    ScopedEnv no_home("HOME", std::nullopt);
    ScopedEnv no_profile("USERPROFILE", std::nullopt);
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(profile.path());
    const auto logs = tk::list_log_files_blocking();
    std::filesystem::current_path(previous);
    ASSERT_EQ(logs.size(), 1U);
    EXPECT_EQ(logs[0].path, "./.claude/projects/p/a.jsonl");
  }
  {
    // A set but empty HOME is used as it is (the current directory), not
    // skipped in favour of USERPROFILE.
    ScopedEnv empty_home("HOME", std::string());
    ScopedEnv user_profile("USERPROFILE", "/nonexistent-profile");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(profile.path());
    const auto logs = tk::list_log_files_blocking();
    std::filesystem::current_path(previous);
    ASSERT_EQ(logs.size(), 1U);
    EXPECT_EQ(logs[0].path, ".claude/projects/p/a.jsonl");
  }
}

// The stamp of each listed source below the home, by its path there.
std::map<std::string, std::string> listed_stamps(const TempHome& home, const std::vector<tk::LogFile>& logs) {
  std::map<std::string, std::string> out;
  for (const tk::LogFile& log : logs) {
    if (log.path.starts_with(home.path() + "/")) out[log.path.substr(home.path().size() + 1)] = log.stamp;
  }
  return out;
}

TEST(SourcesDiscovery, SubagentLogsGoWithTheirParent) {
  TempHome home;
  const std::string claude = ".claude/projects/p/s1.jsonl";
  const std::string claude_sub = ".claude/projects/p/s1/subagents/agent-a1.jsonl";
  const std::string cursor = ".cursor/projects/p/agent-transcripts/t1/t1.jsonl";
  const std::string cursor_sub = ".cursor/projects/p/agent-transcripts/t1/subagents/c1.jsonl";
  const std::string kimi = ".kimi-code/sessions/wd/s1/agents/main/wire.jsonl";
  const std::string kimi_sub = ".kimi-code/sessions/wd/s1/agents/agent-0/wire.jsonl";
  const std::string orphan = ".claude/projects/p/gone/subagents/agent-b2.jsonl";
  for (const std::string& file : {claude, claude_sub, cursor, cursor_sub, kimi, kimi_sub, orphan}) {
    home.write(file, "{}\n");
    home.set_mtime(file, 1'700'000'000);
  }
  // Not a log, and a link: neither is a sub-agent's log.
  home.write(".claude/projects/p/s1/subagents/agent-a1.meta.json", "{}");
  ASSERT_EQ(::symlink(home.at(claude_sub).c_str(), home.at(".claude/projects/p/s1/subagents/agent-l.jsonl").c_str()), 0);

  const auto before = listed_stamps(home, tk::list_log_files_blocking());
  // Each parent once, its stamp followed by its sub-agents' count, latest
  // change and size; the orphan alone.
  const std::map<std::string, std::string> expected = {
      {claude, "f:1700000000000:3;1:1700000000000:3"},
      {cursor, "f:1700000000000:3;1:1700000000000:3"},
      {kimi, "f:1700000000000:3;1:1700000000000:3"},
      {orphan, "f:1700000000000:3"},
  };
  EXPECT_EQ(before, expected);

  // A growing sub-agent log changes its parent's stamp, and a listing scoped
  // to the change lists the parent.
  home.write(claude_sub, "{}\n{}\n");
  home.set_mtime(claude_sub, 1'700'000'001);
  const auto after = listed_stamps(home, tk::list_log_files_blocking());
  EXPECT_EQ(after.at(claude), "f:1700000000000:3;1:1700000001000:6");
  EXPECT_EQ(listed_stamps(home, tk::list_log_files_within_blocking({home.at(claude_sub)})),
            (std::map<std::string, std::string>{{claude, after.at(claude)}}));

  // With its parent gone, a sub-agent's log is listed on its own.
  std::filesystem::remove(home.at(kimi));
  EXPECT_TRUE(listed_stamps(home, tk::list_log_files_blocking()).contains(kimi_sub));
}

TEST(SourcesDiscovery, AParentTakesAtMostItsBoundOfSubagentLogs) {
  TempHome home;
  const std::string parent = home.write(".claude/projects/p/s.jsonl", "{}\n");
  for (std::size_t i = 0; i <= tk::sources::kMaxSubagentLogs; ++i) {
    home.write(".claude/projects/p/s/subagents/agent-" + std::to_string(i) + ".jsonl", "{}\n");
  }
  const std::vector<std::string> subs = tk::sources::subagent_logs_of("claude-code", parent);
  ASSERT_EQ(subs.size(), tk::sources::kMaxSubagentLogs);
  EXPECT_TRUE(std::is_sorted(subs.begin(), subs.end()));
  const auto listed = listed_stamps(home, tk::list_log_files_blocking());
  ASSERT_EQ(listed.size(), 1U);
  EXPECT_TRUE(listed.begin()->second.find(";" + std::to_string(tk::sources::kMaxSubagentLogs) + ":") != std::string::npos);
}

TEST(SourcesDiscovery, StampsFromMetadata) {
  TempHome home;
  home.write(".claude/projects/p/a.jsonl", "12345");
  home.set_mtime(".claude/projects/p/a.jsonl", 1'700'000'000, 987'654'321);
  home.write(".claude/projects/p/old.jsonl", "abc");
  home.set_mtime(".claude/projects/p/old.jsonl", -86'400);
  home.write(".claude/projects/p/epoch.jsonl", "");
  home.set_mtime(".claude/projects/p/epoch.jsonl", 0, 999'999);

  EXPECT_EQ(tk::sources::file_log("claude-code", home.at(".claude/projects/p/a.jsonl")).stamp, "f:1700000000987:5");
  EXPECT_EQ(tk::sources::file_log("claude-code", home.at(".claude/projects/p/old.jsonl")).stamp, "f:0:3");
  EXPECT_EQ(tk::sources::file_log("claude-code", home.at(".claude/projects/p/epoch.jsonl")).stamp, "f:0:0");
  const tk::LogFile missing = tk::sources::file_log("codex", home.at("nope.jsonl"));
  EXPECT_EQ(missing.stamp, "f:0:0");
  EXPECT_EQ(missing.agent, "codex");
  EXPECT_FALSE(missing.witness.has_value());

  EXPECT_EQ(tk::sources::file_witness(home.at(".claude/projects/p/a.jsonl")), "1700000000987:5");
  EXPECT_EQ(tk::sources::file_witness(home.at(".claude/projects/p/old.jsonl")), std::nullopt);
  EXPECT_EQ(tk::sources::file_witness(home.at("nope")), std::nullopt);

  // Stable across listings; no witness on file sources.
  const auto first = tk::list_log_files_blocking();
  const auto second = tk::list_log_files_blocking();
  ASSERT_EQ(first.size(), 3U);
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].stamp, second[i].stamp);
    EXPECT_FALSE(first[i].witness.has_value());
  }
}

TEST(SourcesDiscovery, InvalidUtf8NamesAreListedWithReplacementCharacters) {
  TempHome home;
  home.write(".claude/projects/p\xff/a\xe2\x82.jsonl", "{}\n");
  const auto logs = tk::list_log_files_blocking();
  ASSERT_EQ(logs.size(), 1U);
  EXPECT_EQ(logs[0].path, home.at(".claude/projects/p\xef\xbf\xbd/a\xef\xbf\xbd.jsonl"));
  EXPECT_NE(logs[0].stamp, "f:0:0");  // metadata came from the real name, not the text
}

TEST(SourcesDiscovery, DeepSeekHarnessChoosesOneFilePerSessionDirectory) {
  TempHome home;
  const auto put = [&](const std::string& relative, std::int64_t mtime) {
    home.write(".dsh/sessions/" + relative, "{}\n");
    home.set_mtime(".dsh/sessions/" + relative, mtime);
  };
  // Equal times: the compressed highest version wins.
  for (const char* name : {"session.v2.jsonl", "session.v2.jsonl.zstd", "session.v10.jsonl", "session.v10.jsonl.zstd"}) {
    put(std::string("a/") + name, 1'000);
  }
  // A newer plain file beats an older compressed one of the same version.
  put("b/session.v10.jsonl.zstd", 1'000);
  put("b/session.v10.jsonl", 2'000);
  // No version counts as 0; a lock file and other names are never candidates.
  put("c/session.jsonl", 5'000);
  put("c/session.v1.jsonl", 1'000);
  put("c/session.lock", 9'000);
  put("d/session.lock", 9'000);
  put("d/notes.jsonl", 9'000);
  // Versions that do not parse count as 0; "+" is allowed; more than 32 bits is not a version.
  put("e/session.v+3.jsonl", 1'000);
  put("e/session.v99999999999.jsonl", 1'000);
  put("e/session.vx.jsonl", 9'000);
  // Directories are grouped by their own path, at any depth.
  put("f/g/session.v1.jsonl", 1'000);
  put("f/session.v1.jsonl", 1'000);
  put("node_modules/session.v1.jsonl", 1'000);

  std::set<std::string> chosen;
  for (const tk::LogFile& log : tk::sources::list_dsh_files(home.path())) {
    EXPECT_EQ(log.agent, "dsh");
    chosen.insert(log.path.substr(home.at(".dsh/sessions/").size()));
  }
  const std::set<std::string> expected = {"a/session.v10.jsonl.zstd", "b/session.v10.jsonl", "c/session.v1.jsonl",
                                          "e/session.v+3.jsonl", "f/g/session.v1.jsonl", "f/session.v1.jsonl"};
  EXPECT_EQ(chosen, expected);
}

TEST(SourcesDiscovery, ResultIsInByteOrderOfPath) {
  TempHome home;
  home.write(".codex/sessions/rollout-b.jsonl", "{}\n");
  home.write(".codex/sessions/rollout-a.jsonl", "{}\n");
  home.write(".claude/projects/p/\xc3\xa9.jsonl", "{}\n");
  home.write(".claude/projects/p/z.jsonl", "{}\n");
  home.write(".claude/projects/p/z.jsonl.d/x.jsonl", "{}\n");
  const auto logs = tk::list_log_files_blocking();
  std::vector<std::string> paths;
  for (const auto& log : logs) paths.push_back(log.path);
  EXPECT_EQ(paths.size(), 5U);
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
  EXPECT_EQ(paths.back(), home.at(".codex/sessions/rollout-b.jsonl"));
  EXPECT_EQ(paths[0], home.at(".claude/projects/p/z.jsonl"));  // a prefix comes first
  EXPECT_EQ(paths[1], home.at(".claude/projects/p/z.jsonl.d/x.jsonl"));
  EXPECT_EQ(paths[2], home.at(".claude/projects/p/\xc3\xa9.jsonl"));  // bytes above 0x7F sort after ASCII
}

// Running as root, file modes cannot make an entry unreadable, so the walk is
// shown to go on past entries that vanish while it runs and past links whose
// targets are gone.
TEST(SourcesDiscovery, WalkGoesOnPastEntriesThatVanishOrDangle) {
  TempHome home;
  home.write("root/first.jsonl", "{}\n");
  home.write("root/b/gone.jsonl", "{}\n");
  home.write("root/c/kept.jsonl", "{}\n");
  home.write("root/d/vanishing.jsonl", "{}\n");
  home.link("root/dangling", home.at("nowhere"));
  home.link("root/dangling-dir", home.at("nowhere-dir/"));

  std::vector<std::string> visited;
  std::vector<std::string> stamps;
  tk::sources::walk_entries(home.at("root"), [&](const tk::sources::WalkEntry& entry) {
    visited.emplace_back(entry.name);
    if (entry.name == "first.jsonl") std::filesystem::remove_all(home.at("root/b"));
    if (entry.name == "vanishing.jsonl") {
      std::filesystem::remove(std::string(entry.path));
      stamps.push_back(tk::sources::file_log("dsh", entry.path, entry.metadata()).stamp);
    }
  });
  std::sort(visited.begin(), visited.end());
  EXPECT_EQ(visited, (std::vector<std::string>{"first.jsonl", "kept.jsonl", "vanishing.jsonl"}));
  EXPECT_EQ(stamps, (std::vector<std::string>{"f:0:0"}));

  // A missing root is simply empty.
  int count = 0;
  tk::sources::walk_entries(home.at("no-such-root"), [&](const tk::sources::WalkEntry&) { ++count; });
  EXPECT_EQ(count, 0);
}

TEST(SourcesDiscovery, RootsThatAreFilesOrMissingContributeNothing) {
  TempHome home;
  home.write(".claude/projects", "not a directory");
  home.write(".dsh/sessions", "not a directory");
  home.write(".gemini/tmp", "not a directory");
  home.write(".gemini/x.jsonl", "{}\n");
  const std::set<std::pair<std::string, std::string>> expected = {{"antigravity", ".gemini/x.jsonl"}};
  EXPECT_EQ(listed_files(home), expected);
}

}  // namespace
