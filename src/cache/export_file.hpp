#pragma once
// The blocking operation behind write_export.

#include <string>

#include "util/result.hpp"

namespace tk {

Result<std::string> write_export_blocking(const std::string& dir, const std::string& filename, const std::string& content);

}  // namespace tk
