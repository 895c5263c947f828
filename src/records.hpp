#pragma once
// The JSON records that cross the bridge between the page and the core.
// Incoming records (CacheWrite and its parts) are decoded strictly: a missing
// required member or a member of the wrong type fails the whole call, and the
// error names the member. Outgoing records are encoded with every member in
// the fixed order, as compact JSON.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/result.hpp"

namespace tk {

struct LogFile {
  std::string agent;
  std::string path;
  std::string stamp;
  std::optional<std::string> witness;  // left out of the JSON when absent
};

struct CacheSession {
  std::string session_id;
  std::string agent;
  std::string title;
  std::string project;
  std::string cwd;
  std::string started_at;
  std::string updated_at;
  std::int64_t message_count = 0;
  std::int64_t user_message_count = 0;
  std::int64_t code_block_count = 0;
  std::string file_path;
};

struct CachedMessage {
  std::string message_id;
  std::int64_t message_index = 0;
  std::string role;
  std::string text;
};

struct CacheWrite {
  std::string source_key;
  std::string source_stamp;
  std::int64_t parser_version = 0;
  bool ok = false;
  std::int64_t skipped_lines = 0;
  std::optional<CacheSession> session;
  std::vector<CachedMessage> messages;
};

struct SessionSummaryRow {
  std::string source_key;
  std::string id;
  std::string agent;
  std::string title;
  std::string project;
  std::string cwd;
  std::string started_at;
  std::string updated_at;
  std::int64_t message_count = 0;
  std::int64_t user_message_count = 0;
  std::int64_t code_block_count = 0;
  std::string file_path;
  std::string source_stamp;
  std::int64_t parser_version = 0;
};

struct SourceStateRow {
  std::string source_key;
  std::string source_stamp;
  std::int64_t parser_version = 0;
  bool ok = false;
  std::int64_t skipped_lines = 0;
  std::string updated_at;
};

struct CacheSnapshot {
  std::vector<SessionSummaryRow> summaries;
  std::vector<SourceStateRow> sources;
};

struct MessageHit {
  std::string session_id;
  std::string message_id;
  std::int64_t message_index = 0;
  double score = 0;
  std::string snippet;
  std::string title;
  std::string agent;
};

// Decoding. `where` is the path of the value in the argument ("writes[3]"),
// used in the error text.
Result<CacheWrite> decode_cache_write(const nlohmann::json& value, const std::string& where);
Result<std::vector<CacheWrite>> decode_cache_writes(const nlohmann::json& value, const std::string& where);
Result<std::vector<std::string>> decode_text_array(const nlohmann::json& value, const std::string& where);

// Encoding, appended to `out` as compact JSON.
void encode(std::string& out, const LogFile& file);
void encode(std::string& out, const std::vector<LogFile>& files);
void encode(std::string& out, const SessionSummaryRow& row);
void encode(std::string& out, const SourceStateRow& row);
void encode(std::string& out, const CacheSnapshot& snapshot);
void encode(std::string& out, const MessageHit& hit);
void encode(std::string& out, const std::vector<MessageHit>& hits);

template <class T>
std::string to_json(const T& record) {
  std::string out;
  encode(out, record);
  return out;
}

}  // namespace tk
