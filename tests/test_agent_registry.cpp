// Every agent of the registry is accepted everywhere the core takes an agent:
// the search's filter argument and filter word, the insights filter and the
// resume command, with its labels in both languages. An agent added to the
// registry cannot be known to one place and refused by another.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "agents/registry.hpp"
#include "cache/search/query.hpp"
#include "commands.hpp"
#include "resume_command.hpp"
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

}  // namespace
