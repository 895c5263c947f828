#pragma once
// The shell's updater, on the event-loop thread: fetches the release
// manifest from the configured endpoints in order (the next one only when
// one fails) within the check's time limit, downloads the package with
// start/progress/finish events, verifies its minisign signature against the
// configured key and that the signed trusted comment names this release (its
// version, newer than ours, and its file), and only then replaces the
// program's file atomically. When anything fails the old file stays as it
// was.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/updates/update_manifest.hpp"
#include "util/result.hpp"

namespace tk::shell {

struct CheckRun;

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string public_key;  // minisign public key (see minisign.hpp for the forms)
  std::string target;      // the manifest's platform key
  std::string current_version;
  std::string install_path;  // the file an update replaces
  std::string release_page;  // a version's release page; "{version}" stands for it
  std::string dpkg_info;     // where dpkg lists each package's files
  int check_timeout_ms = 30000;
  int io_timeout_s = 30;  // a download that stalls this long fails
  std::size_t max_package_bytes = 512u * 1024 * 1024;
};

struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk_length)> progress;
  std::function<void()> finished;
};

class Updater {
 public:
  explicit Updater(UpdaterConfig config);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  using CheckDone = std::function<void(Result<std::optional<UpdateManifest>>)>;
  void check(CheckDone done);

  using InstallDone = std::function<void(Status)>;
  void download_and_install(const UpdateManifest& release, DownloadEvents events, InstallDone done);

  const UpdaterConfig& config() const { return config_; }

 private:
  struct Impl;
  static void try_next_endpoint(const std::shared_ptr<CheckRun>& run, const std::shared_ptr<Impl>& impl);
  UpdaterConfig config_;
  std::shared_ptr<Impl> impl_;
};

// Writes `content` next to `path` and renames it over `path`, keeping the
// old file's permission bits (or 0755). The old file is untouched on failure.
Status replace_file_atomically(const std::string& path, std::string_view content);

}  // namespace tk::shell
