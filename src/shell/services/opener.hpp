#pragma once
// The link-opener service of the shell: the page asks `open_url` with
// {"url": text} to hand a web or mail address to the desktop's default
// handler. The address is checked and a mail link rebuilt here too
// (link_target.hpp), whatever the page checked, so a page fault can never
// open a file, run a program, dial a number or attach a file to a mail.

namespace tk::shell {

class Application;

void register_opener(Application& app);

}  // namespace tk::shell
