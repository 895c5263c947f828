/*
 * Opens a connection per call, runs the caller's work on it under one process-wide mutex, then
 * raises a counter that readers can compare, whether or not the work succeeded.
 */
#include "cache/writer.hpp"

#include <atomic>
#include <mutex>

#include "cache/database.hpp"

namespace tk {

namespace {

std::mutex write_lock;
std::atomic<std::uint64_t> write_generation{0};

}  // namespace

Result<const sqlite::Statement*> WriterSession::statement(std::string_view sql) {
  if (auto found = statements_.find(sql); found != statements_.end()) return &found->second;
  auto prepared = db_.prepare(sql);
  if (!prepared) return prepared.failure();
  auto [inserted, _] = statements_.emplace(std::string(sql), std::move(prepared).value());
  // Map nodes stay put as others are added, so a returned pointer lasts as long as the session.
  return &inserted->second;
}

Result<std::int64_t> with_cache_writer(const std::function<Result<std::int64_t>(WriterSession&)>& work) {
  auto db = open_db(CacheAccess::write);
  if (!db) return db.failure();
  WriterSession session(std::move(db).value());
  // Declared after the session, so it is released before the connection closes.
  const std::lock_guard lock(write_lock);
  auto result = work(session);
  // After the work, so that what is read under an older number is read again.
  ++write_generation;
  return result;
}

std::uint64_t cache_write_generation() { return write_generation.load(); }

}  // namespace tk
