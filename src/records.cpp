/*
 * Turns JSON values into typed records and typed records into compact JSON text. Decoders read
 * members through an ObjectReader, which keeps the first error and makes later reads do nothing,
 * so a decoder can list its members and test for failure once. Nested values are decoded with a
 * longer `where` path, and their failure is handed up unchanged. Encoders append to the caller's
 * string and call one another for nested records and lists; the `true` given with an object's
 * first key marks that no member precedes it.
 */
#include "records.hpp"

#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "util/iso_time.hpp"
#include "util/json_write.hpp"

namespace tk {

namespace {

using nlohmann::json;

// Reads one member of a decoded object. A member that is present with the
// wrong type is always an error; a missing one is an error only when required.
class ObjectReader {
 public:
  // Keeps references to both arguments, so the object and the path text must outlive the reader. A
  // temporary string passed as `where` would dangle after this line.
  ObjectReader(const json& object, const std::string& where) : object_(object), where_(where) {}

  bool failed() const { return error_.has_value(); }
  // Call only after failed() has returned true, since it reads the stored error without checking
  // that there is one.
  Failure failure() const { return fail(*error_); }

  // Leaves `out` untouched on an error or when an optional member is missing, so the record's
  // default stays.
  void text(const char* name, std::string& out, bool required = true) {
    const json* v = find(name, required);
    if (v == nullptr) return;
    // get_ref throws when the stored type differs, so the type is tested first and a mismatch
    // becomes an ordinary error.
    if (!v->is_string()) return wrong(name, "text");
    out = v->get_ref<const std::string&>();
  }

  void integer(const char* name, std::int64_t& out, bool required = true) {
    const json* v = find(name, required);
    if (v == nullptr) return;
    // Goes by how the number was parsed: 3 is accepted, but 3.0 is held as a floating-point value
    // and refused.
    if (!v->is_number_integer()) return wrong(name, "integer");
    // The parser keeps values above the signed range as unsigned.
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return wrong(name, "64-bit integer");
    }
    out = v->get<std::int64_t>();
  }

  void boolean(const char* name, bool& out, bool required = true) {
    const json* v = find(name, required);
    if (v == nullptr) return;
    if (!v->is_boolean()) return wrong(name, "boolean");
    out = v->get<bool>();
  }

  // Optional members; null counts as absent.
  void optional_text(const char* name, std::optional<std::string>& out) {
    const json* v = optional_value(name);
    if (v == nullptr) return;
    if (!v->is_string()) return wrong(name, "text");
    out = v->get_ref<const std::string&>();
  }

  void optional_integer(const char* name, std::optional<std::int64_t>& out) {
    if (optional_value(name) == nullptr) return;
    std::int64_t value = 0;
    // Reuses the type and range checks of integer(), through a local because that method writes a
    // plain integer. Negative values pass here; optional_count is the one that refuses them.
    integer(name, value);
    if (!failed()) out = value;
  }

  void optional_count(const char* name, std::optional<std::int64_t>& out) {
    optional_integer(name, out);
    // The value is already stored when its sign is checked, so `out` can hold a negative after a
    // failure. The decoders then return the failure and drop the record.
    if (out && *out < 0) wrong(name, "a non-negative integer");
  }

  void optional_amount(const char* name, std::optional<double>& out) {
    const json* v = optional_value(name);
    if (v == nullptr) return;
    // The type test must come first, because get<double> throws on a value that is not a number.
    // Whole numbers are accepted as well as fractions.
    if (!v->is_number() || !std::isfinite(v->get<double>()) || v->get<double>() < 0) {
      return wrong(name, "a non-negative number");
    }
    out = v->get<double>();
  }

  // Returns the member when present and not null; null counts as absent.
  const json* optional_value(const char* name) {
    // After an error nothing is found any more, so callers that decode a nested value skip it and
    // reach their own failure test. Otherwise the pointer leads into the object being read and
    // lives as long as it does.
    if (failed()) return nullptr;
    auto it = object_.find(name);
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
  }

  std::string member_path(const char* name) const { return where_ + "." + name; }

 private:
  // Unlike optional_value, this returns a null member as present, so the caller's type test
  // refuses it even when the member is not required. Stopping on an earlier error keeps the first
  // one from being overwritten.
  const json* find(const char* name, bool required) {
    if (failed()) return nullptr;
    auto it = object_.find(name);
    if (it == object_.end()) {
      if (required) error_ = member_path(name) + " is missing";
      return nullptr;
    }
    return &*it;
  }

  void wrong(const char* name, const char* type) { error_ = member_path(name) + " must be " + type; }

  const json& object_;
  const std::string& where_;
  std::optional<std::string> error_;
};

Failure not_an_object(const std::string& where) { return fail(where + " must be an object"); }

Result<CacheSession> decode_cache_session(const json& value, const std::string& where) {
  if (!value.is_object()) return not_an_object(where);
  CacheSession s;
  ObjectReader r(value, where);
  r.text("sessionId", s.session_id);
  r.text("agent", s.agent);
  r.text("title", s.title);
  r.text("project", s.project);
  r.text("cwd", s.cwd);
  r.text("startedAt", s.started_at);
  r.text("updatedAt", s.updated_at);
  r.integer("messageCount", s.message_count);
  r.integer("userMessageCount", s.user_message_count);
  // Not required: when it is missing the count stays at its default of 0.
  r.integer("codeBlockCount", s.code_block_count, false);
  r.text("filePath", s.file_path);
  // Read through an optional so that null is accepted like a missing member; text() with required
  // set to false would refuse null. Both cases end as an empty string in the record.
  std::optional<std::string> agent_session_id;
  r.optional_text("agentSessionId", agent_session_id);
  s.agent_session_id = agent_session_id.value_or("");
  std::optional<std::string> parent_agent_session_id;
  r.optional_text("parentAgentSessionId", parent_agent_session_id);
  s.parent_agent_session_id = parent_agent_session_id.value_or("");
  if (r.failed()) return r.failure();
  return s;
}

// No member is required, so an empty object decodes to a usage with nothing set. Counts that are
// missing or null stay absent and do not become 0.
Result<MessageUsage> decode_message_usage(const json& value, const std::string& where) {
  if (!value.is_object()) return not_an_object(where);
  MessageUsage u;
  ObjectReader r(value, where);
  r.optional_text("model", u.model);
  r.optional_count("inputTokens", u.input_tokens);
  r.optional_count("outputTokens", u.output_tokens);
  r.optional_count("cacheReadTokens", u.cache_read_tokens);
  r.optional_count("cacheWriteTokens", u.cache_write_tokens);
  r.optional_count("reasoningTokens", u.reasoning_tokens);
  r.optional_count("cacheWrite1hTokens", u.cache_write_1h_tokens);
  r.optional_amount("costUsd", u.cost_usd);
  r.optional_text("responseId", u.response_id);
  r.optional_text("requestId", u.request_id);
  if (r.failed()) return r.failure();
  return u;
}

Result<CachedMessage> decode_cached_message(const json& value, const std::string& where) {
  if (!value.is_object()) return not_an_object(where);
  CachedMessage m;
  ObjectReader r(value, where);
  r.text("messageId", m.message_id);
  r.integer("messageIndex", m.message_index);
  r.text("role", m.role);
  r.text("text", m.text);
  r.optional_integer("at", m.at_ms);
  r.boolean("failed", m.failed, false);
  r.optional_integer("exitCode", m.exit_code);
  r.optional_text("toolName", m.tool_name);
  // A missing or null usage leaves m.usage absent. If a member above was wrong, optional_value
  // returns null here and the earlier error is returned below.
  if (const json* usage = r.optional_value("usage")) {
    auto decoded = decode_message_usage(*usage, r.member_path("usage"));
    if (!decoded) return decoded.failure();
    m.usage = std::move(decoded).value();
  }
  if (r.failed()) return r.failure();
  return m;
}

}  // namespace

Result<CacheWrite> decode_cache_write(const json& value, const std::string& where) {
  if (!value.is_object()) return not_an_object(where);
  CacheWrite w;
  ObjectReader r(value, where);
  r.text("sourceKey", w.source_key);
  r.text("sourceStamp", w.source_stamp);
  r.integer("parserVersion", w.parser_version);
  r.boolean("ok", w.ok);
  r.integer("skippedLines", w.skipped_lines, false);
  // Tested before the nested parts, because the messages are looked up on `value` directly and
  // would otherwise be decoded in full after an error the reader already holds.
  if (r.failed()) return r.failure();

  if (const json* session = r.optional_value("session")) {
    auto decoded = decode_cache_session(*session, r.member_path("session"));
    if (!decoded) return decoded.failure();
    w.session = std::move(decoded).value();
  }
  // Missing messages leave the list empty, but null fails as not being an array, since this lookup
  // does not treat null as absent.
  if (auto it = value.find("messages"); it != value.end()) {
    const json* messages = &*it;
    const std::string path = r.member_path("messages");
    if (!messages->is_array()) return fail(path + " must be an array");
    w.messages.reserve(messages->size());
    for (std::size_t i = 0; i < messages->size(); ++i) {
      // Paths grow at each level: with `where` as "writes[3]", a negative count in the first
      // message reads "writes[3].messages[0].usage.inputTokens must be a non-negative integer".
      auto decoded = decode_cached_message((*messages)[i], path + "[" + std::to_string(i) + "]");
      if (!decoded) return decoded.failure();
      w.messages.push_back(std::move(decoded).value());
    }
  }
  return w;
}

// All or nothing: the first bad element fails the whole array, and the writes decoded before it
// are discarded. An empty array gives an empty list.
Result<std::vector<CacheWrite>> decode_cache_writes(const json& value, const std::string& where) {
  if (!value.is_array()) return fail(where + " must be an array");
  std::vector<CacheWrite> writes;
  writes.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto decoded = decode_cache_write(value[i], where + "[" + std::to_string(i) + "]");
    if (!decoded) return decoded.failure();
    writes.push_back(std::move(decoded).value());
  }
  return writes;
}

Result<std::vector<SourceToIndex>> decode_sources_to_index(const json& value, const std::string& where) {
  if (!value.is_array()) return fail(where + " must be an array");
  std::vector<SourceToIndex> sources;
  sources.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A named string, because the reader below keeps a reference to it for the whole iteration.
    const std::string at = where + "[" + std::to_string(i) + "]";
    if (!value[i].is_object()) return not_an_object(at);
    SourceToIndex source;
    ObjectReader r(value[i], at);
    r.text("path", source.path);
    r.text("agent", source.agent);
    r.text("stamp", source.stamp);
    if (r.failed()) return r.failure();
    sources.push_back(std::move(source));
  }
  return sources;
}

Result<std::vector<std::string>> decode_text_array(const json& value, const std::string& where) {
  if (!value.is_array()) return fail(where + " must be an array");
  std::vector<std::string> texts;
  texts.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Null elements are refused too, since a list has no notion of an absent entry here.
    if (!value[i].is_string()) return fail(where + "[" + std::to_string(i) + "] must be text");
    texts.push_back(value[i].get<std::string>());
  }
  return texts;
}

namespace jw = json_write;

void encode(std::string& out, const LogFile& f) {
  out += '{';
  jw::key(out, "agent", true);
  jw::string(out, f.agent);
  jw::key(out, "path");
  jw::string(out, f.path);
  jw::key(out, "stamp");
  jw::string(out, f.stamp);
  if (f.witness) {
    jw::key(out, "witness");
    jw::string(out, *f.witness);
  }
  // Both members are left out for a file that is not kept, so a reader of the JSON must take a
  // missing "kept" as false. missing_ms has meaning only together with the flag.
  if (f.kept) {
    jw::key(out, "kept");
    jw::boolean(out, true);
    jw::key(out, "missingSince");
    jw::string(out, iso8601_utc(f.missing_ms));
  }
  out += '}';
}

void encode(std::string& out, const SessionSummaryRow& r) {
  out += '{';
  jw::key(out, "sourceKey", true);
  jw::string(out, r.source_key);
  jw::key(out, "id");
  jw::string(out, r.id);
  jw::key(out, "agent");
  jw::string(out, r.agent);
  jw::key(out, "title");
  jw::string(out, r.title);
  jw::key(out, "project");
  jw::string(out, r.project);
  jw::key(out, "cwd");
  jw::string(out, r.cwd);
  jw::key(out, "startedAt");
  jw::string(out, r.started_at);
  jw::key(out, "updatedAt");
  jw::string(out, r.updated_at);
  jw::key(out, "messageCount");
  jw::integer(out, r.message_count);
  jw::key(out, "userMessageCount");
  jw::integer(out, r.user_message_count);
  jw::key(out, "codeBlockCount");
  jw::integer(out, r.code_block_count);
  jw::key(out, "filePath");
  jw::string(out, r.file_path);
  jw::key(out, "sourceStamp");
  jw::string(out, r.source_stamp);
  jw::key(out, "parserVersion");
  jw::integer(out, r.parser_version);
  // Left out when the source is still there, whereas the unknown sums of the usage totals are
  // written as null.
  if (r.removed_at_ms) {
    jw::key(out, "removedAt");
    jw::string(out, iso8601_utc(*r.removed_at_ms));
  }
  out += '}';
}

void encode(std::string& out, const SourceStateRow& r) {
  out += '{';
  jw::key(out, "sourceKey", true);
  jw::string(out, r.source_key);
  jw::key(out, "sourceStamp");
  jw::string(out, r.source_stamp);
  jw::key(out, "parserVersion");
  jw::integer(out, r.parser_version);
  jw::key(out, "ok");
  jw::boolean(out, r.ok);
  jw::key(out, "skippedLines");
  jw::integer(out, r.skipped_lines);
  jw::key(out, "updatedAt");
  jw::string(out, r.updated_at);
  out += '}';
}

void encode(std::string& out, const MessageHit& h) {
  out += '{';
  jw::key(out, "sessionId", true);
  jw::string(out, h.session_id);
  jw::key(out, "messageId");
  jw::string(out, h.message_id);
  jw::key(out, "messageIndex");
  jw::integer(out, h.message_index);
  jw::key(out, "score");
  jw::number(out, h.score);
  jw::key(out, "snippet");
  jw::string(out, h.snippet);
  jw::key(out, "title");
  jw::string(out, h.title);
  jw::key(out, "agent");
  jw::string(out, h.agent);
  out += '}';
}

namespace {
// Works for any T with an encode overload. The header declares the overloads ahead of this
// template, so the order of their definitions in this file does not matter. An empty list gives
// "[]".
template <class T>
void encode_array(std::string& out, const std::vector<T>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    encode(out, items[i]);
  }
  out += ']';
}
}  // namespace

void encode(std::string& out, const std::vector<LogFile>& files) { encode_array(out, files); }
void encode(std::string& out, const std::vector<MessageHit>& hits) { encode_array(out, hits); }

void encode_aliases(std::string& out, const std::vector<std::pair<std::string, std::string>>& aliases) {
  jw::key(out, "aliases");
  out += '[';
  // Each pair becomes a two-element array, old id first, so one move reads ["old","new"].
  for (std::size_t i = 0; i < aliases.size(); ++i) {
    if (i > 0) out += ',';
    out += '[';
    jw::string(out, aliases[i].first);
    out += ',';
    jw::string(out, aliases[i].second);
    out += ']';
  }
  out += ']';
}

void encode(std::string& out, const CacheSnapshot& s) {
  out += '{';
  jw::key(out, "summaries", true);
  encode_array(out, s.summaries);
  jw::key(out, "sources");
  encode_array(out, s.sources);
  jw::key(out, "indexPending");
  jw::boolean(out, s.index_pending);
  // Writes its own key as a following member, so it cannot be the first one in the object.
  encode_aliases(out, s.aliases);
  out += '}';
}

namespace {

void optional_integer(std::string& out, const std::optional<std::int64_t>& value) {
  if (value) {
    jw::integer(out, *value);
  } else {
    out += "null";
  }
}

// Unknown sums are null, never 0.
void encode_totals_members(std::string& out, const UsageTotals& t, bool first = false) {
  // `first` is passed on because these members either open an object of their own, as in the
  // report's totals, or follow the members of a row. The braces belong to the caller.
  jw::key(out, "sessions", first);
  jw::integer(out, t.sessions);
  jw::key(out, "messages");
  jw::integer(out, t.messages);
  jw::key(out, "userMessages");
  jw::integer(out, t.user_messages);
  using Member = std::optional<std::int64_t> UsageTotals::*;
  // Pairs each JSON name with the field it is read from, and the order here is the order written.
  // A new optional sum needs a line here to appear in the output.
  static constexpr std::pair<const char*, Member> kOptional[] = {
      {"inputTokens", &UsageTotals::input_tokens},
      {"outputTokens", &UsageTotals::output_tokens},
      {"cacheReadTokens", &UsageTotals::cache_read_tokens},
      {"cacheWriteTokens", &UsageTotals::cache_write_tokens},
      {"reasoningTokens", &UsageTotals::reasoning_tokens},
      {"cacheWrite1hTokens", &UsageTotals::cache_write_1h_tokens},
      {"costMicros", &UsageTotals::cost_micros},
      {"statedCostMicros", &UsageTotals::stated_cost_micros},
  };
  for (const auto& [name, member] : kOptional) {
    jw::key(out, name);
    optional_integer(out, t.*member);
  }
  jw::key(out, "unpricedMessages");
  jw::integer(out, t.unpriced_messages);
  jw::key(out, "unpricedTokens");
  jw::integer(out, t.unpriced_tokens);
  // Dollars for the views that still read them; the micro-dollars are exact.
  jw::key(out, "costUsd");
  // Derived from cost_micros, so both are null together: 10500 micro-dollars are written as
  // 0.0105.
  if (t.cost_micros) {
    jw::number(out, static_cast<double>(*t.cost_micros) / 1e6);
  } else {
    out += "null";
  }
}

void optional_text(std::string& out, const std::optional<std::string>& value) {
  if (value) {
    jw::string(out, *value);
  } else {
    out += "null";
  }
}

}  // namespace

void encode(std::string& out, const InsightsBucketRow& row) {
  out += '{';
  jw::key(out, "bucket", true);
  jw::string(out, row.bucket);
  jw::key(out, "agent");
  jw::string(out, row.agent);
  // The sums are written flat, beside "bucket" and "agent", not in a nested object as the report
  // does with its totals.
  encode_totals_members(out, row.totals);
  out += '}';
}

void encode(std::string& out, const InsightsNamedRow& row) {
  out += '{';
  jw::key(out, "name", true);
  jw::string(out, row.name);
  encode_totals_members(out, row.totals);
  out += '}';
}

void encode(std::string& out, const InsightsReport& report) {
  out += '{';
  jw::key(out, "totals", true);
  out += '{';
  // `true` because the totals open the object started on the line above; without it the first key
  // would be written as if another member came before it.
  encode_totals_members(out, report.totals, true);
  out += '}';
  jw::key(out, "buckets");
  encode_array(out, report.buckets);
  jw::key(out, "models");
  encode_array(out, report.models);
  jw::key(out, "projects");
  encode_array(out, report.projects);
  jw::key(out, "priceTableDate");
  jw::string(out, report.price_table_date);
  jw::key(out, "dataRange");
  // The object is written even when no day is known; its two members are then null.
  out += '{';
  jw::key(out, "first", true);
  optional_text(out, report.first_day);
  jw::key(out, "last");
  optional_text(out, report.last_day);
  out += '}';
  jw::key(out, "unpricedModels");
  out += '[';
  // Written by hand because these are plain strings, for which there is no encode overload that
  // encode_array could call.
  for (std::size_t i = 0; i < report.unpriced_models.size(); ++i) {
    if (i > 0) out += ',';
    jw::string(out, report.unpriced_models[i]);
  }
  out += ']';
  out += '}';
}

}  // namespace tk
