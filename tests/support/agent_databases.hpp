#pragma once
// Small databases in the tables of Goose, Hermes Agent, Crush and Zed (as
// their own migrations create them), and an Aider history, laid out in a
// temporary home where each agent keeps them. One session each unless the
// caller adds more with `sql`.

#include <string>
#include <string_view>

#include "support/home_fixture.hpp"
#include "util/sqlite.hpp"

namespace tk::testing {

// X'..' literal of some bytes, for blobs in SQL text.
std::string sql_blob(std::string_view bytes);

// ~/.local/share/goose/sessions/sessions.db with session "20260501_1".
std::string make_goose_db(const TempHome& home);
// ~/.hermes/state.db (WAL, with its FTS table) with session "20260501_090000_a1b2c3".
std::string make_hermes_db(const TempHome& home, bool wal = true);
// ~/.local/share/crush/projects.json naming <home>/work/app, whose
// .crush/crush.db holds session "c0ffee00-0000-4000-8000-000000000001".
std::string make_crush_project(const TempHome& home);
// ~/.local/share/zed/threads/threads.db with the zstd thread "5f2b...-0001".
std::string make_zed_db(const TempHome& home);
// <home>/work/app/.aider.chat.history.md with two runs.
std::string make_aider_history(const TempHome& home);

// The agent still at work on the database at `db_path`: its whole content
// moved into committed frames of a write-ahead log beside it, none
// checkpointed (the file itself holds only an empty database), for as long as
// the returned connection lives. A reader that ignores the log finds no table.
sqlite::Database hold_in_write_ahead_log(const std::string& db_path);

inline constexpr std::string_view kGooseSchema =
    "CREATE TABLE schema_version (version INTEGER PRIMARY KEY, applied_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP);"
    "CREATE TABLE sessions (id TEXT PRIMARY KEY, name TEXT NOT NULL DEFAULT '', description TEXT NOT NULL DEFAULT '',"
    " session_type TEXT NOT NULL DEFAULT 'user', working_dir TEXT NOT NULL,"
    " created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP, updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,"
    " extension_data TEXT DEFAULT '{}', total_tokens INTEGER, input_tokens INTEGER, output_tokens INTEGER,"
    " schedule_id TEXT, recipe_json TEXT, provider_name TEXT, model_config_json TEXT);"
    "CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, session_id TEXT NOT NULL REFERENCES sessions(id),"
    " role TEXT NOT NULL, content_json TEXT NOT NULL, created_timestamp INTEGER NOT NULL,"
    " timestamp TIMESTAMP DEFAULT CURRENT_TIMESTAMP, tokens INTEGER, metadata_json TEXT, message_id TEXT);"
    "CREATE INDEX idx_messages_session ON messages(session_id);";

inline constexpr std::string_view kHermesSchema =
    "CREATE TABLE schema_version (version INTEGER NOT NULL);"
    "CREATE TABLE sessions (id TEXT PRIMARY KEY, source TEXT NOT NULL, user_id TEXT, model TEXT, model_config TEXT,"
    " system_prompt TEXT, parent_session_id TEXT, started_at REAL NOT NULL, ended_at REAL, end_reason TEXT,"
    " message_count INTEGER DEFAULT 0, tool_call_count INTEGER DEFAULT 0, input_tokens INTEGER DEFAULT 0,"
    " output_tokens INTEGER DEFAULT 0, title TEXT, FOREIGN KEY (parent_session_id) REFERENCES sessions(id));"
    "CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, session_id TEXT NOT NULL REFERENCES sessions(id),"
    " role TEXT NOT NULL, content TEXT, tool_call_id TEXT, tool_calls TEXT, tool_name TEXT, timestamp REAL NOT NULL,"
    " token_count INTEGER, finish_reason TEXT, reasoning TEXT, reasoning_content TEXT);"
    "CREATE INDEX idx_messages_session ON messages(session_id, timestamp);"
    "CREATE VIRTUAL TABLE messages_fts USING fts5(content, content=messages, content_rowid=id);";

inline constexpr std::string_view kCrushSchema =
    "CREATE TABLE sessions (id TEXT PRIMARY KEY, parent_session_id TEXT, title TEXT NOT NULL,"
    " message_count INTEGER NOT NULL DEFAULT 0, prompt_tokens INTEGER NOT NULL DEFAULT 0,"
    " completion_tokens INTEGER NOT NULL DEFAULT 0, cost REAL NOT NULL DEFAULT 0.0,"
    " updated_at INTEGER NOT NULL, created_at INTEGER NOT NULL, summary_message_id TEXT);"
    "CREATE TABLE files (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, path TEXT NOT NULL, content TEXT NOT NULL,"
    " version INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);"
    "CREATE TABLE messages (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, role TEXT NOT NULL,"
    " parts TEXT NOT NULL DEFAULT '[]', model TEXT, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL,"
    " finished_at INTEGER, provider TEXT, is_summary_message INTEGER DEFAULT 0 NOT NULL);"
    "CREATE INDEX idx_messages_session_id ON messages (session_id);";

inline constexpr std::string_view kZedSchema =
    "CREATE TABLE threads (id TEXT PRIMARY KEY, summary TEXT NOT NULL, updated_at TEXT NOT NULL,"
    " data_type TEXT NOT NULL, data BLOB NOT NULL, parent_id TEXT, folder_paths TEXT, folder_paths_order TEXT,"
    " created_at TEXT);";

}  // namespace tk::testing
