/*
 * Holds a map from path to kept entry and mirrors it in an append-only journal, so a change costs
 * one line instead of a full rewrite. Loading replays the lines in order, and the last valid line
 * about a path wins. Changes go to the journal before the map, so a failed append leaves the map
 * as it was. Byte counts of the journal and of its lines still in force are kept alongside, and
 * put uses them to decide when a rewrite pays.
 */
#include "archive/manifest.hpp"

#include <unistd.h>

#include <optional>

#include <nlohmann/json.hpp>

#include "archive/durable_file.hpp"

namespace tk::archive {

namespace {

using nlohmann::json;

// A journal this many times longer than its entries' own lines (and past a
// floor) is written anew: a live log kept at every append would otherwise
// grow it by a line of its whole chain each time.
constexpr std::size_t kCompactFactor = 3;
constexpr std::uint64_t kCompactFloorBytes = 256 * 1024;

// Bytes that are not UTF-8 are replaced instead of making dump throw. Newlines inside strings are
// escaped, so an entry takes exactly one line.
std::string put_line(const std::string& path, const KeptEntry& e) {
  json line = {{"path", path},       {"agent", e.agent},   {"stamp", e.stamp},     {"chunks", e.chunks},
               {"size", e.size},     {"digest", e.digest}, {"head", e.head},       {"kept", e.kept_ms},
               {"first", e.first_kept_ms}, {"side", e.side}};
  if (e.missing_ms) line["missing"] = *e.missing_ms;
  return line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string drop_line(const std::string& path) {
  return json{{"path", path}, {"drop", true}}.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// False means absent or of the wrong type; get throws before the assignment, so `out` then keeps
// its default.
template <class T>
bool read_member(const json& line, const char* name, T& out) {
  auto it = line.find(name);
  if (it == line.end()) return false;
  try {
    out = it->get<T>();
    return true;
  } catch (const json::exception&) {
    return false;
  }
}

// One journal line applied; a line that is cut short or malformed changes
// nothing.
// Answers the path the line was about, or nothing.
std::optional<std::string> apply(std::map<std::string, KeptEntry>& entries, std::string_view text) {
  const json line = json::parse(text, nullptr, false);
  if (!line.is_object()) return std::nullopt;
  std::string path;
  if (!read_member(line, "path", path)) return std::nullopt;
  if (line.contains("drop")) {
    entries.erase(path);
    return path;
  }
  KeptEntry e;
  if (!read_member(line, "agent", e.agent) || !read_member(line, "stamp", e.stamp) ||
      !read_member(line, "chunks", e.chunks) || !read_member(line, "size", e.size) ||
      !read_member(line, "digest", e.digest) || !read_member(line, "head", e.head) ||
      !read_member(line, "kept", e.kept_ms)) {
    return std::nullopt;
  }
  read_member(line, "first", e.first_kept_ms);
  read_member(line, "side", e.side);
  std::int64_t missing = 0;
  if (read_member(line, "missing", missing)) e.missing_ms = missing;
  entries[path] = std::move(e);
  return path;
}

}  // namespace

Status Manifest::load() {
  entries_.clear();
  journal_lines_ = 0;
  journal_bytes_ = 0;
  live_bytes_ = 0;
  line_bytes_.clear();
  if (::access(path_.c_str(), F_OK) != 0) return ok_status();
  auto text = read_whole_file(path_);
  if (!text) return text.failure();
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // A last line without its newline was cut short by a kill.
    if (end == std::string_view::npos) break;
    if (auto path = apply(entries_, rest.substr(0, end))) {
      if (entries_.contains(*path)) {
        set_line(*path, end + 1);
      } else {
        erase_line(*path);
      }
    }
    // Malformed lines count here too: they add to the journal's bytes but not to the live ones,
    // which brings the next compaction nearer.
    ++journal_lines_;
    journal_bytes_ += end + 1;
    rest.remove_prefix(end + 1);
  }
  return ok_status();
}

void Manifest::set_line(const std::string& path, std::uint64_t bytes) {
  auto& slot = line_bytes_[path];
  // The unsigned difference may wrap, yet the sum comes out right: with 900 live bytes, a line
  // going from 300 to 200 leaves 800. A new path starts from a slot of 0.
  live_bytes_ += bytes - slot;
  slot = bytes;
}

void Manifest::erase_line(const std::string& path) {
  auto it = line_bytes_.find(path);
  if (it == line_bytes_.end()) return;
  live_bytes_ -= it->second;
  line_bytes_.erase(it);
}

const KeptEntry* Manifest::find(const std::string& path) const {
  auto it = entries_.find(path);
  return it == entries_.end() ? nullptr : &it->second;
}

Status Manifest::put(const std::string& path, const KeptEntry& entry) {
  const std::string line = put_line(path, entry);
  if (Status done = append_durably(path_, line, Flush::later); !done) return done;
  entries_[path] = entry;
  ++journal_lines_;
  journal_bytes_ += line.size();
  set_line(path, line.size());
  // When this fails, the entry is already in the journal and in the map.
  return compact_if_grown();
}

Status Manifest::drop(const std::vector<std::string>& paths) {
  std::string lines;
  for (const std::string& path : paths) {
    if (entries_.contains(path)) lines += drop_line(path);
  }
  if (lines.empty()) return ok_status();
  if (Status done = append_durably(path_, lines); !done) return done;
  // Drop lines count as journal bytes but never as live ones; the next put checks whether to
  // compact.
  journal_bytes_ += lines.size();
  for (const std::string& path : paths) {
    if (entries_.erase(path) > 0) ++journal_lines_;
    erase_line(path);
  }
  return ok_status();
}

Status Manifest::rewrite() {
  std::string text;
  line_bytes_.clear();
  live_bytes_ = 0;
  for (const auto& [path, entry] : entries_) {
    const std::string line = put_line(path, entry);
    set_line(path, line.size());
    text += line;
  }
  if (Status done = write_file_durably(path_, text); !done) return done;
  // Set only after the write succeeded: after a failure the counts still describe the old journal,
  // and the next put tries again.
  journal_lines_ = entries_.size();
  journal_bytes_ = text.size();
  return ok_status();
}

Status Manifest::compact_if_grown() {
  // With 100 KiB live the journal is rewritten once past 300 KiB; with 50 KiB live the floor holds
  // it back until past 256 KiB.
  if (journal_bytes_ <= kCompactFloorBytes || journal_bytes_ <= kCompactFactor * live_bytes_) return ok_status();
  return rewrite();
}

}  // namespace tk::archive
