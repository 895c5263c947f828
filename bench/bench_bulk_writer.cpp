// The floor of a first scan's cache work: a bare single-writer program that
// stores the same writes into the same schema with the best settings found,
// timing only SQLite (one connection, one transaction per 1,000 sessions, no
// insert trigger while loading, the full-text index built in one pass at the
// end). The writes come as the page sends them, one JSON array per line.
//
//   bench_bulk_writer WRITES.ndjson DATABASE
//
// Prints "seconds <s> rows <n> load <s> index <s>" on success: the whole
// time, then its two parts (the rows stored, the index built).

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cache/database.hpp"
#include "cache/normalize.hpp"
#include "records.hpp"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_bulk_writer: %s\n", what.c_str());
  std::exit(1);
}

void must(const tk::Status& status, const char* what) {
  if (!status) die(std::string(what) + ": " + status.error());
}

template <class T>
T must(tk::Result<T> result, const char* what) {
  if (!result) die(std::string(what) + ": " + result.error());
  return std::move(result).value();
}

struct Statements {
  tk::sqlite::Statement state, message, session;
};

void store(const Statements& s, const tk::CacheWrite& w, std::int64_t& rows) {
  must(s.state.bind_text(1, w.source_key), "bind");
  must(s.state.bind_text(2, w.source_stamp), "bind");
  must(s.state.bind_int64(3, w.parser_version), "bind");
  must(s.state.bind_int64(4, w.ok ? 1 : 0), "bind");
  must(s.state.bind_int64(5, w.skipped_lines), "bind");
  must(s.state.bind_text(6, "0"), "bind");
  must(s.state.run(), "state");
  must(s.state.reset(), "reset");
  if (!w.session) return;
  const tk::CacheSession& c = *w.session;
  const auto insert = [&](std::string_view id, std::int64_t index, std::string_view role, std::string_view text,
                          std::size_t cut) {
    const std::string row = tk::normalize_search_text(tk::cut_to_chars(text, cut));
    if (tk::is_blank(row)) return;
    must(s.message.bind_text(1, w.source_key), "bind");
    must(s.message.bind_text(2, c.session_id), "bind");
    must(s.message.bind_text(3, id), "bind");
    must(s.message.bind_int64(4, index), "bind");
    must(s.message.bind_text(5, role), "bind");
    must(s.message.bind_text(6, row), "bind");
    must(s.message.run(), "message");
    must(s.message.reset(), "reset");
    rows += 1;
  };
  insert("", -1, "title", c.title, 240);
  for (const tk::CachedMessage& m : w.messages) insert(m.message_id, m.message_index, m.role, m.text, 16000);
  int i = 1;
  for (const std::string* text : {&w.source_key, &c.session_id, &c.agent, &c.title, &c.project, &c.cwd, &c.started_at,
                                  &c.updated_at}) {
    must(s.session.bind_text(i++, *text), "bind");
  }
  must(s.session.bind_int64(i++, c.message_count), "bind");
  must(s.session.bind_int64(i++, c.user_message_count), "bind");
  must(s.session.bind_int64(i++, c.code_block_count), "bind");
  must(s.session.bind_text(i++, c.file_path), "bind");
  must(s.session.bind_text(i++, w.source_stamp), "bind");
  must(s.session.bind_int64(i++, w.parser_version), "bind");
  must(s.session.bind_text(i++, "0"), "bind");
  must(s.session.run(), "session");
  must(s.session.reset(), "reset");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) die("usage: bench_bulk_writer WRITES.ndjson DATABASE");
  std::ifstream in(argv[1]);
  if (!in) die(std::string("cannot read ") + argv[1]);
  auto db = must(tk::open_db_file(argv[2]), "open");
  must(db.exec("DROP TRIGGER messages_ai"), "drop trigger");
  Statements s{
      must(db.prepare("INSERT OR REPLACE INTO source_state (source_key, source_stamp, parser_version, ok, skipped_lines, updated_at) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"),
           "prepare"),
      must(db.prepare("INSERT INTO messages (source_key, session_id, message_id, message_index, role, text) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"),
           "prepare"),
      must(db.prepare("INSERT OR REPLACE INTO session_cache (source_key, session_id, agent, title, project, cwd, started_at, "
                      "updated_at, message_count, user_message_count, code_block_count, file_path, source_stamp, "
                      "parser_version, indexed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
                      "?14, ?15)"),
           "prepare"),
  };
  double seconds = 0;
  std::int64_t rows = 0;
  std::int64_t in_transaction = 0;
  std::string line;
  auto started = Clock::now();
  must(db.exec("BEGIN"), "begin");
  seconds += std::chrono::duration<double>(Clock::now() - started).count();
  while (std::getline(in, line)) {
    // Decoding the page's JSON is not the writer's work: it is left out.
    auto writes = must(tk::decode_cache_writes(nlohmann::json::parse(line), "writes"), "decode");
    started = Clock::now();
    for (const tk::CacheWrite& w : writes) {
      store(s, w, rows);
      if (++in_transaction == 1000) {
        must(db.exec("COMMIT; BEGIN"), "commit");
        in_transaction = 0;
      }
    }
    seconds += std::chrono::duration<double>(Clock::now() - started).count();
  }
  started = Clock::now();
  must(db.exec("COMMIT"), "commit");
  const double load = seconds + std::chrono::duration<double>(Clock::now() - started).count();
  must(db.exec("INSERT INTO messages_fts(messages_fts) VALUES ('rebuild')"), "rebuild");
  seconds += std::chrono::duration<double>(Clock::now() - started).count();
  std::printf("seconds %.3f rows %lld load %.3f index %.3f\n", seconds, static_cast<long long>(rows), load,
              seconds - load);
  return 0;
}
