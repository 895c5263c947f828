// A Codex sub-agent's rollout names the thread that spawned it: the cache
// keeps that id and answers, for a session's own id, the sessions that carry
// it and the sub-agents that name it as their parent.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cache/forget.hpp"
#include "cache/session_links.hpp"
#include "scan/index_sources.hpp"
#include "sources/log_files.hpp"
#include "support/home_fixture.hpp"

namespace {

using nlohmann::json;

std::string rollout(const std::string& id, const std::string& parent, const std::string& prompt) {
  json payload = {{"id", id}, {"cwd", "/tmp/repo"}};
  if (!parent.empty()) payload["source"] = {{"subagent", {{"thread_spawn", {{"parent_thread_id", parent}}}}}};
  const json meta = {{"timestamp", "2026-08-03T10:00:00Z"}, {"type", "session_meta"}, {"payload", payload}};
  const json message = {{"timestamp", "2026-08-03T10:00:01Z"},
                        {"type", "response_item"},
                        {"payload",
                         {{"type", "message"},
                          {"role", "user"},
                          {"content", json::array({{{"type", "input_text"}, {"text", prompt}}})}}}};
  return meta.dump() + "\n" + message.dump() + "\n";
}

class SessionLinks : public ::testing::Test {
 protected:
  void scan() {
    std::vector<tk::SourceToIndex> sources;
    for (const tk::LogFile& file : tk::list_log_files_blocking()) sources.push_back({file.path, file.agent, file.stamp});
    auto outcomes = tk::scan::index_sources_blocking(sources, false);
    ASSERT_TRUE(outcomes.ok()) << outcomes.error();
    for (const auto& outcome : json::parse(*outcomes)) ASSERT_TRUE(outcome["ok"].get<bool>()) << outcome.dump();
  }

  tk::testing::TempHome home;
};

TEST_F(SessionLinks, ASubAgentRolloutIsFoundByItsParentsIdAndNamesItsParent) {
  const std::string day = ".codex/sessions/2026/08/03/";
  home.write(day + "rollout-2026-08-03T10-00-00-parent.jsonl", rollout("thread-parent", "", "plan the release"));
  home.write(day + "rollout-2026-08-03T10-01-00-child.jsonl", rollout("thread-child", "thread-parent", "check the tests"));
  home.write(day + "rollout-2026-08-03T10-02-00-other.jsonl", rollout("thread-other", "thread-elsewhere", "unrelated"));
  scan();

  auto links = tk::load_session_links_blocking("thread-parent");
  ASSERT_TRUE(links.ok()) << links.error();
  ASSERT_EQ(links->sessions.size(), 1u);
  EXPECT_EQ(links->sessions[0].agent, "codex");
  EXPECT_EQ(links->sessions[0].parent_agent_session_id, "");
  ASSERT_EQ(links->children.size(), 1u);
  EXPECT_EQ(links->children[0].agent_session_id, "thread-child");
  EXPECT_EQ(links->children[0].parent_agent_session_id, "thread-parent");
  EXPECT_NE(links->children[0].session_id, links->sessions[0].session_id);

  // The child's header finds its parent by the id it names.
  auto parent = tk::load_session_links_blocking(links->children[0].parent_agent_session_id);
  ASSERT_TRUE(parent.ok());
  ASSERT_EQ(parent->sessions.size(), 1u);
  EXPECT_EQ(parent->sessions[0].session_id, links->sessions[0].session_id);

  // The page's read of the parent's sub-agents finds the child's file by the
  // cache alone; the unrelated rollout and the child itself have none.
  const std::string parent_path = home.at(day + "rollout-2026-08-03T10-00-00-parent.jsonl");
  auto files = tk::child_files_of_blocking("codex", parent_path);
  ASSERT_TRUE(files.ok()) << files.error();
  EXPECT_EQ(*files, std::vector<std::string>{home.at(day + "rollout-2026-08-03T10-01-00-child.jsonl")});
  EXPECT_TRUE(tk::child_files_of_blocking("codex", home.at(day + "rollout-2026-08-03T10-01-00-child.jsonl"))->empty());
  EXPECT_TRUE(tk::child_files_of_blocking("claude-code", parent_path)->empty());

  // No id links every session that has none.
  auto none = tk::load_session_links_blocking("");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->sessions.empty());
  EXPECT_TRUE(none->children.empty());
}

}  // namespace
