/*
 * Tracks running searches in one process-wide list and stops those that a newer query or an
 * explicit cancel makes obsolete. A ticket shares its state with the list, so a cancel from
 * another thread can set its flag and interrupt its connections. Locks are taken in one order, the
 * registry's mutex before a state's.
 */
#include "cache/search/tickets.hpp"

#include <algorithm>

namespace tk {

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<std::shared_ptr<SearchTicket::State>> running;
  std::int64_t interrupted = 0;
  std::int64_t completed = 0;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

// sqlite3_interrupt only reaches statements that run when it is called; the
// progress handler also stops one that starts after the cancel.
int stop_when_cancelled(void* flag) {
  return static_cast<const std::atomic<bool>*>(flag)->load(std::memory_order_relaxed) ? 1 : 0;
}
constexpr int kProgressSteps = 1000;

// The flag is set before the interrupts, so a statement that starts just after them still finds it
// in the progress handler.
void cancel(SearchTicket::State& state) {
  state.cancelled.store(true, std::memory_order_relaxed);
  std::lock_guard lock(state.mutex);
  for (sqlite3* db : state.connections) sqlite3_interrupt(db);
}

std::atomic<SearchStartHook> start_hook{nullptr};

}  // namespace

void set_search_start_hook(SearchStartHook hook) { start_hook = hook; }
SearchStartHook search_start_hook() { return start_hook.load(); }

SearchTicketCounts search_ticket_counts() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return {static_cast<std::int64_t>(r.running.size()), r.interrupted, r.completed};
}

void cancel_searches_up_to(std::int64_t query_id) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (const auto& state : r.running) {
    if (state->query_id && *state->query_id <= query_id) cancel(*state);
  }
}

SearchTicket::SearchTicket(std::optional<std::int64_t> query_id) : state_(std::make_shared<State>()) {
  state_->query_id = query_id;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // A newer query supersedes every older one still running.
  if (query_id) {
    for (const auto& state : r.running) {
      // Strictly lower: starting query 7 cancels 5 and 6 but not another 7, while
      // cancel_searches_up_to(7) stops that too.
      if (state->query_id && *state->query_id < *query_id) cancel(*state);
    }
  }
  r.running.push_back(state_);
}

SearchTicket::~SearchTicket() { finish(); }

void SearchTicket::add_connection(sqlite3* db) {
  std::lock_guard lock(state_->mutex);
  state_->connections.push_back(db);
  sqlite3_progress_handler(db, kProgressSteps, stop_when_cancelled, &state_->cancelled);
}

// Waits for a cancel that is walking the connections; once this returns, no cancel can reach `db`,
// so it may be closed.
void SearchTicket::remove_connection(sqlite3* db) {
  std::lock_guard lock(state_->mutex);
  std::erase(state_->connections, db);
  sqlite3_progress_handler(db, 0, nullptr, nullptr);
}

void SearchTicket::finish() {
  if (finished_) return;
  finished_ = true;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase(r.running, state_);
  // Cancels by id also hold the registry's mutex, so the outcome counted here cannot change
  // midway.
  if (cancelled()) {
    ++r.interrupted;
  } else {
    ++r.completed;
  }
}

}  // namespace tk
