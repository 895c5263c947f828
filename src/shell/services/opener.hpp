#pragma once
// The link-opener service of the shell: the page asks `open_url` with
// {"url": text} to hand a web, mail or telephone address to the desktop's
// default handler. Any other scheme is refused here too, whatever the page
// checked, so a page fault can never open a file or run a program.

#include <string_view>

namespace tk::shell {

class Application;

// True for addresses starting with http:, https:, mailto: or tel: (any case).
bool is_openable_url(std::string_view url);

void register_opener(Application& app);

}  // namespace tk::shell
