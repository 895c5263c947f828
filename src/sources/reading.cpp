#include "sources/reading.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <cstdlib>
#include <optional>
#include <variant>

#include "agents/registry.hpp"
#include "archive/kept_copies.hpp"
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
#include "sources/zed_db.hpp"
#include "util/file_descriptor.hpp"
#include "util/utf8.hpp"

namespace tk::sources {

namespace {

constexpr std::size_t kZstdInputBuffer = 8192;
constexpr std::size_t kTypicalRatio = 8;               // JSON lines compress about 5 to 10 times
constexpr std::size_t kMinOutputBuffer = 64 * 1024;
constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";
// What a database session or an Aider run is taken to be before it is read.
constexpr std::size_t kTypicalSessionBytes = 256 * 1024;

bool has_dot_before(std::string_view name) { return name.size() > 6; }

std::string refusal(std::string_view path) {
  return "refusing to read file outside the known agent log locations: " + std::string(path);
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A name that is not valid UTF-8 counts as empty and so matches nothing.
std::string comparable_name(std::string_view name) {
  return utf8::is_valid(name) ? lower_ascii(name) : std::string();
}

// A second installation's folder: Kimi Code's ".kimi-*", and every folder
// discovery walks as an agent's variant (any name that begins with the
// agent's folder name, ".workbuddy2" as well as ".workbuddy-2"), so that
// nothing discovery lists is refused here.
bool is_prefixed_variant(std::string_view first) {
  if (first.starts_with(".kimi-")) return true;
  for (const agents::Agent& agent : agents::kAgents) {
    for (const agents::VariantRoots& variant : agent.discovery.variants) {
      if (first.starts_with(variant.prefix)) return true;
    }
  }
  return false;
}

// The components of a remainder, compared without ASCII case.
bool components_are(const std::vector<std::string>& remainder, std::initializer_list<std::string_view> expected) {
  if (remainder.size() < expected.size()) return false;
  std::size_t i = 0;
  for (std::string_view part : expected) {
    if (!part.empty() && comparable_name(remainder[i]) != part) return false;
    ++i;
  }
  return true;
}

// The same for a folder written as a path ("" nowhere), as discovery and the
// registry write them.
bool components_are(const std::vector<std::string>& remainder, std::string_view folder) {
  std::size_t i = 0;
  for (std::size_t start = 0; start <= folder.size(); ++i) {
    const std::size_t slash = std::min(folder.find('/', start), folder.size());
    if (i >= remainder.size() || comparable_name(remainder[i]) != folder.substr(start, slash - start)) return false;
    start = slash + 1;
  }
  return true;
}

struct NewerAgentFolder {
  std::string_view folder;      // the folder discovery walks, lower case
  std::size_t exact_size;       // the remainder's length, 0 for any below the folder
  std::string_view log_name;    // the log's exact name, empty for any ".jsonl", "-" for none
  std::string_view beside;      // the file beside the log that names it
};

constexpr NewerAgentFolder kNewerAgentFolders[] = {
    {".openclaude/projects", 0, {}, {}},
    {".qoder/projects", 0, {}, {}},
    {".qoderwork/projects", 0, {}, {}},
    {".config/qoder/sharedclientcache/cli/projects", 6, {}, {}},
    {".omp/agent/sessions", 0, {}, {}},
    {".iflow/projects", 0, {}, {}},
    {".local/share/gptme/logs", 6, "conversation.jsonl", "config.toml"},
    {".vibe/logs/session", 5, "messages.jsonl", "meta.json"},
    {".grok/sessions", 5, "chat_history.jsonl", "summary.json"},
    {".kiro/sessions/cli", 4, {}, ".json"},
    {".deepseek/sessions", 3, "-", ".json"},
    {".codewhale/sessions", 3, "-", ".json"},
};

std::size_t component_count(std::string_view folder) { return static_cast<std::size_t>(std::count(folder.begin(), folder.end(), '/')) + 1; }

std::optional<std::size_t> newer_agent_root(const std::vector<std::string>& remainder, std::string_view name, bool jsonl) {
  for (const NewerAgentFolder& known : kNewerAgentFolders) {
    const std::size_t depth = component_count(known.folder);
    const bool sized = known.exact_size == 0 ? remainder.size() > depth + 1 : remainder.size() == known.exact_size;
    if (!sized || !components_are(remainder, known.folder)) continue;
    const bool log = known.log_name == "-" ? false : known.log_name.empty() ? jsonl : name == known.log_name;
    // A suffix ("…/<id>.json") or a whole name ("meta.json").
    const bool beside = !known.beside.empty() && (known.beside.starts_with('.') ? name.ends_with(known.beside) && name.size() > known.beside.size() : name == known.beside);
    return log || beside ? std::optional(depth) : std::nullopt;
  }
  return std::nullopt;
}

// The agents whose logs sit at fixed depths: the file name alone is not
// enough, the whole shape of the remainder is checked. Answers how many
// components of the remainder form the folder discovery walks, or nothing
// when the remainder is none of theirs.
std::optional<std::size_t> fixed_depth_root(const std::vector<std::string>& remainder) {
  const std::string name = comparable_name(remainder.back());
  const std::size_t size = remainder.size();
  // .config/<editor>/User/globalStorage/<extension>/tasks/<id>/<file>
  if (size == 8 && components_are(remainder, {".config", "", "user", "globalstorage", "", "tasks"})) {
    const std::string editor = comparable_name(remainder[1]);
    const std::string extension = comparable_name(remainder[4]);
    const bool known_editor = std::ranges::any_of(kEditorConfigFolders, [&](const char* known) { return comparable_name(known) == editor; });
    if (!known_editor || comparable_name(remainder[6]).empty()) return std::nullopt;
    if (extension == "saoudrizwan.claude-dev" && name == "api_conversation_history.json") return 6;
    if (extension == "rooveterinaryinc.roo-cline" && (name == "api_conversation_history.json" || name == "history_item.json")) {
      return 6;
    }
    return std::nullopt;
  }
  // .config/<editor>/User/workspaceStorage/<hash>/chatSessions/<id>.json[l],
  // the workspace's workspace.json (its folder) and
  // .config/<editor>/User/globalStorage/emptyWindowChatSessions/<id>.json[l]
  if ((size == 6 || size == 7) && components_are(remainder, {".config", "", "user"})) {
    const std::string editor = comparable_name(remainder[1]);
    const bool chat_editor =
        std::ranges::any_of(kChatEditorFolders, [&](const char* known) { return comparable_name(known) == editor; });
    const bool chat_file = name.size() > 5 && (name.ends_with(".json") || name.ends_with(".jsonl"));
    if (!chat_editor) return std::nullopt;
    const std::string storage = comparable_name(remainder[3]);
    if (storage == "workspacestorage" && !comparable_name(remainder[4]).empty()) {
      if (size == 7 && comparable_name(remainder[5]) == "chatsessions" && chat_file) return 4;
      if (size == 6 && name == "workspace.json") return 4;
    }
    if (size == 6 && storage == "globalstorage" && comparable_name(remainder[4]) == "emptywindowchatsessions" && chat_file) {
      return 5;
    }
    return std::nullopt;
  }
  // .cline/data/sessions/<id>/<id>.messages.json and its manifest <id>.json
  if (size == 5 && components_are(remainder, {".cline", "data", "sessions"}) && name.ends_with(".json")) return 3;
  if (size == 3 && components_are(remainder, {".continue", "sessions"}) && name.ends_with(".json")) return 2;
  if (size == 5 && components_are(remainder, ".local/share/amp/threads") && name.starts_with("t-") &&
      name.ends_with(".json")) {
    return 4;
  }
  // Goose's older session files beside its database; Hermes Agent's older
  // session documents.
  if (size == 5 && components_are(remainder, ".local/share/goose/sessions") && name.ends_with(".jsonl")) {
    return 4;
  }
  if (size == 3 && components_are(remainder, {".hermes", "sessions"}) && name.starts_with("session_") &&
      name.ends_with(".json")) {
    return 2;
  }
  const bool jsonl = name.ends_with(".jsonl");
  // The newer command-line agents' logs, and the files beside them that name
  // a session (gptme's config.toml, Mistral Vibe's meta.json, Grok's
  // summary.json, Kiro CLI's <id>.json).
  if (const auto depth = newer_agent_root(remainder, name, jsonl)) return depth;
  if (size > 3 && components_are(remainder, {".pi", "agent", "sessions"}) && jsonl) return 3;
  if (size > 2 && components_are(remainder, {".factory", "sessions"}) && jsonl) return 2;
  if (size > 3 && components_are(remainder, {".qwen", "projects"}) && jsonl) {
    for (std::size_t i = 2; i + 1 < size; ++i) {
      if (comparable_name(remainder[i]) == "chats") return 2;
    }
  }
  return std::nullopt;
}

bool location_accepts(const std::vector<std::string>& remainder) {
  const std::string first = comparable_name(remainder.front());
  const std::string name = comparable_name(remainder.back());
  if (name.empty()) return false;
  if (fixed_depth_root(remainder)) return true;
  const bool jsonl = name.ends_with(".jsonl");
  // Kimi Code's state.json (title, working directory) below its sessions.
  if ((first == ".kimi" || first.starts_with(".kimi-")) && name == "state.json") {
    return remainder.size() > 3 && comparable_name(remainder[1]) == "sessions";
  }
  if (first == ".claude" || first == ".codex" || first == ".cursor" || first == ".kimi" || first == ".workbuddy" ||
      first == ".openclaw" || first == ".codebuddy" || is_prefixed_variant(first)) {
    return jsonl;
  }
  if (first == ".gemini") {
    if (jsonl) return true;
    // Gemini CLI's record of a project's folder: tmp/<project>/.project_root.
    if (name == ".project_root") return remainder.size() == 4 && comparable_name(remainder[1]) == "tmp";
    bool in_chats = false;
    for (const std::string& part : remainder) in_chats = in_chats || comparable_name(part) == "chats";
    return in_chats && name.starts_with("session-") && name.ends_with(".json");
  }
  if (first == ".copilot") return jsonl || name == "session-store.db";
  // TRAE CLI's rollouts below .trae/cli (its sessions and their archive).
  if (first == ".trae") return jsonl && remainder.size() > 3 && comparable_name(remainder[1]) == "cli";
  if (first == ".dsh") return jsonl || name.ends_with(".jsonl.zstd");
  return false;
}

// The folder below an agent's own folder that discovery walks as a root,
// which may itself be a link like the agent's folder ("~/.claude/projects"
// pointing at another disk). Nothing below it is ever a link discovery lists.
std::string_view walked_subfolder(std::string_view first) {
  if (first == ".claude" || first == ".cursor" || first == ".workbuddy" || first == ".codebuddy" ||
      first.starts_with(".workbuddy-") || first.starts_with(".codebuddy-")) {
    return "projects";
  }
  if (first == ".codex" || first == ".kimi" || first.starts_with(".kimi-") || first == ".dsh") return "sessions";
  if (first == ".openclaw" || first.starts_with(".openclaw-")) return "agents";
  if (first == ".gemini") return "tmp";
  if (first == ".copilot") return "session-state";
  if (first == ".trae") return "cli";
  return {};
}

// A lexically approved file: its normalised path and how many of its
// components make up the allowed root (the home, the agent's folder and,
// when the path goes through it, the walked subfolder).
struct ApprovedFile {
  NormalPath normal;
  std::size_t root_components = 0;
};

std::optional<ApprovedFile> approve(std::string_view path, std::string_view home) {
  // The check is on text but the file is opened by a C string, which a NUL
  // would cut short: ".codex/auth.json\0.jsonl" would be approved as a log.
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  const NormalPath normal_home = normalize_path(home);
  ApprovedFile approved{normalize_path(path), 0};
  if (approved.normal.absolute != normal_home.absolute) return std::nullopt;
  const auto& base = normal_home.components;
  const auto& parts = approved.normal.components;
  if (parts.size() <= base.size()) return std::nullopt;  // the remainder would be empty
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (parts[i] != base[i]) return std::nullopt;
  }
  const std::vector<std::string> remainder(parts.begin() + static_cast<std::ptrdiff_t>(base.size()), parts.end());
  if (!location_accepts(remainder)) return std::nullopt;
  if (const auto depth = fixed_depth_root(remainder)) {
    approved.root_components = base.size() + *depth;
    return approved;
  }
  approved.root_components = base.size() + 1;
  const std::string_view subfolder = walked_subfolder(comparable_name(remainder.front()));
  if (remainder.size() > 2 && !subfolder.empty() && comparable_name(remainder[1]) == subfolder) {
    ++approved.root_components;
  }
  return approved;
}

std::string os_error(int code) { return std::strerror(code); }

// Why a file below its agent's root could not be reached.
struct Unreachable {
  bool link = false;  // a component below the root is a symbolic link
  int error = 0;      // otherwise the system's error
};

// The approved file, reached from the agent's root one folder at a time.
struct Located {
  FileDescriptor folder{-1};  // the folder that holds the file
  std::string name;
  struct stat entry {};  // the file's own metadata, a link not followed
};

bool is_link_at(int folder, const std::string& name) {
  struct stat st {};
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// The location check is lexical, and a link planted in an agent folder (or a
// folder swapped for one after the check) could point anywhere. The root
// (home, agent folder, walked subfolder) is opened following links, as
// discovery follows a linked root; every folder below it is opened relative
// to its parent with O_NOFOLLOW, so no link below the root is ever crossed.
std::variant<Located, Unreachable> locate(const ApprovedFile& approved) {
  const auto& parts = approved.normal.components;
  const auto root_end = parts.begin() + static_cast<std::ptrdiff_t>(approved.root_components);
  const NormalPath root{approved.normal.absolute, {parts.begin(), root_end}};
  constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  Located located;
  located.folder = FileDescriptor(::open(root.text().c_str(), kFolderFlags));
  if (!located.folder.valid()) return Unreachable{false, errno};
  for (std::size_t i = approved.root_components; i + 1 < parts.size(); ++i) {
    FileDescriptor next(::openat(located.folder.get(), parts[i].c_str(), kFolderFlags | O_NOFOLLOW));
    if (!next.valid()) {
      const int error = errno;
      const bool link = (error == ENOTDIR || error == ELOOP) && is_link_at(located.folder.get(), parts[i]);
      return link ? Unreachable{true, 0} : Unreachable{false, error};
    }
    located.folder = std::move(next);
  }
  located.name = parts.back();
  if (::fstatat(located.folder.get(), located.name.c_str(), &located.entry, AT_SYMLINK_NOFOLLOW) != 0) {
    return Unreachable{false, errno};
  }
  if (S_ISLNK(located.entry.st_mode)) return Unreachable{true, 0};
  return located;
}

// Opens for reading only. O_NONBLOCK keeps a FIFO swapped in after the check
// from blocking the worker; it changes nothing for regular files. O_NOFOLLOW
// refuses a link swapped in for the file itself.
FileDescriptor open_located(const Located& located) {
  return FileDescriptor(
      ::openat(located.folder.get(), located.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
}

// Why a reached entry cannot be read as a log, or nothing when it can.
std::optional<std::string> unreadable_kind(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return std::string("not a regular file");
  return std::nullopt;
}

// Reads up to `limit` bytes, and one more to learn whether there were more,
// sizing the buffer first for `expected` bytes. Returns the OS error code on
// failure.
int read_up_to(int fd, std::string& out, std::size_t limit, std::size_t expected) {
  std::size_t used = 0;
  out.resize(std::min(limit, expected) + 1);
  for (;;) {
    if (used == out.size()) out.resize(std::min(limit + 1, std::max<std::size_t>(used * 2, 65536)));
    if (used >= limit + 1) break;
    const ssize_t got = ::read(fd, out.data() + used, out.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  out.resize(used);
  return 0;
}

Result<std::string> read_plain(const ApprovedFile& approved, const std::string& shown) {
  auto reached = locate(approved);
  if (const auto* missing = std::get_if<Unreachable>(&reached)) {
    if (missing->link) return fail(refusal(shown));
    return fail("cannot stat " + shown + ": " + os_error(missing->error));
  }
  const Located& located = std::get<Located>(reached);
  if (auto kind = unreadable_kind(located.entry)) return fail("cannot read " + shown + ": " + *kind);
  if (located.entry.st_size > static_cast<off_t>(kReadLimitBytes)) return fail(oversize_refusal(shown));
  const FileDescriptor fd = open_located(located);
  if (!fd.valid()) {
    if (errno == ELOOP) return fail(refusal(shown));
    return fail("cannot read " + shown + ": " + os_error(errno));
  }
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return fail("cannot read " + shown + ": " + os_error(errno));
  if (auto kind = unreadable_kind(opened)) return fail("cannot read " + shown + ": " + *kind);
  std::string text;
  if (const int error = read_up_to(fd.get(), text, kReadLimitBytes, static_cast<std::size_t>(opened.st_size));
      error != 0) {
    return fail("cannot read " + shown + ": " + os_error(error));
  }
  // The file grew past the limit after its size was checked.
  if (text.size() > kReadLimitBytes) return fail(oversize_refusal(shown));
  if (!utf8::is_valid(text)) return fail("cannot read " + shown + ": " + kNotUtf8);
  return text;
}

struct FreeDStream {
  void operator()(ZSTD_DStream* stream) const noexcept { ZSTD_freeDStream(stream); }
};

Result<std::string> read_zstd(const ApprovedFile& approved, const std::string& shown) {
  const std::string quoted = quoted_path(shown);
  auto reached = locate(approved);
  if (const auto* missing = std::get_if<Unreachable>(&reached)) {
    if (missing->link) return fail(refusal(shown));
    return fail("cannot open " + quoted + ": " + os_error(missing->error));
  }
  const Located& located = std::get<Located>(reached);
  // A FIFO would otherwise read as an empty stream.
  if (auto kind = unreadable_kind(located.entry)) return fail("cannot read " + quoted + ": " + *kind);
  const FileDescriptor fd = open_located(located);
  if (!fd.valid()) {
    if (errno == ELOOP) return fail(refusal(shown));
    return fail("cannot open " + quoted + ": " + os_error(errno));
  }
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return fail("cannot read " + quoted + ": " + os_error(errno));
  if (auto kind = unreadable_kind(opened)) return fail("cannot read " + quoted + ": " + *kind);
  std::unique_ptr<ZSTD_DStream, FreeDStream> stream(ZSTD_createDStream());
  if (!stream) return fail("cannot decode " + quoted + ": cannot allocate the decompressor");
  if (const std::size_t init = ZSTD_initDStream(stream.get()); ZSTD_isError(init)) {
    return fail("cannot decode " + quoted + ": " + ZSTD_getErrorName(init));
  }

  std::string text;
  std::size_t produced = 0;
  // A first guess at the decompressed size saves regrowing (and copying) a
  // large text: the frame's declared size when its header has one, else a
  // typical ratio for JSON lines; both bounded by the limit.
  bool sized = false;
  const auto size_hint = [&](const char* head, std::size_t length) {
    const unsigned long long declared = ZSTD_getFrameContentSize(head, length);
    std::size_t guess = static_cast<std::size_t>(opened.st_size) * kTypicalRatio;
    if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR) {
      guess = static_cast<std::size_t>(std::min<unsigned long long>(declared, kReadLimitBytes));
    }
    return std::clamp<std::size_t>(guess, kMinOutputBuffer, kReadLimitBytes);
  };
  char input_buffer[kZstdInputBuffer];
  ZSTD_inBuffer input{input_buffer, 0, 0};
  bool end_of_file = false;
  // What the decoder still expects: 0 once every frame so far is complete and
  // flushed. A file that ends while it is not 0 ends inside a frame.
  std::size_t pending = 0;
  while (produced < kReadLimitBytes) {
    if (input.pos == input.size && !end_of_file) {
      const ssize_t got = ::read(fd.get(), input_buffer, sizeof input_buffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        return fail("cannot read " + quoted + ": " + os_error(errno));
      }
      end_of_file = got == 0;
      input = ZSTD_inBuffer{input_buffer, static_cast<std::size_t>(got), 0};
    }
    if (end_of_file && pending == 0) break;
    if (!sized) {
      text.resize(size_hint(input_buffer, input.size));
      sized = true;
    } else if (text.size() == produced) {
      text.resize(std::min(kReadLimitBytes, produced * 2));
    }
    ZSTD_outBuffer output{text.data(), text.size(), produced};
    pending = ZSTD_decompressStream(stream.get(), &output, &input);
    if (ZSTD_isError(pending)) return fail("cannot read " + quoted + ": " + ZSTD_getErrorName(pending));
    const bool progressed = output.pos != produced;
    produced = output.pos;
    if (end_of_file && pending != 0 && !progressed && produced < text.size()) {
      return fail("cannot read " + quoted + ": incomplete zstd frame at the end of the file");
    }
  }
  // Anything past the limit is neither read nor reported.
  text.resize(produced);
  if (!utf8::is_valid(text)) return fail("cannot read " + quoted + ": " + kNotUtf8);
  return text;
}

struct DatabaseReader {
  std::string_view prefix;
  std::string_view label;
  Result<std::string> (*read)(const std::string& id);
};

constexpr DatabaseReader kDatabaseReaders[] = {
    {"goose://", "Goose", &read_goose_session},
    {"hermes://", "Hermes Agent", &read_hermes_session},
    {"crush://", "Crush", &read_crush_session},
    {"zed://", "Zed", &read_zed_thread},
    {"kilo://", "Kilo", &read_kilo_session},
};
constexpr std::string_view kAider = "aider://";

// Goose keeps its older session files in its folder under XDG_DATA_HOME,
// which need not lie below the home: a file directly in that folder, with
// the log extension and no link on the way from the folder, is read.
std::optional<ApprovedFile> goose_file_under_data_home(std::string_view path) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg == nullptr || xdg[0] != '/') return std::nullopt;
  const NormalPath folder = normalize_path(std::string(xdg) + "/goose/sessions");
  const NormalPath file = normalize_path(path);
  if (!file.absolute || file.components.size() != folder.components.size() + 1) return std::nullopt;
  if (!std::equal(folder.components.begin(), folder.components.end(), file.components.begin())) return std::nullopt;
  const std::string name = comparable_name(file.components.back());
  if (!name.ends_with(".jsonl") || !has_dot_before(name)) return std::nullopt;
  return ApprovedFile{file, folder.components.size()};
}

}  // namespace

std::string NormalPath::text() const {
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i != 0) out += '/';
    out += components[i];
  }
  return out;
}

NormalPath normalize_path(std::string_view path) {
  NormalPath result;
  result.absolute = !path.empty() && path.front() == '/';
  std::size_t i = 0;
  while (i <= path.size()) {
    const std::size_t slash = path.find('/', i);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view part = path.substr(i, end - i);
    if (part == "..") {
      if (!result.components.empty()) result.components.pop_back();
    } else if (!part.empty() && part != ".") {
      result.components.emplace_back(part);
    }
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  return result;
}

bool is_valid_session_id(std::string_view id) {
  if (id.empty()) return false;
  for (const char c : id) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

std::string quoted_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\u{";
          if (byte >= 0x10) out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
          out += '}';
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::optional<std::string> allowed_log_file(std::string_view path, std::string_view home) {
  auto approved = approve(path, home);
  if (!approved) return std::nullopt;
  return approved->normal.text();
}

namespace {

Result<std::string> read_source(const std::string& path) {
  constexpr std::string_view kOpencode = "opencode://";
  constexpr std::string_view kCopilot = "copilot://";
  if (path.size() >= kOpencode.size() && path.starts_with(kOpencode)) {
    const std::string id = path.substr(kOpencode.size());
    if (!is_valid_session_id(id)) return fail("invalid OpenCode session id: " + id);
    return read_opencode_session(id);
  }
  if (path.starts_with(kOpencodeStoragePrefix)) return read_opencode_storage_session(std::string_view(path).substr(kOpencodeStoragePrefix.size()));
  if (path.starts_with(kCopilot)) {
    const std::string id = path.substr(kCopilot.size());
    if (!is_valid_session_id(id)) return fail("invalid Copilot session id: " + id);
    return read_copilot_session(id);
  }
  for (const auto& [prefix, label, reader] : kDatabaseReaders) {
    if (!path.starts_with(prefix)) continue;
    const std::string id = path.substr(prefix.size());
    if (!is_valid_session_id(id)) return fail("invalid " + std::string(label) + " session id: " + id);
    return reader(id);
  }
  if (path.starts_with(kAider)) return read_aider_run(path.substr(kAider.size()));
  if (const auto goose = goose_file_under_data_home(path)) return read_plain(*goose, path);
  // Read the normalised path, so the location approved is the one read.
  const auto approved = approve(path, source_home());
  if (!approved) return fail(refusal(path));
  if (path.ends_with(".jsonl.zstd")) return read_zstd(*approved, path);
  return read_plain(*approved, path);
}

// A database session whose row is gone fails in its reader's own words; a
// file is gone when nothing is at its path any more.
bool source_is_gone(const std::string& path) {
  if (path.find("://") != std::string::npos) return true;
  struct stat st {};
  return path.find('\0') == std::string::npos && ::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

}  // namespace

Result<std::string> read_log_file(const std::string& path) {
  Result<std::string> read = read_source(path);
  if (read || !source_is_gone(path)) return read;
  // Every reader and parser works on the kept copy as on the source.
  if (auto kept = archive::kept_text(path)) return std::move(*kept);
  return read;
}

std::size_t read_size_estimate(const std::string& path) {
  constexpr std::string_view kZed = "zed://";
  if (path.starts_with(kZed)) {
    const std::string id = path.substr(kZed.size());
    if (!is_valid_session_id(id)) return 0;
    return std::min(kReadLimitBytes, zed_thread_size_estimate(id).value_or(kTypicalSessionBytes));
  }
  if (path.find("://") != std::string::npos) return kTypicalSessionBytes;
  // Only an estimate: the read itself applies every rule to the path.
  struct stat st {};
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  const auto size = static_cast<std::size_t>(st.st_size);
  if (path.ends_with(".jsonl.zstd")) return std::min(kReadLimitBytes, size * kTypicalRatio);
  return std::min(kReadLimitBytes, size);
}

}  // namespace tk::sources
