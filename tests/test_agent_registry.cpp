// Every agent of the registry is accepted everywhere the core takes an agent:
// the search's filter argument and filter word, the insights filter, the
// resume command and discovery (listing and watching), with its labels in
// both languages. An agent added to the registry cannot be known to one place
// and refused by another.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "agents/registry.hpp"
#include "cache/search/query.hpp"
#include "commands.hpp"
#include "resume_command.hpp"
#include "sources/discovery.hpp"
#include "support/agent_databases.hpp"
#include "support/home_fixture.hpp"
#include "test_cache_support.hpp"

namespace {

using tk::agents::kAgents;

tk::Answer run(const char* name, const std::string& args) {
  return tk::run_command(*tk::find_command(name), args, tk::CommandContext{});
}

TEST(AgentRegistry, IdsAreUniqueAndEveryAgentIsNamedInBothLanguages) {
  std::set<std::string_view> ids;
  for (const auto& agent : kAgents) {
    EXPECT_TRUE(ids.insert(agent.id).second) << agent.id;
    for (std::string_view text : {agent.label, agent.short_label, agent.label_zh, agent.short_label_zh}) {
      EXPECT_FALSE(text.empty()) << agent.id;
    }
  }
  EXPECT_GE(kAgents.size(), 24u);
  EXPECT_EQ(tk::agents::find("nobody"), nullptr);
  EXPECT_EQ(tk::agents::find("Claude-Code"), nullptr);
}

class AgentRegistryCommands : public tk::testing::CacheTest {};

TEST_F(AgentRegistryCommands, EveryAgentIsAcceptedByEveryFilterAndTheResumeCommand) {
  for (const auto& agent : kAgents) {
    const std::string id(agent.id);
    const tk::Answer search = run("search_messages", R"({"query":"x","agents":[")" + id + R"("]})");
    EXPECT_TRUE(search.ok) << id << ": " << search.text;

    const tk::ParsedQuery parsed = tk::parse_search_query("agent:" + id + " x");
    EXPECT_EQ(parsed.filters.agents, std::vector<std::string>{id}) << id;

    const tk::Answer insights =
        run("load_insights", R"({"from":"2026-01-01T00:00:00.000Z","to":"2026-02-01T00:00:00.000Z","bucket":"day","agent":")" +
                                 id + R"("})");
    EXPECT_TRUE(insights.ok) << id << ": " << insights.text;

    // An agent whose CLI resumes by id gets its own command, any other none.
    const auto resume = tk::resume_command(id, "abc-123", "");
    EXPECT_EQ(resume.has_value(), !agent.resume.empty()) << id;
    if (resume) {
      EXPECT_EQ(resume->command, std::string(agent.resume) + " abc-123");
    }
  }
  const tk::Answer unknown = run("load_insights",
                                 R"({"from":"2026-01-01T00:00:00.000Z","to":"2026-02-01T00:00:00.000Z","bucket":"day","agent":"nobody"})");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.text, "argument `agent` of command load_insights must be an agent id");
}

namespace id = tk::agents::id;
using tk::testing::TempHome;

// One session of each agent where it keeps them. An agent added to the
// registry needs its layout here, or the test below fails.
const std::map<std::string_view, std::function<void(const TempHome&)>>& session_layouts() {
  const auto file = [](std::string relative) { return [relative](const TempHome& home) { home.write(relative, "{}\n"); }; };
  static const std::map<std::string_view, std::function<void(const TempHome&)>> layouts = {
      {id::kClaudeCode, file(".claude/projects/-home-u-app/s1.jsonl")},
      {id::kCodex, file(".codex/sessions/2026/05/01/rollout-2026-05-01T09-00-00-s1.jsonl")},
      {id::kCursor, file(".cursor/projects/home-u-app/agent-transcripts/s1.jsonl")},
      {id::kAntigravity, file(".gemini/antigravity/brain/c1/.system_generated/logs/transcript.jsonl")},
      {id::kWorkbuddy, file(".workbuddy/projects/-home-u-app/s1.jsonl")},
      {id::kOpencode,
       [](const TempHome& home) {
         tk::testing::sql(home.mkdir(".local/share/opencode") + "/opencode.db",
                          "CREATE TABLE session (id PRIMARY KEY, title, directory, time_created, time_updated);"
                          "INSERT INTO session VALUES ('ses_1', 'T', '/w', 100, 200);");
       }},
      {id::kOpenclaw, file(".openclaw/agents/main/sessions/s1.jsonl")},
      {id::kDsh, file(".dsh/sessions/s1/session.v1.jsonl")},
      {id::kCodebuddy, file(".codebuddy/projects/-home-u-app/s1.jsonl")},
      {id::kKimi, file(".kimi-code/sessions/h1/s1/agents/main/wire.jsonl")},
      {id::kGemini, file(".gemini/tmp/h1/chats/session-2026-05-01T09-00-s1.json")},
      {id::kCopilot, file(".copilot/session-state/s1/events.jsonl")},
      {id::kCline, file(".cline/data/sessions/1760000000000/1760000000000.messages.json")},
      {id::kRooCode, file(".config/Code/User/globalStorage/rooveterinaryinc.roo-cline/tasks/t1/api_conversation_history.json")},
      {id::kPi, file(".pi/agent/sessions/--home-u-app--/2026-05-01T09-00-00-000Z_s1.jsonl")},
      {id::kGoose, [](const TempHome& home) { tk::testing::make_goose_db(home); }},
      {id::kQwen, file(".qwen/projects/-home-u-app/chats/s1.jsonl")},
      {id::kDroid, file(".factory/sessions/-home-u-app/s1.jsonl")},
      {id::kContinue, file(".continue/sessions/s1.json")},
      {id::kCrush, [](const TempHome& home) { tk::testing::make_crush_project(home); }},
      {id::kHermes, [](const TempHome& home) { tk::testing::make_hermes_db(home); }},
      {id::kZed, [](const TempHome& home) { tk::testing::make_zed_db(home); }},
      {id::kAider, [](const TempHome& home) { tk::testing::make_aider_history(home); }},
      {id::kAmp, file(".local/share/amp/threads/T-s1.json")},
      {id::kOpenclaude, file(".openclaude/projects/-home-u-app/s1.jsonl")},
      {id::kQoder, file(".qoder/projects/-home-u-app/s1.jsonl")},
      {id::kOhmypi, file(".omp/agent/sessions/--home-u-app--/2026-05-01T09-00-00-000Z_s1.jsonl")},
      {id::kGptme, file(".local/share/gptme/logs/2026-05-01-quiet-otter/conversation.jsonl")},
      {id::kVibe, file(".vibe/logs/session/session_20260501_090000_7c1d2e3f/messages.jsonl")},
      {id::kGrok, file(".grok/sessions/-home-u-app/s1/chat_history.jsonl")},
      {id::kIflow, file(".iflow/projects/-home-u-app/session-s1.jsonl")},
      {id::kKiro, file(".kiro/sessions/cli/s1.jsonl")},
      {id::kDeepseekTui, file(".codewhale/sessions/s1.json")},
      {id::kVscodeCopilot, file(".config/Code/User/workspaceStorage/w1/chatSessions/s1.jsonl")},
      {id::kKilo,
       [](const TempHome& home) {
         tk::testing::sql(home.mkdir(".local/share/kilo") + "/kilo.db",
                          "CREATE TABLE session (id PRIMARY KEY, title, directory, time_created, time_updated);"
                          "INSERT INTO session VALUES ('ses_1', 'T', '/w', 100, 200);");
       }},
      {id::kTraeCli, file(".trae/cli/sessions/2026/05/01/rollout-2026-05-01T09-00-00-s1.jsonl")},
  };
  return layouts;
}

// Each agent alone in a home: discovery lists its session under its id and
// nothing of any other agent, and watches a folder or database of it, its
// folders at the registry's log depth. Aider's histories lie anywhere in the projects, found
// by a walk of the home that is not watched.
TEST(AgentRegistryDiscovery, EveryAgentIsListedAndWatchedFromItsOwnLayout) {
  for (const auto& agent : kAgents) {
    SCOPED_TRACE(agent.id);
    const auto layout = session_layouts().find(agent.id);
    ASSERT_NE(layout, session_layouts().end()) << "no session layout for " << agent.id;
    TempHome home;
    layout->second(home);

    std::set<std::string> listed;
    for (const tk::LogFile& log : tk::sources::list_log_files()) listed.insert(log.agent);
    EXPECT_EQ(listed, std::set<std::string>{std::string(agent.id)});

    // Another agent's root may hold this one's folder (Gemini CLI's inside
    // Antigravity's) and is watched too.
    const tk::sources::WatchedLocations watched = tk::sources::watched_locations();
    std::size_t places = 0;
    for (const tk::sources::AgentRoot& tree : watched.trees) {
      if (tree.agent != agent.id) continue;
      EXPECT_EQ(tree.log_depth, agent.discovery.log_depth) << tree.path;
      ++places;
    }
    for (const tk::sources::AgentRoot& database : watched.databases) places += database.agent == agent.id ? 1 : 0;
    EXPECT_EQ(places > 0, agent.id != id::kAider);
  }
  EXPECT_EQ(session_layouts().size(), kAgents.size());
}

// The registry's discovery, as the core reads it.
TEST(AgentRegistryDiscovery, RootsAndFoldersAreRelativeAndOwnedOnce) {
  std::set<std::string_view> places;
  for (const auto& agent : kAgents) {
    const auto& discovery = agent.discovery;
    for (const auto* list : {&discovery.roots, &discovery.folders, &discovery.data_folders}) {
      for (std::string_view place : *list) {
        EXPECT_FALSE(place.starts_with('/') || place.ends_with('/') || place.find("..") != std::string_view::npos) << place;
        EXPECT_TRUE(places.insert(place).second) << place << " is listed twice";
      }
    }
    EXPECT_EQ(tk::sources::log_depth_of(agent.id), discovery.log_depth);
  }
  EXPECT_EQ(tk::sources::log_depth_of("nobody"), tk::sources::kAnyDepth);
}

}  // namespace
