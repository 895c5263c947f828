#pragma once
// Where the program keeps its own per-user data: the directory named after
// the application identifier under XDG_DATA_HOME (used only when it is an
// absolute path), else under ~/.local/share.

#include <string>

#include "util/result.hpp"

namespace tk {

// The home directory every agent location lies below: HOME, else
// USERPROFILE, else "." (an empty value is used as it is: the current
// directory).
std::string home_dir();

// The program's data directory (not created). Fails with
// "cannot resolve app data dir: " and the cause.
Result<std::string> app_data_dir();

// Creates `dir` and its missing parents. The last component (the program's
// own directory) gets `leaf_mode`, and loses the bits outside it when it
// exists already; parents that must be created get 0755.
Status make_private_dir(const std::string& dir, unsigned leaf_mode = 0700);

}  // namespace tk
