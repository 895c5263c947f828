#include "util/sqlite.hpp"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

namespace tk::sqlite {

namespace {

// Less room than this on the database's file system makes an I/O error a
// full disk even when the error number was lost on the way.
constexpr unsigned long long kNearlyFull = 1024 * 1024;

std::string main_file(sqlite3* db) {
  const char* file = sqlite3_db_filename(db, "main");
  return file != nullptr ? file : "";
}

bool file_system_is_full(const std::string& file) {
  struct statvfs fs {};
  if (file.empty() || ::statvfs(file.c_str(), &fs) != 0) return false;
  const unsigned long long blocks = ::geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
  return blocks * fs.f_frsize < kNearlyFull;
}

bool is_full_disk(sqlite3* db, int code) {
  const int primary = code & 0xFF;
  if (primary == SQLITE_FULL) return true;
  if (primary != SQLITE_IOERR) return false;
  return sqlite3_system_errno(db) == ENOSPC || file_system_is_full(main_file(db));
}

// The database and its side files that exist and that this process cannot
// write: SQLite opens a read-only "-shm" left behind by an earlier run
// without a word and then refuses every write.
std::string unwritable_files(sqlite3* db) {
  const std::string file = main_file(db);
  if (file.empty()) return {};
  std::string names;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string candidate = file + suffix;
    if (::access(candidate.c_str(), F_OK) == 0 && ::access(candidate.c_str(), W_OK) != 0) {
      if (!names.empty()) names += ", ";
      names += candidate;
    }
  }
  return names;
}

}  // namespace

std::string file_uri(std::string_view path, std::string_view query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // An empty authority keeps a path that starts with "//" a path.
  std::string uri = path.starts_with('/') ? "file://" : "file:";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                       byte == '/' || byte == '.' || byte == '_' || byte == '-' || byte == '~';
    if (plain) {
      uri += c;
    } else {
      uri += '%';
      uri += kHex[byte >> 4];
      uri += kHex[byte & 0xF];
    }
  }
  uri += '?';
  uri += query;
  return uri;
}

std::string failure_text(sqlite3* db, int code) {
  std::string text = db != nullptr ? sqlite3_errmsg(db) : describe(code);
  if (db == nullptr) return text;
  if (is_full_disk(db, code)) return "the disk is full (" + text + ")";
  if ((code & 0xFF) == SQLITE_READONLY) {
    if (const std::string files = unwritable_files(db); !files.empty()) {
      return text + " (this user cannot write " + files + "; make it writable or remove it)";
    }
  }
  return text;
}

}  // namespace tk::sqlite
