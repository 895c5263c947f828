#include "operations.hpp"

namespace tk {

std::vector<LogFile> list_log_files_blocking() { return {}; }

Result<std::string> read_log_file_blocking(const std::string&) { return fail(kNotAvailable); }

}  // namespace tk
