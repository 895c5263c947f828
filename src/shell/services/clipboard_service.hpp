#pragma once
// "Copy resume command": the page names the agent, the agent's own session id
// and the working directory; the shell builds the command (resume_command.hpp)
// and puts it on the desktop's clipboard through GTK, because the page's
// clipboard is not reliable on a custom scheme. The page cannot put any other
// text there: the shell builds both texts itself.
//
//   copy_resume_command {agent, sessionId, cwd?}
//     -> {command, cwdLeftOut?}: the command copied and, when the working
//        directory was not put in it, why (resume_command.hpp); or an error
//   copy_source_report {agent, kind, path}
//     -> {report}: the short report of a source that could not be read
//        (sources/source_report.hpp), built here from those three members

namespace tk::shell {

class Application;

void register_clipboard(Application& app);

}  // namespace tk::shell
