#pragma once
// The blocking operation behind write_export.

#include <string>

#include "util/result.hpp"

namespace tk {

Result<std::string> write_export_blocking(const std::string& dir, const std::string& filename, const std::string& content);

// An image of an export: the content is standard base64 and is written as the
// bytes it stands for. Text that is not base64 is refused, never half written.
// A later part of a long export (JSON Lines) added to the end of the file an
// earlier write_export made; only a regular file is ever appended to.
Result<std::string> append_export_blocking(const std::string& dir, const std::string& filename, const std::string& content);

Result<std::string> write_export_base64_blocking(const std::string& dir, const std::string& filename,
                                                 const std::string& base64);

}  // namespace tk
