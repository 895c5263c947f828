/*
 * Keeps copies of source texts, so that a text can still be read after its source is gone. A
 * manifest entry per path names the chunks that make up the text; the chunks are blobs, shared
 * between entries and counted by reference. keep stores the new bytes first and then swaps the
 * entry, flush_kept flushes a batch, and kept_text joins the chunks and checks the result against
 * the entry's digest. One Store per process holds the manifest, the counts and the aliases;
 * functions get it from store() and then take its mutex, which is not recursive.
 */
#include "archive/kept_copies.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "archive/blob_store.hpp"
#include "archive/durable_file.hpp"
#include "util/app_dirs.hpp"
#include "util/log.hpp"

namespace tk::archive {

namespace {

using nlohmann::json;

// An append-only log kept through many appends would otherwise be read back
// from a long chain of small blobs; past this many its text is kept whole
// again (the old chunks go, so the store does not grow by it).
constexpr std::size_t kMaxChunks = 64;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A text shorter than kHeadBytes is hashed whole, so two heads are comparable only when both texts
// reach that length; begins_with relies on this.
std::string head_digest(std::string_view text) { return digest_of(text.substr(0, std::min(text.size(), kHeadBytes))); }

// Only the exact value 0 switches copies off; it wins over the stored setting without changing it.
bool forced_off() {
  const char* value = std::getenv("THREADKEEP_KEEP_COPIES");
  return value != nullptr && std::string_view(value) == "0";
}

// The state of one kept folder: its blobs, its manifest, its setting, and the reference counts and
// aliases held in memory. The counts are rebuilt from the manifest at open and are not stored, so
// a change to an entry's chunks has to go through replace to keep them right.
class Store {
 public:
  explicit Store(std::string folder)
      : folder_(std::move(folder)), blobs_(folder_ + "/blobs"), manifest_(folder_ + "/manifest.jsonl") {}

  // Loads and checks the manifest. Nothing is made before the first copy
  // is kept: a listing or a read leaves the data folder as it was.
  Status open() {
    if (::access(folder_.c_str(), F_OK) != 0) return ok_status();
    if (Status made = ensure_folders(); !made) return made;
    if (Status loaded = manifest_.load(); !loaded) return loaded;
    read_setting();
    read_aliases();
    // Paths are collected first and dropped after the loop, so the manifest is not changed while
    // it is walked. One bad chunk is enough to drop an entry, as its text could not be joined
    // again.
    std::vector<std::string> broken;
    for (const auto& [path, entry] : manifest_.entries()) {
      for (const std::string& chunk : entry.chunks) {
        if (!blobs_.looks_whole(chunk)) {
          broken.push_back(path);
          break;
        }
      }
    }
    if (!broken.empty()) {
      log::warning("kept copies: " + std::to_string(broken.size()) + " entries lost their blobs and were dropped");
      if (Status dropped = manifest_.drop(broken); !dropped) return dropped;
    }
    // The counts must be complete before the sweep, which deletes each blob that has none.
    for (const auto& [path, entry] : manifest_.entries()) reference(entry.chunks, +1);
    sweep();
    return manifest_.compact_if_grown();
  }

  // The methods do not take this lock themselves; the functions outside the class hold it around
  // their use of the manifest, the counts and the aliases. Compressing and reading blobs happens
  // outside it.
  std::mutex mutex;
  const std::string& folder() const { return folder_; }
  BlobStore& blobs() { return blobs_; }
  Manifest& manifest() { return manifest_; }
  bool enabled() const { return enabled_ && !forced_off(); }

  Status ensure_folders() {
    if (Status made = make_private_folder(folder_); !made) return made;
    return make_private_folder(blobs_.folder());
  }

  Status set_enabled(bool on) {
    if (Status made = ensure_folders(); !made) return made;
    const std::string text = json{{"keepCopies", on}}.dump() + "\n";
    // The file is written before the field changes, so a failed write leaves the setting as it
    // was.
    if (Status written = write_file_durably(folder_ + "/settings.json", text); !written) return written;
    enabled_ = on;
    return ok_status();
  }

  // Replaces (or drops) a path's entry; blobs no entry names any more go.
  // The blobs it names are on the disk already.
  // Whether anything was written since the last flush.
  bool unflushed = false;

  Status replace(const std::string& path, const std::optional<KeptEntry>& entry) {
    unflushed = true;
    const KeptEntry* before = manifest_.find(path);
    // Copied now, because the put below replaces the entry that before points to.
    std::vector<std::string> old_chunks = before ? before->chunks : std::vector<std::string>{};
    Status done = entry ? manifest_.put(path, *entry) : manifest_.drop({path});
    if (!done) return done;
    // New chunks are counted before old ones are released, so a chunk in both lists does not fall
    // to zero and lose its blob. Going from A, B to A, B, C takes A and B from 1 to 2 and back to
    // 1, and C to 1; nothing is removed.
    if (entry) reference(entry->chunks, +1);
    for (const std::string& chunk : release(old_chunks)) blobs_.remove(chunk);
    return ok_status();
  }

  // Bytes on disk of the blobs the given chunks alone hold.
  std::uint64_t freed_by(const std::vector<std::string>& chunks) {
    std::uint64_t bytes = 0;
    std::unordered_map<std::string, int> taken;
    for (const std::string& chunk : chunks) {
      auto it = references_.find(chunk);
      // A blob counts once, when this list accounts for its last reference. With 2 references and
      // the chunk listed twice, the tally goes 1, then 2, and the size is added; listed once, it
      // stops at 1 and adds nothing, since another entry still needs the blob.
      if (it != references_.end() && it->second == ++taken[chunk]) bytes += blobs_.stored_size(chunk);
    }
    return bytes;
  }

  Status add_aliases(const std::vector<std::pair<std::string, std::string>>& aliases) {
    if (Status made = ensure_folders(); !made) return made;
    std::string lines;
    for (const auto& [old_id, new_id] : aliases) {
      // Ids that are not valid UTF-8 get replacement characters here; the default handler would
      // throw.
      lines += json::array({old_id, new_id}).dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    }
    if (Status done = append_durably(folder_ + "/aliases.jsonl", lines); !done) return done;
    // Memory follows only after the append succeeded, so a failure leaves the aliases in use
    // unchanged.
    for (const auto& [old_id, new_id] : aliases) set_alias(old_id, new_id);
    return ok_status();
  }
  const std::map<std::string, std::string>& aliases() const { return aliases_; }

  std::uint64_t stored_bytes() {
    std::uint64_t bytes = 0;
    // Goes over distinct chunks, so a blob shared by several entries is counted once. It costs one
    // stat per blob.
    for (const auto& [chunk, count] : references_) bytes += blobs_.stored_size(chunk);
    return bytes;
  }

 private:
  void read_setting() {
    auto text = read_whole_file(folder_ + "/settings.json");
    if (!text) return;
    // Parsing without exceptions gives a discarded value for bad text, which is not an object, so
    // the default stays.
    const json setting = json::parse(*text, nullptr, false);
    if (setting.is_object() && setting.contains("keepCopies") && setting["keepCopies"].is_boolean()) {
      enabled_ = setting["keepCopies"].get<bool>();
    }
  }

  void read_aliases() {
    auto text = read_whole_file(folder_ + "/aliases.jsonl");
    if (!text) return;
    std::string_view rest = *text;
    // Only lines ended by a newline are read, which leaves out a last line cut short. Lines are
    // applied in file order, since a later alias may redirect an earlier one.
    for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
      const json pair = json::parse(rest.substr(0, end), nullptr, false);
      if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string()) {
        set_alias(pair[0].get<std::string>(), pair[1].get<std::string>());
      }
    }
  }

  // Ids that named the old one follow it to the new one.
  void set_alias(const std::string& old_id, const std::string& new_id) {
    // Keeps each alias one step long. With a to b known, adding b to c gives a to c and b to c.
    for (auto& [from, to] : aliases_) {
      if (to == old_id) to = new_id;
    }
    aliases_[old_id] = new_id;
    // An id renamed back would point to itself: with a to c and b to c, adding c to a makes a to
    // a, which goes, and leaves b to a and c to a.
    std::erase_if(aliases_, [](const auto& alias) { return alias.first == alias.second; });
  }

  void reference(const std::vector<std::string>& chunks, int by) {
    for (const std::string& chunk : chunks) references_[chunk] += by;
  }

  // Drops one reference of each; answers the blobs left without any.
  std::vector<std::string> release(const std::vector<std::string>& chunks) {
    std::vector<std::string> unreferenced;
    for (const std::string& chunk : chunks) {
      auto it = references_.find(chunk);
      if (it == references_.end()) continue;
      // A chunk named twice by the list gives up two references, one per pass.
      if (--it->second <= 0) {
        references_.erase(it);
        unreferenced.push_back(chunk);
      }
    }
    return unreferenced;
  }

  // Temporary files of a write a kill interrupted, and blobs written before
  // a kill stopped their entry, serve nothing.
  void sweep() {
    std::error_code error;
    const std::string temporary = std::string(kTemporarySuffix);
    for (std::filesystem::recursive_directory_iterator it(folder_, error), end; !error && it != end;
         it.increment(error)) {
      if (!it->is_regular_file(error)) continue;
      const std::string name = it->path().filename().string();
      const bool stray = name.find(temporary) != std::string::npos;
      // Blobs lie two levels down, as blobs/ab/ab....zst, and the name without its 4-character
      // ending is the key in the counts.
      const bool orphan = it->path().parent_path().parent_path() == blobs_.folder() && name.ends_with(".zst") &&
                          !references_.contains(name.substr(0, name.size() - 4));
      if (stray || orphan) std::filesystem::remove(it->path(), error);
    }
  }

  std::string folder_;
  BlobStore blobs_;
  Manifest manifest_;
  bool enabled_ = true;
  // How many times the entries name each chunk; a chunk at zero is erased, so presence here means
  // the blob is in use.
  std::unordered_map<std::string, int> references_;
  std::map<std::string, std::string> aliases_;
};

std::mutex stores_mutex;
std::shared_ptr<Store> current_store;

std::string store_folder() {
  auto data = app_data_dir();
  return data ? *data + "/kept" : std::string();
}

// The store of the data folder of the moment, opened at its first use.
Result<std::shared_ptr<Store>> store() {
  const std::string wanted = store_folder();
  if (wanted.empty()) return fail("the data folder is unknown");
  // Held through the opening too, so two threads cannot both load and sweep the same folder. It is
  // released before a caller takes the store's own mutex.
  std::lock_guard lock(stores_mutex);
  if (current_store && current_store->folder() == wanted) return current_store;
  auto opened = std::make_shared<Store>(wanted);
  if (Status ready = opened->open(); !ready) return ready.failure();
  // Set only after a successful open, so a failure is tried again at the next call. When the data
  // folder changes, callers still holding the old store keep it alive through their shared
  // pointer.
  current_store = opened;
  return opened;
}

}  // namespace

std::string folder() { return store_folder(); }

// Compares the text with the entry already kept and picks one of three ways: the same text only
// updates the entry, a text that grew at its end adds a chunk, and anything else is stored whole.
// The entry's size and digest describe the whole text in each case.
Status keep(const std::string& path, const std::string& agent, const std::string& stamp, std::string_view text,
            bool side) {
  auto opened = store();
  if (!opened) return opened.failure();
  Store& s = **opened;
  if (!s.enabled()) return ok_status();
  if (Status made = s.ensure_folders(); !made) return made;
  std::optional<KeptEntry> before;
  {
    std::lock_guard lock(s.mutex);
    // Copied out, because the lock is dropped while the text is hashed and compressed.
    if (const KeptEntry* found = s.manifest().find(path)) before = *found;
  }
  const std::string digest = digest_of(text);
  KeptEntry entry;
  entry.agent = agent;
  entry.stamp = stamp;
  entry.size = text.size();
  entry.digest = digest;
  entry.head = head_digest(text);
  entry.kept_ms = now_ms();
  // The first time a path was kept survives later versions. The missing mark does not: a new text
  // leaves it unset, and only the unchanged case below carries it over.
  entry.first_kept_ms = before ? before->first_kept_ms : entry.kept_ms;
  entry.side = side;
  if (before && before->digest == digest && before->size == text.size()) {
    // Nothing new to store; only a moved stamp is noted.
    // A text read back from the copy itself (the source gone) leaves it
    // missing: only a listing that finds the source again says otherwise.
    if (before->stamp == stamp && before->agent == agent) return ok_status();
    entry.missing_ms = before->missing_ms;
    entry.chunks = before->chunks;
    entry.kept_ms = before->kept_ms;
  } else if (before && before->size < text.size() && before->chunks.size() < kMaxChunks &&
             digest_of(text.substr(0, before->size)) == before->digest) {
    // Only the tail is stored: with 100 bytes kept and a text of 130 whose first 100 have the kept
    // digest, the new chunk holds 30. An entry of 63 chunks may still gain one; at 64 the next
    // growth is stored whole, as a single chunk.
    auto chunk = s.blobs().put(text.substr(before->size));
    if (!chunk) return chunk.failure();
    entry.chunks = before->chunks;
    entry.chunks.push_back(std::move(chunk).value());
  } else {
    // A rewritten or shrunk source: the old copy stays named until the new
    // blob is on the disk.
    auto whole = s.blobs().put(text, digest);
    if (!whole) return whole.failure();
    entry.chunks = {std::move(whole).value()};
  }
  std::lock_guard lock(s.mutex);
  return s.replace(path, entry);
}

void flush_kept() {
  auto opened = store();
  if (!opened) return;
  Store& s = **opened;
  std::lock_guard lock(s.mutex);
  // Spares a batch that replaced no entry the flush of the whole file system.
  if (!s.unflushed) return;
  if (Status synced = sync_folder(s.folder()); !synced) log::warning("kept copies: " + synced.error());
  s.unflushed = false;
}

// Failures go to the log and not to the caller, so a read is not lost because its copy could not
// be kept. Side texts are tried even when the main one failed; their stamp is empty, so the same
// side text read again writes nothing.
void keep_read(const std::string& agent, const std::string& path, const std::string& stamp, std::string_view text,
               std::span<const SideRead> side) {
  static log::Throttle journal;
  if (Status kept = keep(path, agent, stamp, text); !kept) {
    journal.warning("kept copies: cannot keep " + path + ": " + kept.error());
  }
  for (const SideRead& read : side) {
    if (Status kept = keep(std::string(read.path), agent, "", read.text, true); !kept) {
      journal.warning("kept copies: cannot keep " + std::string(read.path) + ": " + kept.error());
    }
  }
}

namespace {

// Works on a copy of the entry and without the lock. A chunk that is missing or damaged gives no
// text at all, not a part of it.
std::optional<std::string> joined_text(Store& s, const KeptEntry& entry) {
  std::string text;
  text.reserve(entry.size);
  for (const std::string& chunk : entry.chunks) {
    auto part = s.blobs().get(chunk);
    if (!part) return std::nullopt;
    text += *part;
  }
  // Each blob was checked on its own; this checks that the chunks together, in this order, are the
  // entry's text.
  if (text.size() != entry.size || digest_of(text) != entry.digest) return std::nullopt;
  return text;
}

}  // namespace

std::optional<KeptEntry> entry_of(const std::string& path) {
  auto opened = store();
  if (!opened) return std::nullopt;
  std::lock_guard lock((*opened)->mutex);
  const KeptEntry* found = (*opened)->manifest().find(path);
  return found ? std::optional<KeptEntry>(*found) : std::nullopt;
}

std::optional<std::string> kept_text(const std::string& path) {
  auto opened = store();
  if (!opened) return std::nullopt;
  // entry_of takes the store's mutex, so it must not be held here.
  auto entry = entry_of(path);
  if (!entry) return std::nullopt;
  return joined_text(**opened, *entry);
}

// Tells whether the later text starts with the whole earlier one, trying sizes and heads before it
// reads any blob. Heads decide only when the earlier text fills kHeadBytes: for a shorter one the
// later head may cover more bytes and differ although the start is the same.
bool begins_with(const KeptEntry& later, const KeptEntry& earlier) {
  if (later.size < earlier.size) return false;
  if (earlier.size >= kHeadBytes && later.head != earlier.head) return false;
  auto opened = store();
  if (!opened) return false;
  auto text = joined_text(**opened, later);
  return text && digest_of(std::string_view(*text).substr(0, earlier.size)) == earlier.digest;
}

// Both callbacks run under the store's mutex, so they must not call functions here that take it.
// Paths out of scope are neither reported nor marked, so a partial listing does not make the rest
// look gone.
std::vector<KeptSource> reconcile_listing(const std::function<bool(const std::string&)>& listed,
                                          const std::function<bool(const std::string&)>& in_scope) {
  std::vector<KeptSource> gone;
  auto opened = store();
  if (!opened) return gone;
  Store& s = **opened;
  std::lock_guard lock(s.mutex);
  std::vector<std::pair<std::string, KeptEntry>> changed;
  const std::int64_t now = now_ms();
  for (const auto& [path, entry] : s.manifest().entries()) {
    if (entry.side || !in_scope(path)) continue;
    const bool present = listed(path);
    if (present && entry.missing_ms) {
      changed.emplace_back(path, entry);
      changed.back().second.missing_ms.reset();
    } else if (!present) {
      // Reported at each listing while the source is absent; the time below is set only at the
      // first, so it tells since when.
      gone.push_back({path, entry.agent, entry.stamp});
      if (!entry.missing_ms) {
        changed.emplace_back(path, entry);
        changed.back().second.missing_ms = now;
      }
    }
  }
  for (const auto& [path, entry] : changed) {
    // Goes to the manifest directly, since the chunks and so their counts stay the same.
    if (Status put = s.manifest().put(path, entry); !put) {
      log::warning("kept copies: cannot note " + path + ": " + put.error());
      break;
    }
  }
  return gone;
}

// Answers line up with the paths by index: the earlier time when one was set, now when marked
// here, and nothing for a path without a copy or a mark that could not be written.
std::vector<std::optional<std::int64_t>> mark_missing(const std::vector<std::string>& paths) {
  std::vector<std::optional<std::int64_t>> out(paths.size());
  auto opened = store();
  if (!opened) return out;
  Store& s = **opened;
  std::lock_guard lock(s.mutex);
  const std::int64_t now = now_ms();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const KeptEntry* found = s.manifest().find(paths[i]);
    if (!found) continue;
    if (found->missing_ms) {
      out[i] = found->missing_ms;
      continue;
    }
    KeptEntry marked = *found;
    marked.missing_ms = now;
    if (s.manifest().put(paths[i], marked)) out[i] = now;
  }
  return out;
}

Result<std::uint64_t> forget(const std::vector<std::string>& paths) {
  auto opened = store();
  if (!opened) return opened.failure();
  Store& s = **opened;
  std::lock_guard lock(s.mutex);
  std::uint64_t freed = 0;
  for (const std::string& path : paths) {
    const KeptEntry* found = s.manifest().find(path);
    if (!found) continue;
    // Measured before the drop, while the files and counts still exist. If two paths share one
    // blob, forgetting the first adds 0 and the second adds the blob's size.
    freed += s.freed_by(found->chunks);
    // An error ends the loop, but paths handled before it stay forgotten.
    if (Status dropped = s.replace(path, std::nullopt); !dropped) return dropped.failure();
  }
  return freed;
}

KeptStatus status() {
  KeptStatus out;
  auto opened = store();
  if (!opened) return out;
  Store& s = **opened;
  std::lock_guard lock(s.mutex);
  out.enabled = s.enabled();
  out.bytes = s.stored_bytes();
  // Side entries are not counted as copies, though their blobs are part of the bytes above.
  for (const auto& [path, entry] : s.manifest().entries()) out.copies += entry.side ? 0 : 1;
  return out;
}

// Turning copies off stops keep only; texts kept before stay and can still be read.
Status set_enabled(bool on) {
  auto opened = store();
  if (!opened) return opened.failure();
  std::lock_guard lock((*opened)->mutex);
  return (*opened)->set_enabled(on);
}

bool enabled() {
  auto opened = store();
  if (!opened) return false;
  std::lock_guard lock((*opened)->mutex);
  return (*opened)->enabled();
}

Status remember_aliases(const std::vector<std::pair<std::string, std::string>>& aliases) {
  if (aliases.empty()) return ok_status();
  auto opened = store();
  if (!opened) return opened.failure();
  std::lock_guard lock((*opened)->mutex);
  return (*opened)->add_aliases(aliases);
}

std::vector<std::pair<std::string, std::string>> remembered_aliases() {
  auto opened = store();
  if (!opened) return {};
  std::lock_guard lock((*opened)->mutex);
  const auto& aliases = (*opened)->aliases();
  // Returned as a copy, because the map may change once the lock is released.
  return {aliases.begin(), aliases.end()};
}

std::vector<std::pair<std::string, KeptEntry>> all_entries() {
  auto opened = store();
  if (!opened) return {};
  std::lock_guard lock((*opened)->mutex);
  const auto& entries = (*opened)->manifest().entries();
  return {entries.begin(), entries.end()};
}

}  // namespace tk::archive
