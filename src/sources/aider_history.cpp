#include "sources/aider_history.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <functional>
#include <set>

#include "agents/registry_table.hpp"
#include "sources/agent_db.hpp"
#include "sources/discovery.hpp"
#include "sources/home.hpp"
#include "sources/reading.hpp"
#include "sources/walk.hpp"
#include "sources/whole_file.hpp"
#include "util/app_dirs.hpp"
#include "util/file_descriptor.hpp"
#include "util/utf8.hpp"

namespace tk::sources {

namespace {

constexpr int kSearchDepth = 3;
// The folded runs grow by this many at a time.
constexpr std::size_t kFoldStep = 100;
constexpr std::size_t kKnownDirLimit = 5000;
// A history file larger than this is not listed: discovery reads it whole
// to find its runs.
constexpr std::size_t kHistoryLimitBytes = 256 * 1024 * 1024;

bool is_history_file(const std::string& path) {
  // lstat keeps a link with the history's name off the list, in line with the reads below, which
  // open with O_NOFOLLOW.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Folders up to kSearchDepth levels below `dir`; hidden folders, links and
// the usual build and dependency folders are not entered.
void search(const std::string& dir, int depth, std::vector<std::string>& found) {
  std::string candidate = join_path(dir, kAiderHistoryName);
  if (is_history_file(candidate)) found.push_back(std::move(candidate));
  // Tested after the file check, so a folder at depth 3 is still looked at but not entered
  // further: a history in home/a/b/c is found here, one in home/a/b/c/d is not.
  if (depth == kSearchDepth) return;
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.empty() ? "." : dir.c_str()), ::closedir);
  if (!listing) return;
  std::vector<std::string> children;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (name.empty() || name.front() == '.' || is_skipped_dir_name(name)) continue;
    // Some file systems report DT_UNKNOWN for each entry, so those pass here and the lstat below
    // decides.
    if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
    std::string child = join_path(dir, name);
    struct stat st {};
    if (::lstat(child.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    children.push_back(std::move(child));
  }
  // Closed before going deeper, so the search holds no more than one directory open at a time.
  listing.reset();
  for (const std::string& child : children) search(child, depth + 1, found);
}

// The history file a pseudo-path names, when it lies below the home, has
// the history's name and no link below the home on its way.
std::optional<std::string> approved_history(std::string_view path) {
  const NormalPath home = normalize_path(source_home());
  const NormalPath file = normalize_path(path);
  // The path needs more components than the home, so the home itself never passes.
  if (!file.absolute || file.absolute != home.absolute || file.components.size() <= home.components.size()) {
    return std::nullopt;
  }
  // Compared component by component, so with the home /home/a the path /home/ab/x does not count
  // as below it.
  if (!std::equal(home.components.begin(), home.components.end(), file.components.begin())) return std::nullopt;
  if (file.components.back() != kAiderHistoryName) return std::nullopt;
  std::string prefix = "/";
  for (std::size_t i = 0; i < file.components.size(); ++i) {
    if (i != 0) prefix += '/';
    prefix += file.components[i];
    // Links within the home's own path are accepted. With the home /home/u, components 0 and 1 are
    // skipped and the check starts at component 2.
    if (i < home.components.size()) continue;
    struct stat st {};
    if (::lstat(prefix.c_str(), &st) != 0) break;  // the read then fails with its own cause
    if (S_ISLNK(st.st_mode)) return std::nullopt;
  }
  return file.text();
}

}  // namespace

std::vector<std::size_t> aider_run_offsets(std::string_view text) {
  std::vector<std::size_t> offsets;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text.compare(at, kAiderRunHeader.size(), kAiderRunHeader) == 0) offsets.push_back(at);
    const std::size_t newline = text.find('\n', at);
    if (newline == std::string_view::npos) break;
    at = newline + 1;
  }
  // A history begun without the header (older versions, or one edited by
  // hand) opens with a run of its own.
  const std::string_view before = text.substr(0, offsets.empty() ? text.size() : offsets.front());
  if (before.find_first_not_of(" \t\r\n") != std::string_view::npos) offsets.insert(offsets.begin(), 0);
  return offsets;
}

std::size_t aider_folded_runs(std::size_t runs) {
  if (runs <= kAiderSourcesPerFile) return 0;
  // Beside the fold, kFoldStep to kAiderSourcesPerFile - 1 newest runs.
  const std::size_t over = runs - (kAiderSourcesPerFile - 1);
  return (over + kFoldStep - 1) / kFoldStep * kFoldStep;
}

std::vector<std::string> find_aider_histories(const std::string& home, const std::vector<std::string>& known_dirs) {
  std::vector<std::string> found;
  search(home, 0, found);
  const NormalPath normal_home = normalize_path(home);
  for (const std::string& dir : known_dirs) {
    NormalPath at = normalize_path(dir);
    if (!at.absolute || !normal_home.absolute || at.components.size() < normal_home.components.size()) continue;
    if (!std::equal(normal_home.components.begin(), normal_home.components.end(), at.components.begin())) continue;
    // The history sits in the project's root, which may be above the
    // directory a session worked in.
    while (at.components.size() > normal_home.components.size()) {
      // For the home /home/u and the directory /home/u/p/src, this tries /home/u/p/src and then
      // /home/u/p. It stops before the home, which the search has already looked at.
      std::string candidate = join_path(at.text(), kAiderHistoryName);
      if (is_history_file(candidate)) found.push_back(std::move(candidate));
      at.components.pop_back();
    }
  }
  std::vector<std::string> unique;
  std::set<std::string> seen;
  for (std::string& path : found) {
    // The same file can turn up through the search and through several directories; paths are
    // compared in normalized form and the first one found is kept.
    if (seen.insert(normalize_path(path).text()).second) unique.push_back(std::move(path));
  }
  return unique;
}

std::vector<LogFile> list_aider_sources(const std::string& home, const std::vector<std::string>& known_dirs) {
  std::vector<LogFile> logs;
  for (const std::string& path : find_aider_histories(home, known_dirs)) {
    const auto text = read_whole_file_at(AT_FDCWD, path, kHistoryLimitBytes);
    if (!text) continue;
    const std::string file = path_text(normalize_path(path).text());
    const std::vector<std::size_t> offsets = aider_run_offsets(*text);
    const std::size_t folded = aider_folded_runs(offsets.size());
    if (folded > 0) {
      // Its range is fixed, so is its stamp: a new run leaves it as it is.
      const std::size_t start = offsets.front();
      const std::size_t end = offsets[folded];
      logs.push_back(LogFile{std::string(agents::id::kAider), "aider://" + std::to_string(start) + "-" + std::to_string(end) + "/" + file,
                             "v:" + std::to_string(end - start), std::nullopt});
    }
    for (std::size_t i = folded; i < offsets.size(); ++i) {
      const std::size_t end = i + 1 < offsets.size() ? offsets[i + 1] : text->size();
      const std::string offset = std::to_string(offsets[i]);
      // A run's text only grows while it is the last one. A file without any
      // header is one run whose only time is the file's own, which its
      // stamp carries.
      std::string stamp = "v:" + std::to_string(end - offsets[i]);
      if (offsets.size() == 1 && offsets.front() == 0 && !text->starts_with(kAiderRunHeader)) {
        if (auto witness = file_witness(path)) stamp = "f:" + *witness;
      }
      logs.push_back(LogFile{std::string(agents::id::kAider), "aider://" + offset + "/" + file, std::move(stamp), std::nullopt});
    }
  }
  return logs;
}

std::vector<std::string> cached_working_directories() {
  std::vector<std::string> dirs;
  const auto data = app_data_dir();
  if (!data) return dirs;
  const std::string path = join_path(*data, "threadkeep.db");
  if (!agent_db::is_regular_file(path)) return dirs;
  // The program's own cache, read as it is: a copy of it is never wanted.
  auto db = sqlite::Database::open(path, SQLITE_OPEN_READONLY);
  if (!db) return dirs;
  (void)db->set_busy_timeout(5000);  // a failure here only shortens the wait
  auto rows = db->prepare("SELECT DISTINCT cwd FROM session_cache WHERE cwd <> '' AND agent <> ?2 LIMIT ?1");
  if (!rows || !rows->bind_int64(1, static_cast<std::int64_t>(kKnownDirLimit)) || !rows->bind_text(2, agents::id::kAider)) {
    return dirs;
  }
  while (rows->step() == sqlite::Step::row) {
    if (rows->column_type(0) == SQLITE_TEXT) dirs.push_back(rows->column_string(0));
  }
  return dirs;
}

namespace {

// "<start>" for one run, "<start>-<end>" for folded runs (the end being the
// start of the run after them).
struct RunRange {
  std::size_t start = 0;
  std::optional<std::size_t> end;
};

std::optional<RunRange> parse_run_range(std::string_view text) {
  RunRange range;
  const char* const last = text.data() + text.size();
  auto parsed = std::from_chars(text.data(), last, range.start);
  if (parsed.ec != std::errc() || text.empty()) return std::nullopt;
  if (parsed.ptr != last && *parsed.ptr == '-') {
    std::size_t end = 0;
    parsed = std::from_chars(parsed.ptr + 1, last, end);
    if (parsed.ec != std::errc() || end <= range.start) return std::nullopt;
    range.end = end;
  }
  if (parsed.ptr != last) return std::nullopt;
  return range;
}

// Reads from `at` until `stop` says the text is whole or the limit is passed.
Result<std::string> read_from(int fd, off_t at, std::size_t most, const std::string& shown,
                              const std::function<bool(std::string&, std::size_t before)>& stop) {
  std::string text;
  char buffer[65536];
  while (text.size() <= kReadLimitBytes && text.size() < most) {
    const ssize_t got = ::pread(fd, buffer, std::min(sizeof buffer, most - text.size()), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail("cannot read " + shown + ": " + std::strerror(errno));
    if (got == 0) break;
    const std::size_t before = text.size();
    text.append(buffer, static_cast<std::size_t>(got));
    at += got;
    if (stop(text, before)) break;
  }
  return text;
}

}  // namespace

Result<std::string> read_aider_run(const std::string& rest) {
  const std::size_t slash = rest.find('/');
  const auto range = slash == std::string::npos ? std::nullopt : parse_run_range(std::string_view(rest).substr(0, slash));
  if (!range) return fail("invalid Aider source: " + rest);
  const std::string shown = rest.substr(slash + 1);
  const auto file = approved_history(shown);
  if (!file) return fail("refusing to read file outside the known agent log locations: " + shown);
  const FileDescriptor fd(::open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (!fd.valid()) return fail("cannot read " + shown + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("cannot read " + shown + ": not a regular file");
  const auto size = static_cast<std::size_t>(st.st_size);
  const std::string gone = "cannot read " + shown + ": the run is gone";
  if (range->start >= size || (range->end && *range->end >= size)) return fail(gone);
  const auto at = static_cast<off_t>(range->start);

  Result<std::string> read = fail(gone);
  if (range->end) {
    // Folded runs: their range whole, which must still end where a run starts.
    char next[kAiderRunHeader.size() + 1];
    const ssize_t got = ::pread(fd.get(), next, sizeof next, static_cast<off_t>(*range->end - 1));
    if (got != static_cast<ssize_t>(sizeof next) || next[0] != '\n' ||
        std::string_view(next + 1, kAiderRunHeader.size()) != kAiderRunHeader) {
      return fail(gone);
    }
    read = read_from(fd.get(), at, *range->end - range->start, shown, [](std::string&, std::size_t) { return false; });
  } else {
    // One run: up to the next run's header.
    const std::string separator = "\n" + std::string(kAiderRunHeader);
    read = read_from(fd.get(), at, size - range->start, shown, [&separator](std::string& text, std::size_t before) {
      const std::size_t next = text.find(separator, before > separator.size() ? before - separator.size() : 0);
      if (next == std::string::npos) return false;
      text.resize(next + 1);
      return true;
    });
  }
  if (!read.ok()) return read;
  std::string text = std::move(read).value();
  // Only the run at the file's start may lack the header.
  if (range->start != 0 && !text.starts_with(kAiderRunHeader)) return fail(gone);
  const bool cut = text.size() > kReadLimitBytes;
  if (cut) text.resize(kReadLimitBytes);
  // A cut through a character at the limit drops the broken tail.
  for (int i = 0; cut && i < 3 && !utf8::is_valid(text); ++i) text.pop_back();
  if (!utf8::is_valid(text)) return fail("cannot read " + shown + ": stream did not contain valid UTF-8");
  return text;
}

}  // namespace tk::sources
