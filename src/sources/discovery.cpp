#include "sources/discovery.hpp"
#include "sources/subagents.hpp"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <memory>
#include <set>

#include "agents/registry.hpp"
#include "sources/agent_db.hpp"
#include "sources/aider_history.hpp"
#include "sources/copilot_store.hpp"
#include "sources/crush_db.hpp"
#include "sources/goose_db.hpp"
#include "sources/hermes_db.hpp"
#include "sources/home.hpp"
#include "sources/kilo_db.hpp"
#include "sources/opencode_db.hpp"
#include "sources/opencode_storage.hpp"
#include "sources/task_folders.hpp"
#include "sources/vscode_chat.hpp"
#include "sources/walk.hpp"
#include "sources/zed_db.hpp"
#include "util/utf8.hpp"
#include "util/file_identity.hpp"

namespace tk::sources {

namespace {

namespace id = agents::id;

constexpr std::string_view kDshFolder = agents::home_folder(id::kDsh);
constexpr std::string_view kGeminiFolder = agents::home_folder(id::kGemini);
constexpr std::string_view kCopilotFolder = agents::home_folder(id::kCopilot);
constexpr std::string_view kHermesFolder = agents::home_folder(id::kHermes);
constexpr std::string_view kGooseFolder = agents::data_folder(id::kGoose);
static_assert(!kDshFolder.empty() && !kGeminiFolder.empty() && !kCopilotFolder.empty() && !kHermesFolder.empty() &&
              !kGooseFolder.empty());

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Path components as a path library sees them: repeated and trailing
// slashes and inner "." make no difference; a leading "/" is its own part.
std::vector<std::string_view> components(std::string_view path) {
  // The parts are views into `path`, so its text must outlive them.
  std::vector<std::string_view> parts;
  if (!path.empty() && path.front() == '/') parts.emplace_back("/");
  std::size_t i = 0;
  while (i < path.size()) {
    const std::size_t slash = path.find('/', i);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view part = path.substr(i, end - i);
    // "/a//./b/" gives "/", "a", "b". A "." that opens a relative path is kept, and ".." is not
    // resolved.
    if (!part.empty() && !(part == "." && !parts.empty())) parts.push_back(part);
    i = end + 1;
  }
  return parts;
}

// Compares whole components: "chats" matches "/x/chats/a" but not "/x/mychats/a", which a
// substring search would accept.
bool any_component_is(std::string_view path, std::string_view name) {
  for (std::string_view part : components(path)) {
    if (part == name) return true;
  }
  return false;
}

// The registry's file rule of a root's agent, applied to the path text of a
// regular file with the "jsonl" extension.
bool admitted_by(const agents::FileRule& rule, std::string_view path_text, std::string_view name) {
  if (!rule.path_has.empty() && !contains(path_text, rule.path_has)) return false;
  if (!rule.path_lacks.empty() && contains(path_text, rule.path_lacks)) return false;
  if (!rule.in_folder.empty() && !any_component_is(path_text, rule.in_folder)) return false;
  if (!rule.not_in_folder.empty() && any_component_is(path_text, rule.not_in_folder)) return false;
  return rule.name.empty() || name == rule.name;
}

// Kimi Code keeps the main agent's wire log at <session>/agents/main/; the
// older layout below ~/.kimi/sessions keeps it at <hash>/<session>/.
bool is_kimi_wire_log(std::string_view root, const WalkEntry& entry) {
  if (entry.parent_name == "main") return true;
  std::string_view below = entry.path;
  // The depth rule is for the older root alone; ".kimi-code/sessions" does not end in
  // ".kimi/sessions" and stops here.
  if (!root.ends_with(".kimi/sessions") || !below.starts_with(root) || below.size() <= root.size()) return false;
  below.remove_prefix(root.size());
  // What remains starts with a slash, so "/<hash>/<session>/wire.jsonl" has exactly three; a file
  // at another depth is refused.
  return std::count(below.begin(), below.end(), '/') == 3;
}

// Folds only A to Z, so the result does not depend on the locale and the bytes of non-ASCII
// characters must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Antigravity keeps one conversation per folder below "antigravity/brain" of
// its root, with its step transcript in ".system_generated/logs". A fuller
// "transcript_full.jsonl" written beside "transcript.jsonl" holds the same
// conversation, so only the fuller one is listed.
bool is_superseded_transcript(std::string_view root, const WalkEntry& entry) {
  // The name tests come first, so the file system is asked only about a path that fits the whole
  // layout.
  if (entry.name != "transcript.jsonl" || entry.parent_name != "logs") return false;
  std::string_view below = entry.path;
  if (!below.starts_with(root) || below.size() <= root.size() || below[root.size()] != '/') return false;
  below.remove_prefix(root.size() + 1);
  constexpr std::string_view kBrain = "antigravity/brain/";
  constexpr std::string_view kLogs = "/.system_generated/logs/transcript.jsonl";
  if (!below.starts_with(kBrain) || !below.ends_with(kLogs)) return false;
  // The part between the two constants must be a single folder name. If no folder lies between
  // them they share one slash, the length wraps around and substr returns the rest of the path,
  // whose slashes the next test refuses.
  const std::string_view conversation = below.substr(kBrain.size(), below.size() - kBrain.size() - kLogs.size());
  if (conversation.empty() || contains(conversation, "/")) return false;
  // Links are never listed, so only a regular file beside it supersedes it.
  struct stat st {};
  // Looks the name up in the directory the walk has open, without building a path.
  return ::fstatat(entry.dir_fd, "transcript_full.jsonl", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// --- DeepSeek Harness: several versions of one session share a directory.

std::uint32_t dsh_version(std::string_view name) {
  while (name.ends_with(".zstd")) name.remove_suffix(5);
  while (name.ends_with(".jsonl")) name.remove_suffix(6);
  // With the suffixes gone, "session.v12.jsonl.zstd" has become "session.v12" and yields 12, while
  // "session.jsonl" has become "session" and yields 0.
  constexpr std::string_view kPrefix = "session.v";
  if (!name.starts_with(kPrefix)) return 0;
  std::string_view digits = name.substr(kPrefix.size());
  // from_chars does not accept a leading plus sign, so it is removed first.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Text after the digits, as in "12a", or a value above 4,294,967,295 makes the name rank as
  // version 0.
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

// One stored version of a session: the fields dsh_wins compares, and the metadata from which the
// winner's stamp is made.
struct DshCandidate {
  std::string path;
  std::uint32_t version = 0;
  std::optional<struct timespec> mtime;
  bool compressed = false;
  std::optional<struct stat> metadata;
};

// A missing time is older than any known one. Equal or both missing times give false in either
// direction, which dsh_wins treats as a tie.
bool older(const std::optional<struct timespec>& a, const std::optional<struct timespec>& b) {
  if (!b) return false;
  if (!a) return true;
  if (a->tv_sec != b->tv_sec) return a->tv_sec < b->tv_sec;
  return a->tv_nsec < b->tv_nsec;
}

// True when `later` (met later in the walk) wins over `earlier`; a full tie
// goes to the later one.
bool dsh_wins(const DshCandidate& later, const DshCandidate& earlier) {
  // The version decides first, then the newer modification time, and only then compression.
  if (later.version != earlier.version) return later.version > earlier.version;
  if (older(later.mtime, earlier.mtime)) return false;
  if (older(earlier.mtime, later.mtime)) return true;
  // At equal version and time, the later one loses only when it is uncompressed and the earlier
  // one is compressed.
  return later.compressed || !earlier.compressed;
}

void append_number(std::string& out, std::int64_t value) {
  // The longest 64-bit value, with its sign, takes 20 characters, so the conversion cannot run out
  // of room.
  char buffer[24];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

// A file of 42 bytes modified at 1.5 seconds gives "1500:42"; a time that cannot be expressed
// counts as 0.
std::string stamp_body(const struct stat& st) {
  std::string out;
  append_number(out, modification_ms(st).value_or(0));
  out += ':';
  append_number(out, static_cast<std::int64_t>(st.st_size));
  return out;
}

}  // namespace

std::optional<std::int64_t> modification_ms(const struct stat& metadata) {
  const std::int64_t seconds = metadata.st_mtim.tv_sec;
  const std::int64_t nanos = metadata.st_mtim.tv_nsec;
  if (seconds < 0 || nanos < 0) return std::nullopt;
  // The bound leaves room for the multiplication by 1000 and up to 999 further milliseconds, so
  // the sum below cannot overflow.
  if (seconds > (std::numeric_limits<std::int64_t>::max() - 999) / 1000) return std::nullopt;
  // Integer division drops the part below a millisecond: 1 s and 999,999 ns give 1000.
  return seconds * 1000 + nanos / 1'000'000;
}

LogFile file_log(std::string_view agent, std::string_view path, const std::optional<struct stat>& metadata) {
  LogFile log;
  log.agent = std::string(agent);
  log.path = path_text(path);
  // A file whose metadata could not be read is still described, with a zero time and size.
  log.stamp = metadata ? "f:" + stamp_body(*metadata) : "f:0:0";
  return log;
}

LogFile file_log(std::string_view agent, std::string_view path) {
  struct stat st {};
  // stat needs a terminating null, which a string_view does not promise.
  const std::string owned(path);
  return file_log(agent, path, ::stat(owned.c_str(), &st) == 0 ? std::optional(st) : std::nullopt);
}

namespace {

// A parent log's stamp followed by what its sub-agents' logs add up to (how
// many, the latest modification, the total size), so that a sub-agent's
// new or growing log makes its parent stale while the stamp stays short.
LogFile with_subagent_stamps(LogFile log) {
  const std::vector<std::string> subs = subagent_logs_of(log.agent, log.path);
  if (subs.empty()) return log;
  std::int64_t latest = 0;
  std::int64_t bytes = 0;
  for (const std::string& sub : subs) {
    struct stat st {};
    if (::stat(sub.c_str(), &st) != 0) continue;
    latest = std::max(latest, modification_ms(st).value_or(0));
    bytes += static_cast<std::int64_t>(st.st_size);
  }
  log.stamp += ';';
  append_number(log.stamp, static_cast<std::int64_t>(subs.size()));
  log.stamp += ':';
  append_number(log.stamp, latest);
  log.stamp += ':';
  append_number(log.stamp, bytes);
  return log;
}

}  // namespace

std::optional<std::string> file_witness(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Stricter than a file stamp: without a usable time there is no witness, rather than one with
  // time 0.
  if (!modification_ms(st)) return std::nullopt;
  return stamp_body(st);
}

bool has_jsonl_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A name such as ".jsonl" is a hidden file without an extension. Only the last dot counts, so
  // "a.jsonl.zstd" is refused too.
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "jsonl";
}

// Adds each existing "<home>/<prefix>.../<subfolder>" that `roots` does not hold yet. The prefix
// also matches the agent's plain folder, so the fixed roots must already be in the list to be
// recognised as known.
void add_variant_roots(std::vector<AgentRoot>& roots, const std::string& home, std::string_view agent,
                       std::string_view prefix, std::string_view subfolder) {
  // opendir fails on an empty path, so an empty home is read as the current directory.
  const std::string listed = home.empty() ? "." : home;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(listed.c_str()), ::closedir);
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir.get())) {
    // Copied because the next readdir call may overwrite the entry.
    const std::string raw_name = entry->d_name;
    if (raw_name == "." || raw_name == "..") continue;
    const std::string name = path_text(raw_name);
    if (!name.starts_with(prefix) || contains(name, "backup") || contains(name, "fallback")) continue;
    // Built from the name as the directory gave it, so that it can be opened; the converted text
    // only serves the tests above.
    std::string candidate = join_path(join_path(home, raw_name), subfolder);
    if (!is_directory(candidate)) continue;
    // Comparing components keeps a repeated or trailing slash from making one folder look like
    // two.
    const auto wanted = components(candidate);
    const bool known = std::any_of(roots.begin(), roots.end(),
                                   [&](const AgentRoot& root) { return components(root.path) == wanted; });
    if (!known) roots.push_back(AgentRoot{std::string(agent), std::move(candidate)});
  }
}

std::vector<LogFile> list_dsh_files(const std::string& home) {
  std::vector<LogFile> logs;
  const std::string root = join_path(home, kDshFolder);
  if (!is_directory(root)) return logs;
  // One chosen candidate per session directory, by the directory's path.
  std::map<std::string, DshCandidate, std::less<>> chosen;
  walk_entries(root, [&](const WalkEntry& entry) {
    const std::string_view name = entry.name;
    if (!utf8::is_valid(name) || !name.starts_with("session") || name == "session.lock") return;
    if (!name.ends_with(".jsonl") && !name.ends_with(".jsonl.zstd")) return;
    DshCandidate candidate;
    candidate.path = std::string(entry.path);
    candidate.version = dsh_version(name);
    candidate.metadata = entry.metadata();
    if (candidate.metadata) candidate.mtime = candidate.metadata->st_mtim;
    candidate.compressed = name.ends_with(".zstd");
    const std::string_view dir = parent_of(entry.path, name);
    auto it = chosen.find(dir);
    if (it == chosen.end()) {
      chosen.emplace(std::string(dir), std::move(candidate));
    } else if (dsh_wins(candidate, it->second)) {
      it->second = std::move(candidate);
    }
  });
  for (const auto& [dir, candidate] : chosen) logs.push_back(file_log(id::kDsh, candidate.path, candidate.metadata));
  return logs;
}

std::vector<LogFile> list_gemini_files(const std::string& home) {
  std::vector<LogFile> logs;
  const std::string root = join_path(home, kGeminiFolder);
  if (!is_directory(root)) return logs;
  walk_entries(root, [&](const WalkEntry& entry) {
    const std::string_view name = entry.name;
    if (!utf8::is_valid(name) || !name.starts_with("session-")) return;
    if (!name.ends_with(".json") && !name.ends_with(".jsonl")) return;
    if (!ascii_iequals(entry.parent_name, "chats")) return;
    logs.push_back(file_log(id::kGemini, entry.path, entry.metadata()));
  });
  return logs;
}

std::vector<CopilotEventLog> list_copilot_event_logs(const std::string& home) {
  std::vector<CopilotEventLog> found;
  const std::string root = join_path(home, kCopilotFolder);
  if (!is_directory(root)) return found;
  // Only the root's own files and the files of its direct subfolders matter.
  const auto below_root = [&root](std::string_view dir) {
    return dir.size() > root.size() + 1 && dir.starts_with(root) && dir[root.size()] == '/';
  };
  const PruneDir deeper = [&](std::string_view dir) {
    return !below_root(dir) || dir.find('/', root.size() + 1) != std::string_view::npos;
  };
  std::map<std::string, std::size_t, std::less<>> folder_logs;  // session id -> index in `found`
  std::vector<CopilotEventLog> flat;
  walk_entries(
      root,
      [&](const WalkEntry& entry) {
        const std::string_view parent = parent_of(entry.path, entry.name);
        if (parent == root) {
          if (!has_jsonl_extension(entry.name)) return;
          std::string id(entry.name.substr(0, entry.name.size() - std::string_view(".jsonl").size()));
          flat.push_back(CopilotEventLog{path_text(id), file_log(agents::id::kCopilot, entry.path, entry.metadata())});
        } else if (entry.name == "events.jsonl" && below_root(parent)) {
          std::string id = path_text(entry.parent_name);
          folder_logs.emplace(id, found.size());
          found.push_back(CopilotEventLog{std::move(id), file_log(agents::id::kCopilot, entry.path, entry.metadata())});
        }
      },
      deeper);
  for (CopilotEventLog& log : flat) {
    if (!folder_logs.contains(log.session_id)) found.push_back(std::move(log));
  }
  return found;
}

SourceScopes::SourceScopes(std::vector<std::string> scopes) : scopes_(std::move(scopes)) {
  for (std::string& scope : scopes_) {
    while (scope.size() > 1 && scope.back() == '/' && !scope.ends_with("://")) scope.pop_back();
  }
}

namespace {
// `path` is `base` or lies below it.
bool at_or_below(std::string_view path, std::string_view base) {
  if (!path.starts_with(base)) return false;
  // The match must end at a component boundary: "/a/b" takes in "/a/b/c" but not "/a/bc". A base
  // ending in a slash already stands at one.
  return path.size() == base.size() || base.ends_with('/') || path[base.size()] == '/';
}
}  // namespace

// With no scopes at all nothing is covered; listing everything is asked for with a null
// SourceScopes pointer instead.
bool SourceScopes::covers(std::string_view path) const {
  return std::any_of(scopes_.begin(), scopes_.end(), [&](const std::string& scope) { return at_or_below(path, scope); });
}

// True in both directions: for the scope "/h/p/x", the folder "/h/p" must be entered to reach it
// and "/h/p/x/y" lies inside it.
bool SourceScopes::leads_to(std::string_view dir) const {
  return std::any_of(scopes_.begin(), scopes_.end(), [&](const std::string& scope) {
    return at_or_below(dir, scope) || at_or_below(scope, dir);
  });
}

bool SourceScopes::has(std::string_view exact) const {
  return std::find(scopes_.begin(), scopes_.end(), exact) != scopes_.end();
}

std::size_t log_depth_of(std::string_view agent) {
  const agents::Agent* entry = agents::find(agent);
  return entry != nullptr ? entry->discovery.log_depth : kAnyDepth;
}

namespace {

// The registry's roots of the shared walk, then their variants (which never
// repeat a root), those that are directories now.
std::vector<AgentRoot> agent_roots(const std::string& home) {
  std::vector<AgentRoot> roots;
  for (const agents::Agent& agent : agents::kAgents) {
    for (std::string_view relative : agent.discovery.roots) {
      roots.push_back(AgentRoot{std::string(agent.id), join_path(home, relative)});
    }
  }
  for (const agents::Agent& agent : agents::kAgents) {
    for (const agents::VariantRoots& variant : agent.discovery.variants) {
      add_variant_roots(roots, home, agent.id, variant.prefix, variant.folder);
    }
  }
  std::erase_if(roots, [](const AgentRoot& root) { return !is_directory(root.path); });
  return roots;
}

// Every root and folder of the registry below this home: a walk never enters
// another agent's folder nested in its root (Gemini CLI's ".gemini/tmp"
// inside Antigravity's ".gemini").
std::set<std::string, std::less<>> registered_folders(const std::string& home) {
  std::set<std::string, std::less<>> folders;
  for (const agents::Agent& agent : agents::kAgents) {
    for (std::string_view relative : agent.discovery.roots) folders.insert(join_path(home, relative));
    for (std::string_view relative : agent.discovery.folders) folders.insert(join_path(home, relative));
  }
  return folders;
}

}  // namespace

WatchedLocations watched_locations() {
  WatchedLocations found;
  found.home = source_home();
  found.trees = agent_roots(found.home);
  // The folders the agents' own listings read (the DSH, Gemini CLI and
  // Copilot CLI folders, the older session files of Hermes Agent and those
  // beside the Goose database).
  for (const agents::Agent& agent : agents::kAgents) {
    for (std::string_view relative : agent.discovery.folders) {
      std::string path = join_path(found.home, relative);
      if (is_directory(path)) found.trees.push_back(AgentRoot{std::string(agent.id), std::move(path)});
    }
    for (std::string_view relative : agent.discovery.data_folders) {
      if (auto path = agent_db::data_dir(relative)) found.trees.push_back(AgentRoot{std::string(agent.id), std::move(*path)});
    }
  }
  for (AgentRoot& root : document_roots(found.home)) found.trees.push_back(std::move(root));
  for (AgentRoot& root : vscode_chat_roots(found.home)) found.trees.push_back(std::move(root));
  const auto database = [&found](std::string_view agent, std::string path) {
    found.databases.push_back(AgentRoot{std::string(agent), std::move(path)});
  };
  if (auto path = opencode_db_path()) database(id::kOpencode, std::move(*path));
  if (auto path = copilot_db_path()) database(id::kCopilot, std::move(*path));
  if (auto path = goose_db_path()) database(id::kGoose, std::move(*path));
  if (auto path = hermes_db_path()) database(id::kHermes, std::move(*path));
  if (auto path = zed_db_path()) database(id::kZed, std::move(*path));
  if (auto path = kilo_db_path()) database(id::kKilo, std::move(*path));
  for (CrushProject& project : crush_projects()) database(id::kCrush, std::move(project.database));
  for (AgentRoot& root : found.trees) root.log_depth = log_depth_of(root.agent);
  return found;
}

namespace {
using Listing = std::vector<LogFile> (*)(const std::string& home);
constexpr std::pair<std::string_view, Listing> kDocumentListings[] = {
    {id::kCline, &list_cline_files}, {id::kRooCode, &list_roo_code_files},
    {id::kContinue, &list_continue_files}, {id::kAmp, &list_amp_files},
    {id::kDeepseekTui, &list_deepseek_tui_files},
};
}  // namespace

std::vector<LogFile> list_log_files(const SourceScopes* within) {
  const std::string home = source_home();
  const std::vector<AgentRoot> roots = agent_roots(home);
  const std::set<std::string, std::less<>> nested = registered_folders(home);
  const auto covered = [within](std::string_view path) { return within == nullptr || within->covers(path); };

  std::vector<LogFile> logs;
  // The parents listed for their sub-agents' changes in a scoped listing.
  std::set<std::string, std::less<>> parents_listed;
  for (const AgentRoot& root : roots) {
    if (!is_directory(root.path)) continue;  // gone since the roots were checked
    if (within != nullptr && !within->leads_to(root.path)) continue;
    const agents::Agent* agent = agents::find(root.agent);
    if (agent == nullptr) continue;
    PruneDir prune = [within, &nested, &root](std::string_view dir) {
      if (dir != root.path && nested.contains(dir)) return true;
      return within != nullptr && !within->leads_to(dir);
    };
    walk_entries(
        root.path,
        [&](const WalkEntry& entry) {
          if (!has_jsonl_extension(entry.name) || !covered(entry.path)) return;
          std::string text = path_text(entry.path);
          if (!admitted_by(agent->discovery.files, text, entry.name)) return;
          if (root.agent == id::kAntigravity && is_superseded_transcript(root.path, entry)) return;
          if (parent_log_of(root.agent, entry.path)) {
            // Read with its parent, whose stamp covers it; a change to it
            // alone (a scoped listing) lists the parent.
            if (!has_parent_log(root.agent, entry.path)) {
              logs.push_back(file_log(root.agent, entry.path, entry.metadata()));
            } else if (within != nullptr) {
              std::string parent = *parent_log_of(root.agent, entry.path);
              if (!covered(parent) && parents_listed.insert(parent).second) {
                logs.push_back(with_subagent_stamps(file_log(root.agent, parent)));
              }
            }
            return;
          }
          if (root.agent == id::kKimi && !is_kimi_wire_log(root.path, entry)) return;
          logs.push_back(with_subagent_stamps(file_log(root.agent, entry.path, entry.metadata())));
        },
        prune);
  }

  const bool database_listed = within == nullptr || within->has("opencode://");
  const bool storage_listed = within == nullptr || within->has(kOpencodeStoragePrefix);
  if (database_listed || storage_listed) {
    const auto path = opencode_db_path();
    const std::optional<std::string> witness = path ? file_witness(*path) : std::nullopt;
    // The older JSON storage is read for the sessions the database lacks.
    std::unordered_set<std::string> in_database;
    if (auto db = opencode_connection()) {
      for (const OpencodeListed& session : list_opencode_sessions(*db)) {
        in_database.insert(session.id);
        if (!database_listed) continue;
        std::string stamp = "v:";
        append_number(stamp, session.time_updated);
        logs.push_back(LogFile{std::string(id::kOpencode), "opencode://" + session.id, std::move(stamp), witness});
      }
    }
    const auto storage = storage_listed ? opencode_storage_path() : std::nullopt;
    for (const OpencodeStored& session : storage ? list_opencode_storage(*storage, in_database) : std::vector<OpencodeStored>{}) {
      std::string stamp = "v:";
      append_number(stamp, session.time_updated);
      logs.push_back(LogFile{std::string(id::kOpencode), std::string(kOpencodeStoragePrefix) + session.project + "/" + session.id,
                             std::move(stamp), std::nullopt});
    }
  }

  const auto walked = [within, &home](std::string_view relative) {
    return within == nullptr || within->leads_to(join_path(home, relative));
  };
  if (walked(kDshFolder)) {
    for (LogFile& log : list_dsh_files(home)) {
      if (covered(log.path)) logs.push_back(std::move(log));
    }
  }
  if (walked(kGeminiFolder)) {
    for (LogFile& log : list_gemini_files(home)) {
      if (covered(log.path)) logs.push_back(std::move(log));
    }
  }
  // The task folders, the newer Cline store, Continue's sessions and Amp's
  // threads: each listing is two levels deep at most, so a scope that leads
  // into any of their folders lists that agent whole and keeps what it covers
  // (a Cline task migrated to the newer store stays listed once).
  for (const auto& [agent, list] : kDocumentListings) {
    const bool wanted = within == nullptr || std::ranges::any_of(document_roots(home), [&](const AgentRoot& root) {
      return root.agent == agent && within->leads_to(root.path);
    });
    if (!wanted) continue;
    for (LogFile& log : list(home)) {
      if (covered(log.path)) logs.push_back(std::move(log));
    }
  }
  // VS Code's chat files: two levels below workspaceStorage at most.
  if (within == nullptr || std::ranges::any_of(vscode_chat_roots(home), [&](const AgentRoot& root) {
        return within->leads_to(root.path);
      })) {
    for (LogFile& log : list_vscode_chat_files(home)) {
      if (covered(log.path)) logs.push_back(std::move(log));
    }
  }
  // The database agents' sessions count as changed with their database (the
  // scope "<agent>://"), their older files by their folder; a scoped listing
  // opens only the databases its scopes name. Aider's runs are listed only
  // by a whole listing or the scope "aider://": finding them walks the home.
  const std::string goose_folder = agent_db::data_dir(kGooseFolder).value_or("");
  const std::string hermes_folder = join_path(home, kHermesFolder);
  const struct {
    std::string_view agent;
    std::vector<LogFile> (*list)();
    const std::string* folder;
  } database_listings[] = {
      {id::kGoose, &list_goose_sources, &goose_folder},
      {id::kHermes, &list_hermes_sources, &hermes_folder},
      {id::kCrush, &list_crush_sources, nullptr},
      {id::kZed, &list_zed_sources, nullptr},
      {id::kKilo, &list_kilo_sources, nullptr},
  };
  for (const auto& listing : database_listings) {
    const std::string scheme = std::string(listing.agent) + "://";
    const bool folder_wanted = listing.folder != nullptr && !listing.folder->empty() && within != nullptr &&
                               within->leads_to(*listing.folder);
    if (within != nullptr && !within->has(scheme) && !folder_wanted) continue;
    for (LogFile& log : listing.list()) {
      const bool database = log.path.starts_with(scheme);
      if (within == nullptr || (database ? within->has(scheme) : covered(log.path))) logs.push_back(std::move(log));
    }
  }
  if (within == nullptr || within->has("aider://")) {
    for (LogFile& log : list_aider_sources(home, cached_working_directories())) logs.push_back(std::move(log));
  }

  {
    // A session that also has an event log is listed once, from the log: it
    // is the fuller record of the two.
    std::set<std::string, std::less<>> logged;
    for (CopilotEventLog& event_log : list_copilot_event_logs(home)) {
      logged.insert(std::move(event_log.session_id));
      if (covered(event_log.log.path)) logs.push_back(std::move(event_log.log));
    }
    const bool databases = within == nullptr || within->has("copilot://");
    const auto path = databases ? copilot_db_path() : std::nullopt;
    const std::optional<std::string> witness = path ? file_witness(*path) : std::nullopt;
    if (const auto again = databases ? copilot_db_path() : std::nullopt) {
      if (auto db = open_copilot_db(*again)) {
        for (ListedSession& session : list_copilot_sessions(*db)) {
          if (logged.contains(session.id)) continue;
          logs.push_back(LogFile{std::string(id::kCopilot), "copilot://" + session.id, "v:" + session.updated, witness});
        }
      }
    }
  }

  std::stable_sort(logs.begin(), logs.end(), [](const LogFile& a, const LogFile& b) { return a.path < b.path; });
  return logs;
}

}  // namespace tk::sources
