/*
 * Writes small agent histories with fixed contents into a temporary home and returns the path of
 * the database or history written. The database makers create the folder, then pass schema and
 * rows to `sql` as one batch, so the column lists here must follow the schema constants in the
 * header. Blobs go through `sql_blob`, because a batch is plain text. `hold_in_write_ahead_log`
 * comes last: it takes the path of a finished database and replaces the file there with one whose
 * content sits in the log.
 */
#include "support/agent_databases.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace tk::testing {

// Writes two hex digits per byte, high half first, so the bytes 0x28 0xB5 become X'28b5'. Empty
// input gives X'', a valid empty blob.
std::string sql_blob(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "X'";
  for (const char c : bytes) {
    // Plain char may be signed: 0xB5 would then be -75, and shifting it would index before the
    // start of kHex.
    const auto byte = static_cast<unsigned char>(c);
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  out += '\'';
  return out;
}

std::string make_goose_db(const TempHome& home) {
  // SQLite creates a missing file but not its folder, so the folder has to exist first.
  const std::string db = home.mkdir(".local/share/goose/sessions") + "/sessions.db";
  // The session's text times and the messages' epoch seconds agree: 1777626000 is 2026-05-01
  // 09:00:00 UTC. The tool's answer is stored under role 'user' and is tied to its request only by
  // the shared id c1.
  sql(db, std::string(kGooseSchema) +
              "INSERT INTO sessions (id, name, description, working_dir, created_at, updated_at) VALUES"
              " ('20260501_1', 'Fix the parser', '', '/home/u/goose-app', '2026-05-01 09:00:00', '2026-05-01 09:05:00');"
              "INSERT INTO messages (session_id, role, content_json, created_timestamp, metadata_json) VALUES"
              " ('20260501_1', 'user', '[{\"type\":\"text\",\"text\":\"run the goose tests\"}]', 1777626000,"
              " '{\"userVisible\":true,\"agentVisible\":true}'),"
              " ('20260501_1', 'assistant', '[{\"type\":\"thinking\",\"thinking\":\"use cargo\",\"signature\":\"s\"},"
              "{\"type\":\"toolRequest\",\"id\":\"c1\",\"toolCall\":{\"status\":\"success\",\"value\":{\"name\":"
              "\"developer__shell\",\"arguments\":{\"command\":\"cargo test\"}}}}]', 1777626001, NULL),"
              " ('20260501_1', 'user', '[{\"type\":\"toolResponse\",\"id\":\"c1\",\"toolResult\":{\"status\":\"success\","
              "\"value\":{\"content\":[{\"type\":\"text\",\"text\":\"test result: ok\"}],\"isError\":false}}}]', 1777626002, NULL),"
              " ('20260501_1', 'assistant', '[{\"type\":\"text\",\"text\":\"All goose tests pass.\"}]', 1777626003, NULL);");
  return db;
}

std::string make_hermes_db(const TempHome& home, bool wal) {
  const std::string db = home.mkdir(".hermes") + "/state.db";
  // The first session ends by 'compression' and the second names it as parent, so the two form one
  // conversation. call_1 is issued in the first and answered in the second, so pairing them means
  // following that link. The schema has no triggers, so these inserts leave the external-content
  // index messages_fts unfilled.
  sql(db, std::string(wal ? "PRAGMA journal_mode=WAL;" : "") + std::string(kHermesSchema) +
              "INSERT INTO schema_version VALUES (24);"
              "INSERT INTO sessions (id, source, model, model_config, started_at, ended_at, end_reason, message_count, title)"
              " VALUES ('20260501_090000_a1b2c3', 'cli', 'm', '{\"cwd\":\"/home/u/hermes-app\"}', 1777626000.5,"
              " 1777626010.25, 'compression', 2, 'Tidy the hermes docs'),"
              " ('20260501_091000_d4e5f6', 'cli', 'm', '{}', 1777626011.0, NULL, NULL, 2, NULL);"
              "UPDATE sessions SET parent_session_id = '20260501_090000_a1b2c3' WHERE id = '20260501_091000_d4e5f6';"
              "INSERT INTO messages (session_id, role, content, tool_call_id, tool_calls, tool_name, timestamp, reasoning)"
              " VALUES ('20260501_090000_a1b2c3', 'user', 'tidy the hermes docs please', NULL, NULL, NULL, 1777626001.0, NULL),"
              " ('20260501_090000_a1b2c3', 'assistant', 'Calling a tool.', NULL, '[{\"id\":\"call_1\",\"type\":\"function\","
              "\"function\":{\"name\":\"terminal\",\"arguments\":\"{\\\"cmd\\\":\\\"ls\\\"}\"}}]', NULL, 1777626002.0, 'look first'),"
              " ('20260501_091000_d4e5f6', 'tool', 'README.md', 'call_1', NULL, 'terminal', 1777626012.0, NULL),"
              " ('20260501_091000_d4e5f6', 'assistant', 'The hermes docs are tidy.', NULL, NULL, NULL, 1777626013.0, NULL);");
  return db;
}

// Returns the database path, not the project folder. The project list holds absolute paths, so it
// is built from what `mkdir` returned.
std::string make_crush_project(const TempHome& home) {
  const std::string project = home.mkdir("work/app");
  const std::string db = home.mkdir("work/app/.crush") + "/crush.db";
  home.write(".local/share/crush/projects.json",
             "{\"projects\":[{\"path\":\"" + project + "\",\"data_dir\":\"" + project +
                 "/.crush\",\"last_accessed\":\"2026-05-01T09:00:00Z\"}]}");
  // message_count matches the three rows below. Call c1 in m2 is answered by m3, and its input is
  // JSON encoded again as a string, hence the doubled escapes.
  sql(db, std::string(kCrushSchema) +
              "INSERT INTO sessions (id, title, message_count, updated_at, created_at) VALUES"
              " ('c0ffee00-0000-4000-8000-000000000001', 'Crush the flaky test', 3, 1777626003, 1777626000);"
              "INSERT INTO messages (id, session_id, role, parts, created_at, updated_at) VALUES"
              " ('m1', 'c0ffee00-0000-4000-8000-000000000001', 'user', '[{\"type\":\"text\",\"data\":{\"text\":"
              "\"why does the crush test flake\"}}]', 1777626000, 1777626000),"
              " ('m2', 'c0ffee00-0000-4000-8000-000000000001', 'assistant', '[{\"type\":\"reasoning\",\"data\":{\"thinking\":"
              "\"check timers\"}},{\"type\":\"text\",\"data\":{\"text\":\"Running tests\"}},{\"type\":\"tool_call\",\"data\":"
              "{\"id\":\"c1\",\"name\":\"bash\",\"input\":\"{\\\"command\\\":\\\"go test ./...\\\"}\",\"finished\":true}},"
              "{\"type\":\"finish\",\"data\":{\"reason\":\"tool_use\",\"time\":1777626001}}]', 1777626001, 1777626001),"
              " ('m3', 'c0ffee00-0000-4000-8000-000000000001', 'tool', '[{\"type\":\"tool_result\",\"data\":{\"tool_call_id\":"
              "\"c1\",\"name\":\"bash\",\"content\":\"ok crush\",\"is_error\":false}}]', 1777626002, 1777626002);");
  return db;
}

std::string make_zed_db(const TempHome& home) {
  const std::string db = home.mkdir(".local/share/zed/threads") + "/threads.db";
  const std::string thread =
      "{\"version\":\"0.3.0\",\"title\":\"Explain the zed db\",\"updated_at\":\"2026-05-01T09:05:00Z\","
      "\"messages\":[{\"User\":{\"id\":\"m1\",\"content\":[{\"Text\":\"explain the zed db module\"}]}},"
      "{\"Agent\":{\"content\":[{\"Thinking\":{\"text\":\"read it\",\"signature\":null}},{\"Text\":\"It stores zed threads.\"},"
      "{\"ToolUse\":{\"id\":\"t1\",\"name\":\"read_file\",\"raw_input\":\"{}\",\"input\":{\"path\":\"db.rs\"},"
      "\"is_input_complete\":true}}],\"tool_results\":{\"t1\":{\"tool_use_id\":\"t1\",\"tool_name\":\"read_file\","
      "\"is_error\":false,\"content\":{\"Text\":\"pub struct ThreadsDatabase\"},\"output\":null}}}}],"
      "\"model\":{\"provider\":\"p\",\"model\":\"m\"}}";
  // No column list is given, so the nine values must keep the order of the table's columns. 'zstd'
  // describes the encoding of the blob after it; change both together. The title and update time
  // repeat those inside the thread's JSON.
  sql(db, std::string(kZedSchema) +
              "INSERT INTO threads VALUES ('5f2b0000-0000-4000-8000-000000000001', 'Explain the zed db',"
              " '2026-05-01T09:05:00Z', 'zstd', " +
              sql_blob(zstd_compress(thread)) + ", NULL, '/home/u/zed-app', '0', '2026-05-01T09:00:00Z');");
  return db;
}

std::string make_aider_history(const TempHome& home) {
  // Both runs share one file, each opened by its "# aider chat started at" line. Prompts start
  // with "####", and the "> " line is a notice from the tool, not part of the reply.
  return home.write("work/app/.aider.chat.history.md",
                    "\n# aider chat started at 2026-04-02 10:15:03\n\n#### add a --verbose flag to aider\n\n"
                    "> Added cli.py to the chat.\n\nI'll add the flag.\n\n"
                    "# aider chat started at 2026-04-03 08:00:00\n\n#### now document the aider flag\n\nDone.\n");
}

// Close all other connections to the database first: only the main file is renamed, not a log
// beside it.
sqlite::Database hold_in_write_ahead_log(const std::string& db_path) {
  const std::string source_path = db_path + ".source";
  EXPECT_EQ(std::rename(db_path.c_str(), source_path.c_str()), 0) << db_path;
  auto source = sqlite::Database::open(source_path, SQLITE_OPEN_READONLY);
  auto live = sqlite::Database::open(db_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // ASSERT macros need a void function, so the failure is recorded and an empty connection
  // returned.
  if (!source || !live) {
    ADD_FAILURE() << "cannot open " << db_path;
    return {};
  }
  // Both settings must precede the copy: WAL sends the pages to the log, and turning off automatic
  // checkpoints keeps a large copy from being moved into the main file.
  EXPECT_TRUE(live->exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;").ok());
  sqlite3_backup* backup = sqlite3_backup_init(live->get(), "main", source->get(), "main");
  EXPECT_NE(backup, nullptr) << live->last_error();
  if (backup != nullptr) {
    // -1 copies all remaining pages in one step, for which success is SQLITE_DONE, not SQLITE_OK.
    // The finish call is needed even after a failed step, as it releases the backup.
    EXPECT_EQ(sqlite3_backup_step(backup, -1), SQLITE_DONE);
    EXPECT_EQ(sqlite3_backup_finish(backup), SQLITE_OK);
  }
  std::remove(source_path.c_str());
  // Handing the connection out keeps the log: closing the last one would checkpoint it into the
  // main file and delete it.
  return std::move(live).value();
}

}  // namespace tk::testing
