// `threadkeep resume SESSION`: prints the command that resumes the session in
// its agent's CLI, in the same quoted, paste-safe form as the window copies.

#include "cli/archive_reads.hpp"
#include "cli/commands.hpp"
#include "resume_command.hpp"

namespace tk::cli {

void add_resume_command(CLI::App& app, Context& context) {
  auto session = std::make_shared<std::string>();
  CLI::App* command = app.add_subcommand("resume", "Print the command that resumes a session in its agent");
  command->add_option("SESSION", *session, "A session id, or a unique prefix of it or of the agent's own id")
      ->required();
  command->callback([session, &context] {
    auto row = find_session(*session);
    if (!row) return context.fail(row.error());
    if (row->agent_session_id.empty()) return context.fail("the agent's own id of this session is not known");
    auto resume = resume_command(row->agent, row->agent_session_id, row->cwd);
    if (!resume) return context.fail("sessions of " + row->agent + " cannot be resumed by id");
    if (!resume->cwd_left_out.empty()) {
      context.io.err += "threadkeep: the working directory is left out (" + resume->cwd_left_out + ")\n";
    }
    context.io.out += resume->command + "\n";
  });
}

}  // namespace tk::cli
