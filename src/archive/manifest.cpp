#include "archive/manifest.hpp"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "archive/durable_file.hpp"

namespace tk::archive {

namespace {

using nlohmann::json;

// A journal this many times longer than its entries (and past a floor) is
// written anew.
constexpr std::size_t kCompactFactor = 3;
constexpr std::size_t kCompactFloor = 1000;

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
void apply(std::map<std::string, KeptEntry>& entries, std::string_view text) {
  const json line = json::parse(text, nullptr, false);
  if (!line.is_object()) return;
  std::string path;
  if (!read_member(line, "path", path)) return;
  if (line.contains("drop")) {
    entries.erase(path);
    return;
  }
  KeptEntry e;
  if (!read_member(line, "agent", e.agent) || !read_member(line, "stamp", e.stamp) ||
      !read_member(line, "chunks", e.chunks) || !read_member(line, "size", e.size) ||
      !read_member(line, "digest", e.digest) || !read_member(line, "head", e.head) ||
      !read_member(line, "kept", e.kept_ms)) {
    return;
  }
  read_member(line, "first", e.first_kept_ms);
  read_member(line, "side", e.side);
  std::int64_t missing = 0;
  if (read_member(line, "missing", missing)) e.missing_ms = missing;
  entries[path] = std::move(e);
}

}  // namespace

Status Manifest::load() {
  entries_.clear();
  journal_lines_ = 0;
  if (::access(path_.c_str(), F_OK) != 0) return ok_status();
  auto text = read_whole_file(path_);
  if (!text) return text.failure();
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // A last line without its newline was cut short by a kill.
    if (end == std::string_view::npos) break;
    apply(entries_, rest.substr(0, end));
    ++journal_lines_;
    rest.remove_prefix(end + 1);
  }
  return ok_status();
}

const KeptEntry* Manifest::find(const std::string& path) const {
  auto it = entries_.find(path);
  return it == entries_.end() ? nullptr : &it->second;
}

Status Manifest::put(const std::string& path, const KeptEntry& entry) {
  if (Status done = append_durably(path_, put_line(path, entry), Flush::later); !done) return done;
  entries_[path] = entry;
  ++journal_lines_;
  return ok_status();
}

Status Manifest::drop(const std::vector<std::string>& paths) {
  std::string lines;
  for (const std::string& path : paths) {
    if (entries_.contains(path)) lines += drop_line(path);
  }
  if (lines.empty()) return ok_status();
  if (Status done = append_durably(path_, lines); !done) return done;
  for (const std::string& path : paths) {
    if (entries_.erase(path) > 0) ++journal_lines_;
  }
  return ok_status();
}

Status Manifest::rewrite() {
  std::string text;
  for (const auto& [path, entry] : entries_) text += put_line(path, entry);
  if (Status done = write_file_durably(path_, text); !done) return done;
  journal_lines_ = entries_.size();
  return ok_status();
}

Status Manifest::compact_if_grown() {
  if (journal_lines_ <= kCompactFloor || journal_lines_ <= kCompactFactor * entries_.size()) return ok_status();
  return rewrite();
}

}  // namespace tk::archive
