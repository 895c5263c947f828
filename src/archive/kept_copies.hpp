#pragma once
// The kept copies of what the scans read, in the data folder beside the cache
// (<data>/kept, 0700, its files 0600): whatever a source held when it was
// last read stays readable after the source is gone. One store per process,
// opened (and checked: entries whose blobs are missing or damaged dropped,
// temporary files of a killed write removed) at its first use, on the
// calling worker.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <span>
#include <string_view>

#include "archive/manifest.hpp"
#include "util/result.hpp"

namespace tk::archive {

// A file read beside a source: the small file its agent keeps beside it, a
// second file with its conversation, a sub-agent's log.
struct SideRead {
  std::string_view path;
  std::string_view text;
};

// Keeps the text read of a source, and of the files read beside it. A store
// that cannot be written leaves the scan alone: the source is still indexed,
// only without its copy (said in the journal).
void keep_read(const std::string& agent, const std::string& path, const std::string& stamp, std::string_view text,
               std::span<const SideRead> side);

// Keeps one text for `path`: an unchanged text writes nothing; a text that
// begins with exactly the kept one stores only what was appended; any other
// replaces the kept copy once its own blob is on the disk.
Status keep(const std::string& path, const std::string& agent, const std::string& stamp, std::string_view text,
            bool side = false);

// Flushes the copies kept since the last flush to the disk: a scan calls it
// before it stores the cache rows that depend on them.
void flush_kept();

// The kept text of `path`, checked against its digest.
std::optional<std::string> kept_text(const std::string& path);
std::optional<KeptEntry> entry_of(const std::string& path);

struct KeptSource {
  std::string path;
  std::string agent;
  std::string stamp;
};

// The kept sources (not side files) in scope that a listing did not find:
// each is marked missing from now on (once), and one that a listing finds
// again is no longer missing.
std::vector<KeptSource> reconcile_listing(const std::function<bool(const std::string&)>& listed,
                                          const std::function<bool(const std::string&)>& in_scope);

// Marks the paths' entries missing (when they are not already); answers the
// time each was found missing, or nothing for a path without a kept copy.
std::vector<std::optional<std::int64_t>> mark_missing(const std::vector<std::string>& paths);

// Removes the paths' kept copies for good; answers the bytes freed on disk.
Result<std::uint64_t> forget(const std::vector<std::string>& paths);

struct KeptStatus {
  bool enabled = true;
  std::uint64_t bytes = 0;
  std::uint64_t copies = 0;
};
KeptStatus status();
// On by default; remembered in the store's folder. THREADKEEP_KEEP_COPIES=0
// turns copies off for this process whatever was chosen (a benchmark's
// baseline). Off keeps what is kept and writes nothing new.
Status set_enabled(bool enabled);
bool enabled();

// Every entry (a copy), for the cache's matching of moved sources.
std::vector<std::pair<std::string, KeptEntry>> all_entries();

// Whether the text of `later` begins with the whole text of `earlier`,
// checked on their kept blobs.
bool begins_with(const KeptEntry& later, const KeptEntry& earlier);

// Moved sessions' old ids with their new ones, kept beside the copies so a
// rebuilt cache still resolves them.
Status remember_aliases(const std::vector<std::pair<std::string, std::string>>& aliases);
std::vector<std::pair<std::string, std::string>> remembered_aliases();

// The store is bound to the data folder of the moment: a process whose data
// folder changes (a test) gets the store of the new one.
std::string folder();

}  // namespace tk::archive
