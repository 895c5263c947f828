#pragma once
// The list of kept copies, stored beside them and never in the cache (which
// is disposable): one entry per source path with the chain of blobs whose
// texts, joined, give what was last read from it.
//
// On disk it is a journal of JSON lines, each replacing or dropping one
// path's entry, appended and flushed after the blobs it names are on the
// disk; a kill leaves at most a last line cut short, which is dropped. The
// journal is written anew (temporary file and rename) when it has grown well
// past its entries.

#include <cstdint>
#include <map>
#include <unordered_map>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace tk::archive {

struct KeptEntry {
  std::string agent;
  std::string stamp;
  std::vector<std::string> chunks;  // blob names, in order
  std::uint64_t size = 0;           // bytes of the joined text
  std::string digest;               // SHA-256 of the joined text
  std::string head;                 // SHA-256 of its first kHeadBytes
  std::int64_t kept_ms = 0;         // when the text was last kept
  std::int64_t first_kept_ms = 0;   // when this path was first kept
  std::optional<std::int64_t> missing_ms;  // when the source was found gone
  bool side = false;                // a file read beside a source, not a source
};

inline constexpr std::size_t kHeadBytes = 4096;

class Manifest {
 public:
  explicit Manifest(std::string path) : path_(std::move(path)) {}

  // Reads the journal; a missing one is an empty list.
  Status load();
  [[nodiscard]] const std::map<std::string, KeptEntry>& entries() const { return entries_; }
  [[nodiscard]] const KeptEntry* find(const std::string& path) const;

  // Reaches the disk at the store's next flush, with the blobs it names:
  // a line whose blobs did not is dropped by the check on open.
  Status put(const std::string& path, const KeptEntry& entry);
  Status drop(const std::vector<std::string>& paths);
  // Writes the entries as a fresh journal when the one on disk holds many
  // lines that later ones replaced.
  Status compact_if_grown();
  // Writes the entries as a fresh journal.
  Status rewrite();

 private:
  std::string path_;
  std::map<std::string, KeptEntry> entries_;
  std::size_t journal_lines_ = 0;
  // Bytes of the journal on disk, and of the lines that still count.
  std::uint64_t journal_bytes_ = 0;
  std::unordered_map<std::string, std::uint64_t> line_bytes_;
  std::uint64_t live_bytes_ = 0;

  void set_line(const std::string& path, std::uint64_t bytes);
  void erase_line(const std::string& path);
};

}  // namespace tk::archive
