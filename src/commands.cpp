/*
 * Looks up commands by name and turns a JSON text of arguments into a JSON answer. run_command
 * parses the text, wraps the object in CommandArguments and calls the handler from the command's
 * table row. The handler decodes its arguments, calls into the core and encodes the result. A bad
 * argument is thrown as ArgumentError and becomes an error answer, while the core's failures come
 * back as Result values; other exceptions end in worker_failure. The table also names the thread a
 * command belongs on, but run_command does not act on it, so its caller has to.
 */
#include "commands.hpp"

#include <array>
#include <exception>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>

#include <nlohmann/json.hpp>

#include "agents/registry.hpp"
#include "cache/export_file.hpp"
#include "cache/forget.hpp"
#include "cache/insights.hpp"
#include "cache/matched_projects.hpp"
#include "cache/search/search.hpp"
#include "cache/session_links.hpp"
#include "cache/snapshot.hpp"
#include "cache/writes.hpp"
#include "records.hpp"
#include "scan/index_sources.hpp"
#include "scan/kept_backfill.hpp"
#include "snapshot_columns.hpp"
#include "sources/log_files.hpp"
#include "sources/places.hpp"
#include "sources/retention.hpp"
#include "util/iso_time.hpp"
#include "util/json_write.hpp"
#include "util/log.hpp"

namespace tk {

namespace {

using nlohmann::json;

// Thrown inside argument decoding only; never escapes run_command.
struct ArgumentError {
  // The complete sentence of the error answer; run_command passes it on without adding to it.
  std::string message;
};

}  // namespace

// Typed access to one command's arguments, where each reader throws ArgumentError on a value it
// cannot accept. It borrows the command name and the JSON object, so both must outlive it. The
// optional readers treat null like an absent member; required does not, and a null there fails the
// type check.
class CommandArguments {
 public:
  CommandArguments(std::string_view command, const json& object) : command_(command), object_(object) {}

  // The reference points into the borrowed object, so nothing is copied, even for large arrays. A
  // missing member and one of the wrong type get different messages.
  const json& required(const char* name, json::value_t type, const char* type_name) const {
    auto it = object_.find(name);
    if (it == object_.end()) throw ArgumentError{prefix(name) + " is missing"};
    if (!has_type(*it, type)) throw ArgumentError{prefix(name) + " must be " + type_name};
    return *it;
  }

  // The member when present and not null.
  const json* object_member(const char* name) const {
    auto it = object_.find(name);
    return it == object_.end() || it->is_null() ? nullptr : &*it;
  }

  std::string text(const char* name) const { return required(name, json::value_t::string, "text").get<std::string>(); }

  // Absent and false are the same here. optional_boolean keeps them apart for callers whose
  // default is true.
  bool optional_flag(const char* name) const {
    auto it = object_.find(name);
    if (it == object_.end() || it->is_null()) return false;
    if (!it->is_boolean()) throw ArgumentError{prefix(name) + " must be a boolean"};
    return it->get<bool>();
  }

  std::optional<std::string> optional_text(const char* name) const {
    auto it = object_.find(name);
    if (it == object_.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw ArgumentError{prefix(name) + " must be text"};
    return it->get<std::string>();
  }

  // An ISO 8601 time as milliseconds since 1970.
  std::int64_t time(const char* name) const {
    // text has already refused a missing or non-text member, so a failure at this point is one of
    // format only.
    auto ms = parse_iso8601_ms(text(name));
    if (!ms) throw ArgumentError{prefix(name) + " must be an ISO 8601 time"};
    return *ms;
  }

  // One of a fixed set of words.
  std::string choice(const char* name, std::initializer_list<std::string_view> allowed, const char* described) const {
    // The match is exact, including case. The error shows the caller's own description of the
    // words, so that text must be kept in step with the list.
    std::string value = text(name);
    for (std::string_view word : allowed) {
      if (value == word) return value;
    }
    throw ArgumentError{prefix(name) + " must be " + described};
  }

  std::optional<std::int64_t> optional_integer(const char* name) const {
    auto it = object_.find(name);
    if (it == object_.end() || it->is_null()) return std::nullopt;
    // The JSON library keeps parsed non-negative integers as unsigned, and reading one above
    // INT64_MAX as signed would wrap to a negative number. So 9223372036854775807 is accepted and
    // 9223372036854775808 is refused, as is 3.0, which is stored as a floating-point number.
    const bool fits = it->is_number_integer() &&
                      !(it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX));
    if (!fits) throw ArgumentError{prefix(name) + " must be an integer"};
    return it->get<std::int64_t>();
  }

  // An optional array of texts, each of which `valid` accepts.
  template <class Valid>
  std::vector<std::string> optional_texts(const char* name, Valid valid, const char* what) const {
    auto it = object_.find(name);
    // Absent, null and an empty array all give an empty list, so a caller cannot tell them apart.
    if (it == object_.end() || it->is_null()) return {};
    if (!it->is_array()) throw ArgumentError{prefix(name) + " must be an array of text"};
    std::vector<std::string> out;
    for (std::size_t i = 0; i < it->size(); ++i) {
      const json& v = (*it)[i];
      // Names the element by its position from 0, as in: argument `agents` of command
      // search_messages: element 1 must be an agent id. The first bad element ends the decoding.
      const std::string at = prefix(name) + ": element " + std::to_string(i);
      if (!v.is_string()) throw ArgumentError{at + " must be text"};
      if (!valid(v.get_ref<const std::string&>())) throw ArgumentError{at + " must be " + what};
      out.push_back(v.get<std::string>());
    }
    return out;
  }

  // For checks that a handler makes itself. It does not return, so the code after a failed check
  // is not reached.
  void fail(const char* name, const std::string& must) const { throw ArgumentError{prefix(name) + " must be " + must}; }

  std::optional<std::int64_t> optional_count(const char* name) const {
    auto value = optional_integer(name);
    if (value && *value < 0) throw ArgumentError{prefix(name) + " must not be negative"};
    return value;
  }

  std::optional<bool> optional_boolean(const char* name) const {
    auto it = object_.find(name);
    if (it == object_.end() || it->is_null()) return std::nullopt;
    if (!it->is_boolean()) throw ArgumentError{prefix(name) + " must be true or false"};
    return it->get<bool>();
  }

  // Record errors name the member inside the argument ("writes[2].role").
  template <class T>
  T record(Result<T> decoded) const {
    // The decoder's message already holds the path to the bad member, so only the command's name
    // goes in front and prefix() is not used.
    if (!decoded) throw ArgumentError{"invalid argument of command " + std::string(command_) + ": " + decoded.error()};
    return std::move(decoded).value();
  }

 private:
  static bool has_type(const json& v, json::value_t type) {
    // A parsed 7 has the type number_unsigned, not number_integer, so comparing the types directly
    // would refuse ordinary positive integers. is_number_integer accepts both.
    if (type == json::value_t::number_integer) return v.is_number_integer();
    return v.type() == type;
  }

  std::string prefix(const char* name) const {
    return "argument `" + std::string(name) + "` of command " + std::string(command_);
  }

  std::string_view command_;
  const json& object_;
};

namespace {

using Arguments = CommandArguments;

// For results with a to_json overload that gives the finished JSON text. A failed result becomes
// an error answer with its message unchanged.
template <class T>
Answer encode_result(const Result<T>& result) {
  if (!result) return Answer::error(result.error());
  return Answer::success(to_json(*result));
}

// The answer is a bare JSON number, not an object.
Answer integer_result(const Result<std::int64_t>& result) {
  if (!result) return Answer::error(result.error());
  std::string out;
  json_write::integer(out, *result);
  return Answer::success(std::move(out));
}

// The text is written as a JSON string, so quotes and line breaks in a log or path come out
// escaped.
Answer text_result(const Result<std::string>& result) {
  if (!result) return Answer::error(result.error());
  std::string out;
  json_write::string(out, *result);
  return Answer::success(std::move(out));
}

// The optional members of a search: absent or null leave a plain search.
SearchOptions search_options(const Arguments& args) {
  // Each member that is present overrides one default of this struct; search and count both decode
  // through here, so they accept the same filters.
  SearchOptions options;
  const auto any_text = [](const std::string&) { return true; };
  options.filters.agents = args.optional_texts(
      "agents", [](const std::string& a) { return agents::is_agent_id(a); }, "an agent id");
  options.filters.projects = args.optional_texts("projects", any_text, "text");
  options.filters.roles = args.optional_texts(
      "roles", [](const std::string& r) { return is_search_role(r); }, "\"user\", \"assistant\", \"tool\" or \"system\"");
  for (const char* name : {"after", "before"}) {
    if (auto date = args.optional_text(name)) {
      // A date that fails the check throws, so the assignment below sees accepted dates only. One
      // loop serves both ends, and the name decides which field is filled.
      if (!is_search_date(*date)) args.fail(name, "a date (YYYY-MM-DD)");
      (std::string_view(name) == "after" ? options.filters.after : options.filters.before) = *date;
    }
  }
  if (auto sort = args.optional_text("sort")) {
    // An explicit "relevance" changes nothing, because it is what the default stands for; other
    // words are refused so that a misspelt sort is not taken for it.
    if (*sort == "newest") {
      options.sort = SearchSort::newest;
    } else if (*sort != "relevance") {
      args.fail("sort", "\"relevance\" or \"newest\"");
    }
  }
  // The number by which cancel_search can later name this search; without one the search has no
  // such handle.
  options.query_id = args.optional_integer("queryId");
  return options;
}

Answer run_list_log_files(const Arguments& args, const CommandContext&) {
  // `within` (optional) narrows the listing to the parts that changed.
  std::string out;
  const auto within = args.object_member("within");
  // A null counts as no narrowing and gives the full listing, while an empty array is still a
  // narrowed one.
  if (within == nullptr) {
    encode(out, list_log_files_blocking());
    // The backfill starts once per process, after the first full listing has been made and
    // encoded. Narrowed listings do not start it, and later full ones pass over it.
    static std::once_flag backfill_once;
    std::call_once(backfill_once, scan::start_kept_backfill);
  } else {
    if (!within->is_array()) throw ArgumentError{"argument `within` of command list_log_files must be an array"};
    encode(out, list_log_files_within_blocking(args.record(decode_text_array(*within, "within"))));
  }
  return Answer::success(std::move(out));
}

Answer run_read_log_file(const Arguments& args, const CommandContext&) {
  return text_result(read_log_file_blocking(args.text("path")));
}

// [{path, text}, ...] of a parent log's sub-agent logs, for the page's own
// read of a session (a scan's reads them in the core).
Answer run_read_subagent_logs(const Arguments& args, const CommandContext&) {
  const std::string agent = args.text("agent");
  const std::string path = args.text("path");
  // The answer joins two lists: the logs found from the parent's path come first, then those the
  // cache links to it.
  std::vector<SubagentLog> logs = read_subagent_logs_blocking(agent, path);
  // Sub-agents whose logs are sources of their own name their parent in the
  // cache; an unreadable cache only leaves them out.
  if (auto children = child_files_of_blocking(agent, path)) {
    for (const std::string& child : *children) {
      // A child log that cannot be read is skipped, so one missing file does not cost the page the
      // others.
      if (auto text = read_log_file_blocking(child)) logs.push_back({child, std::move(text).value()});
    }
  }
  // The array is written straight into one string. The true on "path" marks the first member of an
  // object, which takes no comma before it; the commas between objects come from the first flag.
  std::string out = "[";
  bool first = true;
  for (const SubagentLog& log : logs) {
    if (!first) out += ',';
    first = false;
    out += '{';
    json_write::key(out, "path", true);
    json_write::string(out, log.path);
    json_write::key(out, "text");
    json_write::string(out, log.text);
    out += '}';
  }
  out += ']';
  return Answer::success(std::move(out));
}

Answer run_load_cache_snapshot(const Arguments& args, const CommandContext&) {
  // All optional: without them the whole snapshot.
  SnapshotRequest request;
  // A negative offset or limit is refused, not clamped. An absent limit stays empty, which is
  // different from 0.
  request.offset = args.optional_count("offset").value_or(0);
  request.limit = args.optional_count("limit");
  // Sources are included unless the caller sends an explicit false.
  request.sources = args.optional_boolean("sources").value_or(true);
  // "columns" is the compact form the page starts from; records by default.
  const auto layout = args.optional_text("layout").value_or("records");
  if (layout != "records" && layout != "columns") args.fail("layout", "\"records\" or \"columns\"");
  auto snapshot = load_cache_snapshot_blocking(request);
  // A failed load takes this way out for both layouts, so encode_columns is reached only with a
  // loaded snapshot.
  if (!snapshot || layout == "records") return encode_result(snapshot);
  std::string out;
  encode_columns(out, *snapshot);
  return Answer::success(std::move(out));
}

Answer run_cache_sessions(const Arguments& args, const CommandContext&) {
  const json& writes = args.required("writes", json::value_t::array, "an array");
  const bool index_later = args.optional_flag("indexLater");
  // The whole array is decoded before the core is called, so one malformed write refuses the batch
  // and nothing of it is stored.
  auto written = cache_sessions_blocking(args.record(decode_cache_writes(writes, "writes")), index_later);
  // The result of warming is dropped on purpose of the answer: the rows are already written, and a
  // failed warm-up must not report them as lost.
  if (written) (void)warm_search_blocking();
  return integer_result(written);
}

Answer run_build_search_index(const Arguments&, const CommandContext&) {
  // Warming follows only a build that succeeded, and its own outcome does not change the count
  // that is answered.
  auto indexed = build_search_index_blocking();
  if (indexed) (void)warm_search_blocking();
  // The page starts it in the background: the journal says why it failed.
  if (!indexed) log::warning("building the search index failed: " + indexed.error());
  return integer_result(indexed);
}

Answer run_index_sources(const Arguments& args, const CommandContext&) {
  // Read, parsed and stored here; the answer holds each source's outcome.
  const json& sources = args.required("sources", json::value_t::array, "an array");
  const bool index_later = args.optional_flag("indexLater");
  // As with cache_sessions, decoding comes first and a bad entry stops the command before any
  // source is read. The outcomes arrive as JSON text and are handed on without encoding them
  // again.
  auto outcomes = scan::index_sources_blocking(args.record(decode_sources_to_index(sources, "sources")), index_later);
  if (!outcomes) return Answer::error(outcomes.error());
  // Rows written for a later index are warmed once it is built.
  if (!index_later) (void)warm_search_blocking();
  return Answer::success(std::move(outcomes).value());
}

Answer run_prune_cache(const Arguments& args, const CommandContext&) {
  // The list is required so that a forgotten member is an error and is not read as an empty list
  // of keys to keep.
  const json& keep = args.required("keepSourceKeys", json::value_t::array, "an array");
  auto pruned = prune_cache_blocking(args.record(decode_text_array(keep, "keepSourceKeys")));
  if (!pruned) log::warning("pruning the cache failed: " + pruned.error());
  return integer_result(pruned);
}

// Both forget commands answer through this, so the page reads one shape whether it named the
// sessions or not.
Answer forgotten_result(const Result<Forgotten>& result) {
  if (!result) return Answer::error(result.error());
  const json out = {{"forgotten", result->sessions}, {"freedBytes", result->freed_bytes}};
  return Answer::success(out.dump());
}

// Serves the status query and the switch alike, so turning copies on or off also gives the page
// the state that resulted.
Answer kept_status_result(const Result<KeptCopiesStatus>& result) {
  if (!result) return Answer::error(result.error());
  const json out = {{"enabled", result->enabled},
                    {"bytes", result->bytes},
                    {"copies", result->copies},
                    {"removedSessions", result->removed_sessions}};
  return Answer::success(out.dump());
}

Answer run_forget_sessions(const Arguments& args, const CommandContext&) {
  const json& ids = args.required("ids", json::value_t::array, "an array");
  return forgotten_result(forget_sessions_blocking(args.record(decode_text_array(ids, "ids"))));
}

Answer run_forget_removed_sessions(const Arguments&, const CommandContext&) {
  return forgotten_result(forget_removed_sessions_blocking());
}

Answer run_kept_copies_status(const Arguments&, const CommandContext&) {
  return kept_status_result(kept_copies_status_blocking());
}

json linked_sessions_json(const std::vector<LinkedSession>& rows) {
  // Set up as an array so that a session without links gives [] and not null.
  json out = json::array();
  for (const LinkedSession& row : rows) {
    out.push_back({{"sessionId", row.session_id},
                   {"agent", row.agent},
                   {"title", row.title},
                   {"filePath", row.file_path},
                   {"startedAt", row.started_at},
                   {"agentSessionId", row.agent_session_id},
                   {"parentAgentSessionId", row.parent_agent_session_id}});
  }
  return out;
}

// [{sessionId, project, cwd}, ...]: Gemini sessions whose hashed folder the
// page matched to a directory.
Answer run_store_matched_projects(const Arguments& args, const CommandContext&) {
  const json& sessions = args.required("sessions", json::value_t::array, "an array");
  std::vector<MatchedProject> matches;
  matches.reserve(sessions.size());
  for (const json& entry : sessions) {
    MatchedProject match;
    // Each name is paired with the field it fills, so the three members share one check and one
    // message. The pointers refer to this round's match, which is moved into the list only after
    // the loop is done.
    for (auto [name, out] : {std::pair{"sessionId", &match.session_id}, std::pair{"project", &match.project},
                             std::pair{"cwd", &match.cwd}}) {
      auto it = entry.is_object() ? entry.find(name) : entry.end();
      if (!entry.is_object() || it == entry.end() || !it->is_string()) {
        throw ArgumentError{std::string("argument `sessions` of command store_matched_projects needs text `") + name +
                            "` in every entry"};
      }
      *out = it->get<std::string>();
    }
    matches.push_back(std::move(match));
  }
  // Reached only when each entry was complete, so a bad entry means that no match is stored.
  return integer_result(store_matched_projects_blocking(matches));
}

Answer run_load_session_links(const Arguments& args, const CommandContext&) {
  auto links = load_session_links_blocking(args.text("agentSessionId"));
  if (!links) return Answer::error(links.error());
  // Sessions with the given agent id and the sessions below them are kept in separate lists; both
  // use the same entry shape.
  const json out = {{"sessions", linked_sessions_json(links->sessions)},
                    {"children", linked_sessions_json(links->children)}};
  return Answer::success(out.dump());
}

Answer run_set_keep_copies(const Arguments& args, const CommandContext&) {
  // Has no default, since guessing on or off for a missing member would change a setting the
  // caller did not name.
  const bool enabled = args.required("enabled", json::value_t::boolean, "a boolean").get<bool>();
  return kept_status_result(set_keep_copies_blocking(enabled));
}

Answer run_search_messages(const Arguments& args, const CommandContext&) {
  std::string query = args.text("query");
  const std::optional<std::int64_t> limit = args.optional_integer("limit");
  return encode_result(search_messages_blocking(query, limit, search_options(args)));
}

Answer run_count_search_matches(const Arguments& args, const CommandContext&) {
  std::string query = args.text("query");
  // Uses the same option decoding as search_messages, but takes no limit.
  return integer_result(count_search_matches_blocking(query, search_options(args)));
}

// The query as the core reads it, for the box's chips and errors.
Answer run_parse_search_query(const Arguments& args, const CommandContext&) {
  // Errors in the query are part of a successful answer, so the page can show them beside the
  // parts that were understood. Only a missing or non-text query makes the command itself fail.
  const QuerySyntax syntax = parse_query_syntax(args.text("query"));
  // The lists filled below are created here as empty arrays, so the members are present even when
  // the query has none of them.
  json out = {{"terms", syntax.terms()}, {"phrases", syntax.phrases()}, {"excluded", json::array()},
              {"filters", json::array()}, {"errors", json::array()}};
  for (const QueryWord& w : syntax.excluded) out["excluded"].push_back(w.text);
  for (const QueryFilter& f : syntax.filters) {
    out["filters"].push_back({{"key", f.key}, {"value", f.value}, {"label", f.label}, {"text", f.text}});
  }
  for (const QueryError& e : syntax.errors) {
    out["errors"].push_back({{"kind", e.kind}, {"value", e.value}, {"text", e.text}});
  }
  // Bytes that are not UTF-8 come from the box as typed; they are replaced, not refused.
  return Answer::success(out.dump(-1, ' ', false, json::error_handler_t::replace));
}

Answer run_write_export(const Arguments& args, const CommandContext&) {
  std::string dir = args.text("dir");
  std::string filename = args.text("filename");
  std::string content = args.text("content");
  // Images come as base64; documents as text (the default).
  const bool base64 = args.optional_text("encoding") && args.choice("encoding", {"text", "base64"}, "text or base64") == "base64";
  if (base64) return text_result(write_export_base64_blocking(dir, filename, content));
  // Looked at for text content only; base64 content has already returned above.
  if (args.optional_flag("append")) return text_result(append_export_blocking(dir, filename, content));
  return text_result(write_export_blocking(dir, filename, content));
}

Answer run_load_insights(const Arguments& args, const CommandContext&) {
  InsightsQuery query;
  // Both ends are required here, unlike the usage report, which fills in missing ones itself.
  query.from_ms = args.time("from");
  query.to_ms = args.time("to");
  query.bucket = args.choice("bucket", {"day", "week", "month"}, "\"day\", \"week\" or \"month\"");
  const auto is_agent = [](const std::string& a) { return agents::is_agent_id(a); };
  const auto any_text = [](const std::string&) { return true; };
  query.agents = args.optional_texts("agents", is_agent, "an agent id");
  query.projects = args.optional_texts("projects", any_text, "text");
  query.models = args.optional_texts("models", any_text, "text");
  // The single filters of earlier pages join the lists.
  if (auto agent = args.optional_text("agent")) {
    // The single agent gets the same check as the elements of the list, so both ways in refuse the
    // same values.
    if (!is_agent(*agent)) args.fail("agent", "an agent id");
    query.agents.push_back(std::move(*agent));
  }
  if (auto project = args.optional_text("project")) query.projects.push_back(std::move(*project));
  query.session = args.optional_text("session");
  // Equal times pass, as a range of one millisecond; only a reversed range is refused.
  if (query.to_ms < query.from_ms) throw ArgumentError{"argument `to` of command load_insights is before `from`"};
  return encode_result(load_insights_blocking(query));
}

Answer run_set_tray_locale(const Arguments& args, const CommandContext& context) {
  std::string locale = args.text("locale");
  // Where the context carries no tray handler, the command succeeds without doing anything. The
  // locale is still decoded first, so a bad argument is an error there too.
  if (!context.set_tray_locale) return Answer::success("null");
  Status status = context.set_tray_locale(locale);
  return status ? Answer::success("null") : Answer::error(status.error());
}

Answer run_cancel_search(const Arguments& args, const CommandContext&) {
  // Refuses a missing or null id, which is why the optional read below can be dereferenced. That
  // second read adds the check that the number fits 64 bits.
  args.required("queryId", json::value_t::number_integer, "an integer");
  cancel_search_blocking(*args.optional_integer("queryId"));
  return Answer::success("null");
}

Answer run_list_source_places(const Arguments&, const CommandContext&) {
  return Answer::success(sources::encode_source_places(sources::list_source_places_blocking()));
}

Answer run_read_retention_settings(const Arguments&, const CommandContext&) {
  return Answer::success(sources::encode_retention_settings(sources::read_retention_settings_blocking()));
}

// One row per command: its name, where it runs, what a failed worker answers
// and the handler that decodes its arguments and runs it.
constexpr std::array kCommands{
    Command{"list_log_files", Placement::worker_pool, "", run_list_log_files},
    Command{"read_log_file", Placement::worker_pool, "read task failed: ", run_read_log_file},
    Command{"read_subagent_logs", Placement::worker_pool, "read task failed: ", run_read_subagent_logs},
    Command{"load_cache_snapshot", Placement::worker_pool, "cache task failed: ", run_load_cache_snapshot},
    Command{"cache_sessions", Placement::worker_pool, "cache task failed: ", run_cache_sessions},
    Command{"index_sources", Placement::worker_pool, "cache task failed: ", run_index_sources},
    Command{"prune_cache", Placement::worker_pool, "cache task failed: ", run_prune_cache},
    Command{"build_search_index", Placement::worker_pool, "cache task failed: ", run_build_search_index},
    Command{"search_messages", Placement::worker_pool, "search task failed: ", run_search_messages},
    Command{"count_search_matches", Placement::worker_pool, "search task failed: ", run_count_search_matches},
    Command{"parse_search_query", Placement::worker_pool, "", run_parse_search_query},
    Command{"write_export", Placement::worker_pool, "export task failed: ", run_write_export},
    Command{"load_insights", Placement::worker_pool, "cache task failed: ", run_load_insights},
    Command{"set_tray_locale", Placement::event_loop, "", run_set_tray_locale},
    Command{"forget_sessions", Placement::worker_pool, "cache task failed: ", run_forget_sessions},
    Command{"forget_removed_sessions", Placement::worker_pool, "cache task failed: ", run_forget_removed_sessions},
    Command{"kept_copies_status", Placement::worker_pool, "cache task failed: ", run_kept_copies_status},
    Command{"set_keep_copies", Placement::worker_pool, "cache task failed: ", run_set_keep_copies},
    Command{"load_session_links", Placement::worker_pool, "cache task failed: ", run_load_session_links},
    Command{"store_matched_projects", Placement::worker_pool, "cache task failed: ", run_store_matched_projects},
    // Stops superseded searches at once; it only sets flags, so it runs inline.
    Command{"cancel_search", Placement::event_loop, "", run_cancel_search},
    Command{"list_source_places", Placement::worker_pool, "", run_list_source_places},
    Command{"read_retention_settings", Placement::worker_pool, "", run_read_retention_settings},
};

}  // namespace

// The span and the pointers from find_command refer to a constant table, so they stay valid for as
// long as the program runs.
std::span<const Command> all_commands() { return kCommands; }

// Compares the exact name row by row and gives null for an unknown one; the caller must check this
// before calling run_command.
const Command* find_command(std::string_view name) {
  for (const Command& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

std::string unknown_command_error(std::string_view name) { return "unknown command: " + std::string(name); }

Answer worker_failure(const Command& command, std::string_view cause) {
  // A failed listing answers as if there were no logs, so the caller gets a list in this case too.
  // The other commands put their table prefix before the cause, and an empty prefix leaves the
  // cause alone.
  if (command.name == "list_log_files") return Answer::success("[]");
  return Answer::error(std::string(command.worker_failure_prefix) + std::string(cause));
}

// Runs on the calling thread and returns when the handler does. Exceptions from the handler end
// here as answers, so callers deal with an Answer only.
Answer run_command(const Command& command, std::string_view arguments, const CommandContext& context) {
  json raw;
  // Blank text counts as an empty object, so commands without arguments can be sent with none.
  // Required members are then reported as missing in the usual way.
  if (arguments.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    raw = json::object();
  } else {
    // With exceptions turned off, malformed text gives a discarded value. It shares one message
    // with valid JSON of another kind, such as an array.
    raw = json::parse(arguments, nullptr, false);
    if (raw.is_discarded() || !raw.is_object()) {
      return Answer::error("the arguments of command " + std::string(command.name) + " must be a JSON object");
    }
  }
  // Keeps a reference to raw, which therefore has to live until the handler has returned.
  const Arguments args(command.name, raw);
  try {
    return command.run(args, context);
  } catch (const ArgumentError& e) {
    return Answer::error(e.message);
  } catch (const std::exception& e) {
    // Takes in exceptions from libraries too, such as dump() meeting text that is not UTF-8, and
    // words them as a failure of this command.
    return worker_failure(command, e.what());
  } catch (...) {
    return worker_failure(command, "unexpected failure");
  }
}

}  // namespace tk
