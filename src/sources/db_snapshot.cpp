#include "sources/db_snapshot.hpp"

#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "util/app_dirs.hpp"
#include "util/file_descriptor.hpp"

namespace tk::sources::db_snapshot {

namespace {

constexpr const char* kCopiesFolder = "agent-db-copies";
constexpr const char* kLockSuffix = ".lock";
// A database copied while its writer moved on is copied again, a few times at
// most: the copy of a log that changed under it keeps its committed frames
// (SQLite checks each frame's checksum), so the last try is still usable.
constexpr int kCopyAttempts = 3;

// "device:inode:size:mtime" of a file, "-" when there is none.
std::string file_stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "-";
  const auto mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' + std::to_string(st.st_size) + ':' +
         std::to_string(mtime_ns);
}

struct DatabaseState {
  std::string stamp;     // the database's and its side files' stamps
  bool written = false;  // a write-ahead log or a rollback journal lies beside it
};

DatabaseState state_of(const std::string& path) {
  const std::string wal = file_stamp(path + "-wal");
  const std::string journal = file_stamp(path + "-journal");
  return {file_stamp(path) + '|' + wal + '|' + journal, wal != "-" || journal != "-"};
}

Result<sqlite::Database> open_immutable(const std::string& path) {
  // No lock is taken and no side file looked for or made.
  return sqlite::Database::open(sqlite::file_uri(path, "mode=ro&immutable=1"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
}

struct Copy {
  std::string stamp;  // the database's state the copy holds
  std::string file;
};

// One database's copy; its lock makes threads that ask at once share one.
struct Slot {
  std::mutex mutex;
  std::optional<Copy> copy;

  void drop() {
    if (copy) ::unlink(copy->file.c_str());
    copy.reset();
  }
};

// This process's folder of copies and its lock, held while the process runs
// so that another run can tell the folder is in use.
struct ProcessFolder {
  std::string root;
  std::string path;
  int lock_fd = -1;
};

// Read by the exit handler, which must not wait on a lock a worker holds.
std::atomic<const std::string*> folder_at_exit{nullptr};

void remove_folder(const std::string& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  ::unlink((path + kLockSuffix).c_str());
}

void remove_at_exit() {
  if (const std::string* path = folder_at_exit.load()) remove_folder(*path);
}

// Folders whose lock nobody holds were left by a run that ended without
// removing them (a crash, a kill); a folder without a lock lost it to such a
// clean-up cut short. The lock is made before its folder, so a folder seen
// here without one is never being set up.
void remove_leftovers(const std::string& root, const std::string& own) {
  std::error_code error;
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  for (const std::string& name : names) {
    if (name == own || name == own + kLockSuffix) continue;
    const std::string path = root + '/' + name;
    if (name.ends_with(kLockSuffix)) {
      const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0) continue;
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) remove_folder(root + '/' + name.substr(0, name.size() - std::strlen(kLockSuffix)));
      ::close(fd);
    } else if (::access((path + kLockSuffix).c_str(), F_OK) != 0) {
      std::filesystem::remove_all(path, error);
    }
  }
}

class Registry {
 public:
  Slot& slot(const std::string& path) {
    std::lock_guard hold(mutex_);
    auto& slot = slots_[path];
    if (!slot) slot = std::make_unique<Slot>();
    return *slot;
  }

  // A fresh name in this process's folder, made (and the leftovers of
  // earlier runs removed) on first use and again when the data folder moved
  // or the folder went away.
  Result<std::string> next_copy_name() {
    std::lock_guard hold(mutex_);
    auto root = copies_root();
    if (!root) return root.failure();
    struct stat st {};
    if (folder_.root != *root || ::stat(folder_.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      if (Status made = make_folder(*root); !made) return made.failure();
    }
    return folder_.path + '/' + std::to_string(++copies_) + ".db";
  }

  // A slot's lock is taken before the registry's (a copy asks for its name
  // while its slot is held), never while the registry's is held.
  void remove_all() {
    std::vector<Slot*> slots;
    {
      std::lock_guard hold(mutex_);
      for (auto& [path, slot] : slots_) slots.push_back(slot.get());
    }
    for (Slot* slot : slots) {
      std::lock_guard hold_slot(slot->mutex);
      slot->drop();
    }
    std::lock_guard hold(mutex_);
    close_folder();
  }

 private:
  Status make_folder(const std::string& root) {
    close_folder();
    auto data = app_data_dir();
    if (!data) return data.failure();
    if (Status made = make_private_dir(*data); !made) return made.failure();
    if (Status made = make_private_dir(root); !made) return made.failure();
    std::random_device random;
    const std::string name = std::to_string(::getpid()) + '-' + std::to_string(random());
    const std::string path = root + '/' + name;
    const int fd = ::open((path + kLockSuffix).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail("cannot make " + path + kLockSuffix + ": " + std::strerror(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::mkdir(path.c_str(), 0700) != 0) {
      const std::string cause = std::strerror(errno);
      ::close(fd);
      ::unlink((path + kLockSuffix).c_str());
      return fail("cannot make " + path + ": " + cause);
    }
    remove_leftovers(root, name);
    folder_ = ProcessFolder{root, path, fd};
    // Never freed: the exit handler may run while a worker still copies.
    folder_at_exit.store(new std::string(path));
    static std::once_flag at_exit;
    std::call_once(at_exit, [] { std::atexit(remove_at_exit); });
    return ok_status();
  }

  void close_folder() {
    if (folder_.path.empty()) return;
    folder_at_exit.store(nullptr);
    remove_folder(folder_.path);
    ::close(folder_.lock_fd);
    folder_ = ProcessFolder{};
  }

  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Slot>, std::less<>> slots_;
  ProcessFolder folder_;
  std::uint64_t copies_ = 0;
};

// Never destroyed: worker threads may still read databases while the
// process exits.
Registry& registry() {
  static auto* instance = new Registry;
  return *instance;
}

Status copy_file(const std::string& from, const std::string& to) {
  std::error_code error;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
  if (error) return fail("cannot copy " + from + " to " + to + ": " + error.message());
  return ok_status();
}

void remove_parts(const std::string& part) {
  for (const char* suffix : {"", "-wal", "-journal", "-shm"}) ::unlink((part + suffix).c_str());
}

// A rollback journal ends in a super-journal's name when its transaction
// spanned several databases; rolling it back, SQLite reads the file so named
// and may delete it. The name comes from whoever wrote the agent's folder,
// so such a journal is left out of the copy, which then reads the database
// as its file holds it.
bool names_super_journal(const std::string& journal) {
  static constexpr unsigned char kJournalMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
  const FileDescriptor fd(::open(journal.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return false;
  unsigned char tail[sizeof kJournalMagic] = {};
  if (st.st_size < 16 || ::pread(fd.get(), tail, sizeof tail, st.st_size - 8) != static_cast<ssize_t>(sizeof tail)) {
    return false;
  }
  return std::memcmp(tail, kJournalMagic, sizeof tail) == 0;
}

// Copies the database and its side files to `part`, again while the
// database changed during the copy. Updates `state` to what the copy holds.
Status copy_with_side_files(const std::string& path, const std::string& part, DatabaseState& state) {
  for (int attempt = 1;; ++attempt) {
    remove_parts(part);
    if (Status copied = copy_file(path, part); !copied) return copied;
    for (const char* suffix : {"-wal", "-journal"}) {
      const std::string side = path + suffix;
      if (::access(side.c_str(), F_OK) != 0) continue;
      // A log that vanished meanwhile was folded into the database: the next
      // try sees the new state.
      if (Status copied = copy_file(side, part + suffix); !copied && ::access(side.c_str(), F_OK) == 0) return copied;
    }
    if (names_super_journal(part + "-journal")) ::unlink((part + "-journal").c_str());
    DatabaseState after = state_of(path);
    const bool steady = after.stamp == state.stamp;
    state = std::move(after);
    if (steady || attempt == kCopyAttempts) return ok_status();
  }
}

// Folds the copied log into the copy (a write-ahead log's committed frames
// are checkpointed, a hot journal is rolled back), so the copy reads alone
// and immutable.
Status make_self_contained(const std::string& part) {
  auto db = sqlite::Database::open(part, SQLITE_OPEN_READWRITE);
  if (!db) return db.failure();
  return db->exec("SELECT count(*) FROM sqlite_master; PRAGMA journal_mode=DELETE;");
}

Result<std::string> make_copy(const std::string& path, DatabaseState& state) {
  auto name = registry().next_copy_name();
  if (!name) return fail("cannot copy " + path + ": " + name.error());
  const std::string part = *name + ".part";
  Status made = copy_with_side_files(path, part, state);
  if (made) made = make_self_contained(part);
  if (made && std::rename(part.c_str(), name->c_str()) != 0) made = fail(std::strerror(errno));
  remove_parts(part);
  if (!made) {
    ::unlink(name->c_str());
    return fail("cannot read " + path + " while it is written: " + made.error());
  }
  return *name;
}

}  // namespace

Result<std::string> copies_root() {
  auto data = app_data_dir();
  if (!data) return data.failure();
  return *data + '/' + kCopiesFolder;
}

Result<sqlite::Database> open(const std::string& path) {
  DatabaseState state = state_of(path);
  Slot& slot = registry().slot(path);
  // Held through the open: the copy cannot be removed before its connection
  // holds it open.
  std::lock_guard hold(slot.mutex);
  if (!state.written) {
    slot.drop();
    return open_immutable(path);
  }
  // A copy whose folder went (the data folder moved, copies removed) is made again.
  if (!slot.copy || slot.copy->stamp != state.stamp || ::access(slot.copy->file.c_str(), F_OK) != 0) {
    slot.drop();
    auto copied = make_copy(path, state);
    if (!copied) return copied.failure();
    slot.copy = Copy{state.stamp, std::move(copied).value()};
  }
  return open_immutable(slot.copy->file);
}

void remove_copies() { registry().remove_all(); }

}  // namespace tk::sources::db_snapshot
