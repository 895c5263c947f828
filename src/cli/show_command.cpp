// `threadkeep show SESSION`: one session's messages from the cache's rows.
// Markdown and HTML come from the page's export renderer, which the command
// line does not run yet; text and JSON are written here.

#include "cli/archive_reads.hpp"
#include "cli/commands.hpp"
#include "cli/message_range.hpp"
#include "cli/session_json.hpp"

namespace tk::cli {

// Range, session and messages are settled in that order, and a failure in one returns before
// anything is added to the output, so no half-printed session is left behind.
void add_show_command(CLI::App& app, Context& context) {
  struct Options {
    std::string session;
    std::string format = "text";
    // A bare colon leaves out both ends and goes through the same parser as a range that was typed
    // in.
    std::string messages = ":";
  };
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand("show", "Print one session's messages");
  command->add_option("SESSION", options->session, "A session id, or a unique prefix of it or of the agent's own id")
      ->required();
  command->add_option("--format", options->format, "text or json (default text)")
      ->check(CLI::IsMember({"text", "json"}));
  command->add_option("--messages", options->messages, "Only messages FROM:TO (indices from 0, TO left out)");
  command->callback([options, &context] {
    // Parsed before the archive is opened, so a malformed range is a usage error whatever state
    // the cache is in.
    const auto range = parse_message_range(options->messages);
    if (!range) return context.usage_error("--messages wants FROM:TO with FROM <= TO: " + options->messages);
    auto session = find_session(options->session);
    if (!session) return context.fail(session.error());
    // Uses the id of the session that was found, since the typed text may be only a prefix or the
    // agent's own id.
    auto messages = load_messages(session->id, range->from, range->to);
    if (!messages) return context.fail(messages.error());
    if (options->format == "json") {
      nlohmann::json list = nlohmann::json::array();
      for (const auto& message : *messages) list.push_back(message_json(message));
      context.io.out += dump_json({{"schema_version", kJsonSchemaVersion},
                                   {"session", session_json(*session)},
                                   {"messages", std::move(list)}}) +
                        "\n";
      return;
    }
    const bool colour = context.colour();
    std::string& out = context.io.out;
    out += terminal_safe(session->title) + "\n";
    out += session->agent + " · " + terminal_safe(session->project) + " · " + terminal_safe(session->updated_at) +
           " · " + session->id + "\n";
    for (const auto& message : *messages) {
      // The number comes from the row and not from a counter here, so a listing that starts
      // partway through the session does not begin again at 0.
      const std::string heading = "── " + std::to_string(message.index) + " " + terminal_safe(message.role) +
                                  (message.failed ? " (failed)" : "") + " ──";
      // The bold codes are added after the role has passed through terminal_safe, and only when
      // colour is on, so piped text can stay free of them.
      out += "\n" + (colour ? "\x1b[1m" + heading + "\x1b[0m" : heading) + "\n";
      out += terminal_safe(message.text, true) + "\n";
    }
  });
}

}  // namespace tk::cli
