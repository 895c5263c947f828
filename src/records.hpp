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
  // Listed from its kept copy: the source itself is gone, since `missing_ms`.
  bool kept = false;
  std::int64_t missing_ms = 0;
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
  // The agent's own id of the session where its format carries one; empty
  // when not.
  std::string agent_session_id;
  // For a sub-agent's session, the agent's id of the session that started
  // it; empty when not.
  std::string parent_agent_session_id;
};

// Token usage of one message as its log states it. Every count is optional:
// absent means the log did not say, never zero.
struct MessageUsage {
  std::optional<std::string> model;
  std::optional<std::int64_t> input_tokens;
  std::optional<std::int64_t> output_tokens;
  std::optional<std::int64_t> cache_read_tokens;
  std::optional<std::int64_t> cache_write_tokens;
  std::optional<std::int64_t> reasoning_tokens;
  std::optional<std::int64_t> cache_write_1h_tokens;  // the part of cache_write_tokens kept for an hour
  std::optional<double> cost_usd;  // only when the log itself states a cost
  // The response and the request the figures belong to, where the log names
  // them: a response logged again elsewhere is counted once.
  std::optional<std::string> response_id;
  std::optional<std::string> request_id;
};

struct CachedMessage {
  std::string message_id;
  std::int64_t message_index = 0;
  std::string role;
  std::string text;
  std::optional<std::int64_t> at_ms;  // the message's own time (ms since 1970), when it has one
  std::optional<MessageUsage> usage;
  bool failed = false;                    // a tool message whose call failed
  std::optional<std::int64_t> exit_code;  // the failed call's exit code, when the log gave one
  std::optional<std::string> tool_name;   // the tool a call or result is about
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
  // When its source was found gone (ms since 1970); the session is read from
  // its kept copy since.
  std::optional<std::int64_t> removed_at_ms;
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
  // Rows were written for an index not yet built (a first scan stopped
  // before its build ended); read with the sources.
  bool index_pending = false;
  // Sessions that moved: each old id with the id it goes by now.
  std::vector<std::pair<std::string, std::string>> aliases;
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

// The argument record of load_insights. Times are milliseconds since 1970;
// `bucket` is "day", "week" or "month".
// Each filter list is empty for all.
struct InsightsQuery {
  std::int64_t from_ms = 0;
  std::int64_t to_ms = 0;
  std::string bucket;
  std::vector<std::string> agents;
  std::vector<std::string> projects;
  std::vector<std::string> models;
  std::optional<std::string> session;
};

// Sums over a set of activity rows. Token sums stay absent when no row of the
// set stated that count.
struct UsageTotals {
  std::int64_t sessions = 0;
  std::int64_t messages = 0;
  std::int64_t user_messages = 0;
  std::optional<std::int64_t> input_tokens;
  std::optional<std::int64_t> output_tokens;
  std::optional<std::int64_t> cache_read_tokens;
  std::optional<std::int64_t> cache_write_tokens;
  std::optional<std::int64_t> reasoning_tokens;
  std::optional<std::int64_t> cache_write_1h_tokens;
  // Micro-dollars: priced and stated together (absent when nothing had a
  // price), and the part the agents stated themselves.
  std::optional<std::int64_t> cost_micros;
  std::optional<std::int64_t> stated_cost_micros;
  // Messages with usage that neither the table nor the agent priced, and
  // their tokens: never counted as free.
  std::int64_t unpriced_messages = 0;
  std::int64_t unpriced_tokens = 0;
};

struct InsightsBucketRow {
  std::string bucket;  // the first day of the bucket, YYYY-MM-DD in local time
  std::string agent;
  UsageTotals totals;
};

struct InsightsNamedRow {
  std::string name;  // a model or a project
  UsageTotals totals;
};

struct InsightsReport {
  UsageTotals totals;
  std::vector<InsightsBucketRow> buckets;
  std::vector<InsightsNamedRow> models;
  std::vector<InsightsNamedRow> projects;  // the 20 with the most messages
  std::string price_table_date;            // YYYY-MM-DD
  // The local days of the first and last usage in the whole cache, whatever
  // the filters.
  std::optional<std::string> first_day;
  std::optional<std::string> last_day;
  std::vector<std::string> unpriced_models;  // models with usage the table does not price
};

// A source the core reads, parses and stores itself (index_sources).
struct SourceToIndex {
  std::string path;
  std::string agent;
  std::string stamp;
};

// Decoding. `where` is the path of the value in the argument ("writes[3]"),
// used in the error text.
Result<CacheWrite> decode_cache_write(const nlohmann::json& value, const std::string& where);
Result<std::vector<CacheWrite>> decode_cache_writes(const nlohmann::json& value, const std::string& where);
Result<std::vector<std::string>> decode_text_array(const nlohmann::json& value, const std::string& where);
// An array of {path, agent, stamp}; errors name the member ("sources[2].agent").
Result<std::vector<SourceToIndex>> decode_sources_to_index(const nlohmann::json& value, const std::string& where);

// Encoding, appended to `out` as compact JSON.
void encode(std::string& out, const LogFile& file);
void encode(std::string& out, const std::vector<LogFile>& files);
void encode(std::string& out, const SessionSummaryRow& row);
void encode(std::string& out, const SourceStateRow& row);
void encode(std::string& out, const CacheSnapshot& snapshot);
// The member `"aliases":[[old,new],...]` after other members.
void encode_aliases(std::string& out, const std::vector<std::pair<std::string, std::string>>& aliases);
void encode(std::string& out, const MessageHit& hit);
void encode(std::string& out, const std::vector<MessageHit>& hits);
void encode(std::string& out, const InsightsBucketRow& row);
void encode(std::string& out, const InsightsNamedRow& row);
void encode(std::string& out, const InsightsReport& report);

template <class T>
std::string to_json(const T& record) {
  std::string out;
  encode(out, record);
  return out;
}

}  // namespace tk
