#pragma once
// One SQLite transaction that rolls back unless committed, so every early
// return leaves the last committed state.

#include <string>

#include "util/result.hpp"
#include "util/sqlite.hpp"

namespace tk {

class Transaction {
 public:
  // Deferred takes SQLite's write lock at the first write; immediate at once,
  // for work that must read under that lock before it decides to write.
  enum class Lock { deferred, immediate };

  static Result<Transaction> begin(const sqlite::Database& db, Lock lock = Lock::deferred) {
    if (Status begun = db.exec(lock == Lock::immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"); !begun) {
      return begun.failure();
    }
    return Transaction(db);
  }
  Transaction(Transaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction() {
    if (db_ != nullptr) (void)db_->exec("ROLLBACK");
  }

  Status commit() {
    Status committed = db_->exec("COMMIT");
    if (committed) db_ = nullptr;
    return committed;
  }

 private:
  explicit Transaction(const sqlite::Database& db) : db_(&db) {}
  const sqlite::Database* db_;
};

}  // namespace tk
