#pragma once
// Aider: the chat history ".aider.chat.history.md" it appends to in each
// project's root. There is no index of projects, so the files are looked
// for in the folders up to three levels below the home directory and in the
// working directories (and their parents up to the home) that the cached
// sessions of other agents name. Each run of Aider in a file, from one
// "# aider chat started at" line to the next, is one source:
// "aider://" + the run's byte offset + "/" + the file's path. A file of very
// many runs (a clone of someone's repository, or a generated one) lists its
// newest runs so and folds the older ones into one source of their byte
// range, "aider://" + start + "-" + end + "/" + the file's path.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records.hpp"
#include "util/result.hpp"

namespace tk::sources {

inline constexpr std::string_view kAiderHistoryName = ".aider.chat.history.md";
inline constexpr std::string_view kAiderRunHeader = "# aider chat started at";

inline constexpr std::size_t kAiderSourcesPerFile = 200;

// Byte offsets of the lines that start a run, and 0 first when the text
// before the first header (or a file without any) holds a run of its own.
std::vector<std::size_t> aider_run_offsets(std::string_view text);

// How many of `runs` runs of one file are folded into one source (0: none).
// It grows in steps, so the folded source stays the same while runs are
// appended, and leaves at most kAiderSourcesPerFile sources in all.
std::size_t aider_folded_runs(std::size_t runs);

// The history files found below `home`, given the working directories other
// agents' sessions name.
std::vector<std::string> find_aider_histories(const std::string& home, const std::vector<std::string>& known_dirs);

// One source per run of each history file, the older ones folded as above.
std::vector<LogFile> list_aider_sources(const std::string& home, const std::vector<std::string>& known_dirs);

// The working directories of the cached sessions (read only from the
// program's own cache; none when it cannot be read).
std::vector<std::string> cached_working_directories();

// The text of one run, or of the folded runs, for the part of a pseudo-path
// after "aider://".
Result<std::string> read_aider_run(const std::string& rest);

}  // namespace tk::sources
