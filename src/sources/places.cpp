/*
 * Works out, agent by agent in the registry's order, the paths where each agent's sources may lie,
 * and marks which of them exist. The registry supplies roots, variants and folders; the tables
 * here add databases, thread folders and the editors' extension folders. Everything passes through
 * one PlaceList, which drops repeats and fills the answer in order of first mention. The result
 * can then be written out as JSON for the command.
 */
#include "sources/places.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <set>
#include <string_view>

#include "agents/registry.hpp"
#include "sources/home.hpp"
#include "sources/task_folders.hpp"
#include "sources/vscode_chat.hpp"
#include "util/json_write.hpp"
#include "util/file_identity.hpp"

namespace tk::sources {

namespace {

namespace id = agents::id;

// Where a place lies: below the home, or below the data home (XDG_DATA_HOME
// when it is absolute, and ~/.local/share, as the database readers look).
enum class Base { home, data };

struct ListingPlace {
  std::string_view agent;
  Base base;
  std::string_view relative;
};

// The places the listings that need real code read (databases, task
// folders, thread folders); the registry holds the walked folders.
constexpr std::array kListingPlaces{
    ListingPlace{id::kOpencode, Base::data, "opencode/opencode.db"},
    ListingPlace{id::kCopilot, Base::home, ".copilot/session-store.db"},
    ListingPlace{id::kCline, Base::home, ".cline/data/sessions"},
    ListingPlace{id::kGoose, Base::data, "goose/sessions/sessions.db"},
    ListingPlace{id::kContinue, Base::home, ".continue/sessions"},
    ListingPlace{id::kCrush, Base::data, "crush/projects.json"},
    ListingPlace{id::kHermes, Base::home, ".hermes/state.db"},
    ListingPlace{id::kZed, Base::data, "zed/threads/threads.db"},
    ListingPlace{id::kAmp, Base::home, ".local/share/amp/threads"},
    ListingPlace{id::kKilo, Base::data, "kilo/kilo.db"},
};

// The editors' extension folders (Cline, Roo Code) below each editor's
// configuration folder.
struct ExtensionPlace {
  std::string_view agent;
  std::string_view extension;
};
constexpr std::array kExtensionPlaces{
    ExtensionPlace{id::kCline, "saoudrizwan.claude-dev"},
    ExtensionPlace{id::kRooCode, "rooveterinaryinc.roo-cline"},
};

// Follows links, so a dangling one counts as absent, as does a path that cannot be examined. Any
// kind of file will do, not only a folder.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Never empty, which add_data relies on when it falls back to the first base. A relative
// XDG_DATA_HOME is ignored: "data" leaves only <home>/.local/share, while "/data" gives /data and
// then <home>/.local/share.
std::vector<std::string> data_homes(const std::string& home) {
  std::vector<std::string> bases;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') bases.emplace_back(xdg);
  bases.push_back(join_path(home, ".local/share"));
  return bases;
}

// The home's entries beginning with `prefix` (the plain one excluded: it is
// the registry's root), in name order.
std::vector<std::string> variant_entries(const std::string& home, std::string_view prefix) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(home.c_str());
  // A home that cannot be opened only costs the variants; the fixed places are still listed.
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() > prefix.size() && name.starts_with(prefix)) names.emplace_back(name);
  }
  ::closedir(dir);
  // readdir promises no order; sorting keeps the answer the same from one call to the next.
  std::sort(names.begin(), names.end());
  return names;
}

// Appends to the caller's vector through a reference, so that vector must outlive the list.
class PlaceList {
 public:
  explicit PlaceList(std::vector<SourcePlace>& out) : out_(out) {}

  void add(std::string_view agent, const std::string& path) {
    // Agent and path together form the key: two agents may share a path, while a second mention by
    // the same agent, from the registry and then a table for instance, is dropped and the first
    // keeps its position.
    if (!seen_.insert({std::string(agent), path}).second) return;
    out_.push_back(SourcePlace{std::string(agent), path_text(path), exists(path)});
  }

  // Below the data home: the first base that holds it, else the first base
  // (where the agent would put it).
  void add_data(std::string_view agent, std::string_view relative, const std::vector<std::string>& bases) {
    // With the bases /data and /home/u/.local/share, a "kilo/kilo.db" present only under the
    // second is reported there; if neither holds it, /data/kilo/kilo.db is reported as not found.
    for (const auto& base : bases) {
      const std::string path = join_path(base, relative);
      if (exists(path)) return add(agent, path);
    }
    add(agent, join_path(bases.front(), relative));
  }

 private:
  std::vector<SourcePlace>& out_;
  std::set<std::pair<std::string, std::string>> seen_;
};

}  // namespace

std::vector<SourcePlace> list_source_places(const std::string& home) {
  std::vector<SourcePlace> places;
  PlaceList list(places);
  const std::vector<std::string> bases = data_homes(home);
  for (const agents::Agent& agent : agents::kAgents) {
    const auto& discovery = agent.discovery;
    for (const auto root : discovery.roots) list.add(agent.id, join_path(home, root));
    for (const auto& variant : discovery.variants) {
      for (const auto& name : variant_entries(home, variant.prefix)) {
        const std::string path = join_path(join_path(home, name), variant.folder);
        // Only variants that are there: the home's every entry is no place.
        if (is_directory(path)) list.add(agent.id, path);
      }
    }
    for (const auto folder : discovery.folders) list.add(agent.id, join_path(home, folder));
    for (const auto folder : discovery.data_folders) list.add_data(agent.id, folder, bases);
    for (const auto& extension : kExtensionPlaces) {
      if (extension.agent != agent.id) continue;
      // Gives <home>/.config/<editor>/User/globalStorage/<extension>/tasks for each editor,
      // present or not.
      for (const char* editor : kEditorConfigFolders) {
        const std::string storage = join_path(join_path(join_path(home, ".config"), editor), "User/globalStorage");
        list.add(agent.id, join_path(join_path(storage, extension.extension), "tasks"));
      }
    }
    // Chats of a workspace and those of windows without one lie in separate folders, so each
    // editor adds two places.
    if (agent.id == id::kVscodeCopilot) {
      for (const char* editor : kChatEditorFolders) {
        const std::string user = join_path(join_path(join_path(home, ".config"), editor), "User");
        list.add(agent.id, join_path(user, "workspaceStorage"));
        list.add(agent.id, join_path(user, "globalStorage/emptyWindowChatSessions"));
      }
    }
    for (const auto& listing : kListingPlaces) {
      if (listing.agent != agent.id) continue;
      if (listing.base == Base::home) list.add(agent.id, join_path(home, listing.relative));
      else list.add_data(agent.id, listing.relative, bases);
    }
  }
  return places;
}

std::vector<SourcePlace> list_source_places_blocking() { return list_source_places(source_home()); }

std::string encode_source_places(const std::vector<SourcePlace>& places) {
  std::string out = "[";
  for (std::size_t i = 0; i < places.size(); ++i) {
    // The comma goes before each element but the first, so an empty list gives "[]".
    if (i > 0) out += ',';
    out += '{';
    json_write::key(out, "agent", true);
    json_write::string(out, places[i].agent);
    json_write::key(out, "place");
    json_write::string(out, places[i].place);
    json_write::key(out, "found");
    json_write::boolean(out, places[i].found);
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace tk::sources
