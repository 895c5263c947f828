# The core's table of agents, generated from the page's registry so that both
# sides list the same agents.
find_program(NPM_EXECUTABLE npm REQUIRED)
set(THREADKEEP_AGENT_TABLE ${CMAKE_BINARY_DIR}/generated/agents/registry_table.hpp)
add_custom_command(
  OUTPUT ${THREADKEEP_AGENT_TABLE}
  COMMAND ${NPM_EXECUTABLE} exec --offline -- tsx scripts/gen-agent-registry.ts ${THREADKEEP_AGENT_TABLE}
  DEPENDS ${CMAKE_SOURCE_DIR}/ui/model/agents.ts ${CMAKE_SOURCE_DIR}/scripts/gen-agent-registry.ts
          ${CMAKE_SOURCE_DIR}/scripts/agent-registry-header.ts
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  COMMENT "Generating the agent table"
  VERBATIM)
add_custom_target(threadkeep_agent_table DEPENDS ${THREADKEEP_AGENT_TABLE})
