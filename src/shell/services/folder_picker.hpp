#pragma once
// The folder-picker service of the shell: the page asks for an export folder
// through `pick_folder` with {"title": text} and is answered the chosen
// folder's path as a JSON string, or null when the user cancels.

namespace tk::shell {

class Application;

void register_folder_picker(Application& app);

}  // namespace tk::shell
