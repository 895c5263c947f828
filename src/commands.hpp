#pragma once
// The command table: the twelve names the page may call, how each one's
// arguments are decoded, where it runs and what it answers when its worker
// fails. The window's bridge and threadkeep-invoke both dispatch through it,
// so the two cannot drift apart.

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace tk {

enum class Placement { worker_pool, event_loop };

// What the shell lends to the event-loop command.
struct CommandContext {
  // Sets the tray menu's language; absent until the tray exists.
  std::function<Status(std::string_view locale)> set_tray_locale;
};

// One answer to the page: compact JSON on success, the error text otherwise.
struct Answer {
  bool ok = false;
  std::string text;
  static Answer success(std::string json) { return {true, std::move(json)}; }
  static Answer error(std::string message) { return {false, std::move(message)}; }
};

// The argument object of one call; its readers throw errors that name the
// argument and the command, answered without running the operation.
class CommandArguments;

struct Command {
  std::string_view name;
  Placement placement;
  // Prefix of the answer when the worker ends abnormally. Empty for
  // list_log_files, whose failure degrades to an empty list.
  std::string_view worker_failure_prefix;
  // Decodes the arguments it needs and runs the operation to completion.
  Answer (*run)(const CommandArguments& args, const CommandContext& context);
};

// Every command, in the table's order.
std::span<const Command> all_commands();

// Looks a name up exactly and case-sensitively; nullptr when unknown.
const Command* find_command(std::string_view name);

// The bridge's own error for a name outside the table.
std::string unknown_command_error(std::string_view name);

// Decodes `arguments` (the JSON text of the argument object) and runs the
// command to completion on the calling thread. Argument errors are answered
// without running the operation; an exception escaping the operation becomes
// the command's worker-failure answer.
Answer run_command(const Command& command, std::string_view arguments, const CommandContext& context);

// The worker-failure answer of `command` for the given cause.
Answer worker_failure(const Command& command, std::string_view cause);

}  // namespace tk
