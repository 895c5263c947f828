// The agents' databases, made here in their own tables from the parser
// fixtures (which hold rows as the core hands them over), for the agent suite.
import { execFileSync } from 'node:child_process';

// Tables as the agents' migrations make them; each row of a fixture
// document goes into its table by column name, JSON columns as stored text.
const BUILD_DATABASES = String.raw`
import json, os, subprocess, sys
import sqlite3
home, fixtures = sys.argv[1], sys.argv[2]
def load(name):
    with open(os.path.join(fixtures, name)) as f:
        return json.load(f)
def insert(db, table, row):
    names = sorted(row)
    db.execute("INSERT INTO %s (%s) VALUES (%s)" % (table, ", ".join(names), ", ".join("?" * len(names))),
               [row[n] for n in names])
def database(relative, schema):
    path = os.path.join(home, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    db = sqlite3.connect(path)
    db.executescript(schema)
    return db

goose = load("goose/session.json")
db = database(".local/share/goose/sessions/sessions.db",
    "CREATE TABLE sessions (id TEXT PRIMARY KEY, name TEXT NOT NULL DEFAULT '', description TEXT NOT NULL DEFAULT '',"
    " session_type TEXT NOT NULL DEFAULT 'user', working_dir TEXT NOT NULL, created_at TIMESTAMP, updated_at TIMESTAMP,"
    " extension_data TEXT DEFAULT '{}', total_tokens INTEGER, schedule_id TEXT, recipe_json TEXT, provider_name TEXT,"
    " model_config_json TEXT);"
    "CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, session_id TEXT NOT NULL, role TEXT NOT NULL,"
    " content_json TEXT NOT NULL, created_timestamp INTEGER NOT NULL, timestamp TIMESTAMP, tokens INTEGER,"
    " metadata_json TEXT, message_id TEXT);")
insert(db, "sessions", goose["session"])
for row in goose["messages"]: insert(db, "messages", row)
db.commit(); db.close()

hermes = load("hermes/state-chain.json")
db = database(".hermes/state.db",
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE sessions (id TEXT PRIMARY KEY, source TEXT NOT NULL, model TEXT, model_config TEXT,"
    " parent_session_id TEXT, started_at REAL NOT NULL, ended_at REAL, end_reason TEXT, message_count INTEGER DEFAULT 0,"
    " title TEXT);"
    "CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, session_id TEXT NOT NULL, role TEXT NOT NULL,"
    " content TEXT, tool_call_id TEXT, tool_calls TEXT, tool_name TEXT, timestamp REAL NOT NULL, token_count INTEGER,"
    " finish_reason TEXT, reasoning TEXT, reasoning_content TEXT);")
for row in hermes["sessions"]: insert(db, "sessions", row)
for row in hermes["messages"]: insert(db, "messages", row)
db.commit(); db.close()

crush = load("crush/session.json")
project = os.path.join(home, "work", "crush-app")
db = database("work/crush-app/.crush/crush.db",
    "CREATE TABLE sessions (id TEXT PRIMARY KEY, parent_session_id TEXT, title TEXT NOT NULL,"
    " message_count INTEGER NOT NULL DEFAULT 0, prompt_tokens INTEGER NOT NULL DEFAULT 0,"
    " completion_tokens INTEGER NOT NULL DEFAULT 0, cost REAL NOT NULL DEFAULT 0.0, updated_at INTEGER NOT NULL,"
    " created_at INTEGER NOT NULL, summary_message_id TEXT);"
    "CREATE TABLE messages (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, role TEXT NOT NULL,"
    " parts TEXT NOT NULL DEFAULT '[]', model TEXT, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL,"
    " finished_at INTEGER, provider TEXT, is_summary_message INTEGER DEFAULT 0 NOT NULL);")
insert(db, "sessions", crush["session"])
for row in crush["messages"]: insert(db, "messages", row)
db.commit(); db.close()
os.makedirs(os.path.join(home, ".local/share/crush"), exist_ok=True)
with open(os.path.join(home, ".local/share/crush/projects.json"), "w") as f:
    json.dump({"projects": [{"path": project, "data_dir": project + "/.crush", "last_accessed": "2026-05-01T09:00:00Z"}]}, f)

zed = load("zed/thread.json")
db = database(".local/share/zed/threads/threads.db",
    "CREATE TABLE threads (id TEXT PRIMARY KEY, summary TEXT NOT NULL, updated_at TEXT NOT NULL,"
    " data_type TEXT NOT NULL, data BLOB NOT NULL, parent_id TEXT, folder_paths TEXT, folder_paths_order TEXT,"
    " created_at TEXT);")
row = dict(zed["session"])
row["data"] = subprocess.run(["zstd", "-q", "-c"], input=json.dumps(zed["thread"]).encode(), check=True,
                             capture_output=True).stdout
insert(db, "threads", row)
db.commit(); db.close()
`;

// The OpenCode database with one session whose tool failed.
export function writeOpenCodeDb(path: string, document: unknown): void {
  const script = `
import json, sqlite3, sys
doc = json.loads(sys.argv[2])
db = sqlite3.connect(sys.argv[1])
db.executescript(
    "CREATE TABLE session (id TEXT PRIMARY KEY, title TEXT NOT NULL, directory TEXT NOT NULL,"
    " time_created INTEGER NOT NULL, time_updated INTEGER NOT NULL, time_archived INTEGER);"
    "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, time_created INTEGER NOT NULL,"
    " time_updated INTEGER, data TEXT NOT NULL);"
    "CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT NOT NULL, session_id TEXT, time_created INTEGER"
    " NOT NULL, time_updated INTEGER, data TEXT NOT NULL);")
s = doc["session"]
db.execute("INSERT INTO session VALUES (?, ?, ?, ?, ?, NULL)", (s["id"], s["title"], s["directory"], s["time_created"], s["time_updated"]))
for m in doc["messages"]:
    db.execute("INSERT INTO message VALUES (?, ?, ?, NULL, ?)", (m["id"], s["id"], m["time_created"], json.dumps(m["data"])))
    for i, p in enumerate(m["parts"]):
        db.execute("INSERT INTO part VALUES (?, ?, ?, ?, NULL, ?)", (f"{m['id']}-p{i}", m["id"], s["id"], m["time_created"] + i, json.dumps(p)))
db.commit()
db.close()
`;
  execFileSync('python3', ['-c', script, path, JSON.stringify(document)]);
}

// The session store, in the schema Copilot CLI writes: the session that also
// has an event log (with a word of its own) and one that is only here.
export function writeCopilotStore(path: string, bothId: string, storeOnlyId: string): void {
  const script = `
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.executescript(
    "CREATE TABLE sessions (id TEXT PRIMARY KEY, cwd TEXT, repository TEXT, branch TEXT, summary TEXT,"
    " created_at TEXT, updated_at TEXT);"
    "CREATE TABLE turns (id INTEGER PRIMARY KEY, session_id TEXT NOT NULL, turn_index INTEGER NOT NULL,"
    " user_message TEXT, assistant_response TEXT, timestamp TEXT);")
db.execute("INSERT INTO sessions VALUES (?, '/home/sam/invoice-tool', 'sam/invoice-tool', 'main', 'Rounding',"
           " '2026-04-02T08:30:00Z', '2026-04-02T08:31:00Z')", (sys.argv[2],))
db.execute("INSERT INTO turns (session_id, turn_index, user_message, assistant_response, timestamp)"
           " VALUES (?, 0, 'Why do totals round wrong? storeonlyword', 'Round once.', '2026-04-02T08:30:05Z')", (sys.argv[2],))
db.execute("INSERT INTO sessions VALUES (?, '/home/sam/dotfiles', NULL, NULL, 'Fish greeting',"
           " '2026-03-01T10:00:00Z', '2026-03-01T10:05:00Z')", (sys.argv[3],))
db.execute("INSERT INTO turns (session_id, turn_index, user_message, assistant_response, timestamp)"
           " VALUES (?, 0, 'How do I silence the fish greeting?', 'Run set -U fish_greeting once.', '2026-03-01T10:01:00Z')",
           (sys.argv[3],))
db.commit()
db.close()
`;
  execFileSync('python3', ['-c', script, path, bothId, storeOnlyId]);
}

// Goose, Hermes Agent, Crush (with its project registry) and Zed below `home`.
export function writeAgentDatabases(home: string, fixtures: string): void {
  execFileSync('python3', ['-c', BUILD_DATABASES, home, fixtures]);
}
