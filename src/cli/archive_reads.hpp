#pragma once
// What the command line and the MCP server read of the cache the window
// keeps: session listings, one session's messages, and finding a session by
// the id a user types. Every read uses a read-only connection of its own, so
// a running window and its scans are never blocked for long or written to.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace tk::cli {

struct SessionListing {
  std::vector<std::string> agents;    // empty for all
  std::vector<std::string> projects;  // compared without ASCII case; empty for all
  std::string since;                  // YYYY-MM-DD: active on or after this day
  std::string until;                  // YYYY-MM-DD: started on or before this day
  std::int64_t limit = 50;
  std::int64_t offset = 0;
};

struct SessionRow {
  std::string id;
  std::string agent_session_id;
  std::string agent;
  std::string title;
  std::string project;
  std::string cwd;
  std::string started_at;
  std::string updated_at;
  std::int64_t message_count = 0;
  bool removed = false;
};

struct MessageRow {
  std::int64_t index = 0;
  std::string role;
  std::string text;
  bool failed = false;
};

// The most rows one listing answers, whatever the caller asks.
inline constexpr std::int64_t kMaxListing = 10000;

// Whether the window's cache is there and of this program's version; the
// reads that go through the core's own connections (search, usage, sources)
// ask first, so that they never create or rebuild it.
Status check_cache();

// Newest first (by last activity).
Result<std::vector<SessionRow>> list_sessions(const SessionListing& listing);

// The session a user's text names: its id, an old id it moved from, or a
// unique prefix of the id or of the agent's own session id. Fails with
// "no session matches X" or "X matches N sessions" when not exactly one.
Result<SessionRow> find_session(std::string_view key);

// The sessions with these ids (those that exist), in no set order.
Result<std::vector<SessionRow>> sessions_by_id(const std::vector<std::string>& ids);

// The messages with from <= index < to, in order.
Result<std::vector<MessageRow>> load_messages(const std::string& session_id, std::int64_t from, std::int64_t to);

// The day after a YYYY-MM-DD day, or nothing when the text is not a real day.
std::optional<std::string> next_day(std::string_view day);
bool is_day(std::string_view day);

}  // namespace tk::cli
