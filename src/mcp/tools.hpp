#pragma once
// The server's tools: their descriptions for tools/list and the calls.

#include <string>

#include <nlohmann/json.hpp>

namespace tk::mcp {

// A request the server refuses with a JSON-RPC error of this code.
struct RequestError {
  int code;
  std::string message;
};

inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

// The most text one tool answer carries.
inline constexpr std::size_t kMaxAnswerBytes = 100 * 1024;

nlohmann::json tool_list();

// The result of tools/call for `name` with `arguments`; throws RequestError.
nlohmann::json call_tool(const std::string& name, const nlohmann::json& arguments);

}  // namespace tk::mcp
