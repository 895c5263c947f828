#pragma once
// A temporary home directory for the source tests: HOME points at it while
// the fixture lives (USERPROFILE and XDG_DATA_HOME cleared), with helpers to
// lay out agent folders, links, zstd files and SQLite databases, and to take
// a fingerprint of the whole tree.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tk::testing {

// Sets or clears an environment variable for one scope and restores it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

class TempHome {
 public:
  TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  ~TempHome();

  [[nodiscard]] const std::string& path() const { return root_; }
  // home + "/" + relative
  [[nodiscard]] std::string at(std::string_view relative) const;

  // Writes a file (parents created) and returns its full path.
  std::string write(std::string_view relative, std::string_view content) const;
  std::string mkdir(std::string_view relative) const;
  // Creates a symbolic link at `relative` pointing to `target` (as given).
  std::string link(std::string_view relative, const std::string& target) const;
  // Sets the modification time (seconds and nanoseconds since 1970).
  void set_mtime(std::string_view relative, std::int64_t seconds, long nanos = 0) const;

 private:
  std::string root_;
  ScopedEnv home_;
  ScopedEnv profile_;
  ScopedEnv xdg_;
};

// Compresses `text` as one zstd frame; `declare_size` false leaves the
// content size out of the frame header, as a streaming writer does.
std::string zstd_compress(std::string_view text, int level = 3, bool declare_size = true);

// Runs SQL on a database file, creating it when missing; fails the test on error.
void sql(const std::string& db_path, const std::string& statements);

// Every entry below `root` (links not followed) with its kind, size, content
// checksum and modification time in nanoseconds.
std::map<std::string, std::string> tree_fingerprint(const std::string& root);

// Reads a whole file (test use only).
std::string read_file(const std::string& path);

}  // namespace tk::testing
