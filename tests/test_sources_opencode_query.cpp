// The OpenCode messages statement against the plain ranked-join form it
// replaces (kept below as the reference): on generated databases of several
// shapes both must answer exactly the same rows in the same order.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sources/opencode_db.hpp"
#include "support/home_fixture.hpp"
#include "util/sqlite.hpp"

namespace {

using tk::testing::sql;
using tk::testing::TempHome;

// The straightforward statement: rank the parts of the chosen messages, then
// join. It answers the rows wanted, but SQLite 3.40 scans every ranked part
// once per message for it.
constexpr const char* kReferenceQuery =
    "WITH msgs AS (\n"
    "SELECT id, time_created, data FROM message\n"
    "WHERE session_id = ?1 ORDER BY time_created, id LIMIT 2000\n"
    ")\n"
    "SELECT m.id, m.time_created, m.data, p.data\n"
    "FROM msgs m\n"
    "LEFT JOIN (\n"
    "SELECT message_id, data, time_created, id,\n"
    "ROW_NUMBER() OVER (\n"
    "PARTITION BY message_id ORDER BY time_created, id\n"
    ") AS rn\n"
    "FROM part\n"
    "WHERE message_id IN (SELECT id FROM msgs)\n"
    ") p ON p.message_id = m.id AND p.rn <= 200\n"
    "ORDER BY m.time_created, m.id, p.rn";

// Every row as text, each value with its storage class, so that 7 and '7'
// or NULL and '' stay apart.
std::vector<std::string> rows_of(const std::string& db_path, std::string_view query, const std::string& id) {
  std::vector<std::string> rows;
  auto db = tk::sqlite::Database::open(db_path, SQLITE_OPEN_READONLY);
  EXPECT_TRUE(db.ok()) << db.error();
  if (!db) return rows;
  auto stmt = db->prepare(query);
  EXPECT_TRUE(stmt.ok()) << stmt.error();
  if (!stmt) return rows;
  EXPECT_TRUE(stmt->bind_text(1, id).ok());
  tk::sqlite::Step step;
  while ((step = stmt->step()) == tk::sqlite::Step::row) {
    std::string row;
    for (int column = 0; column < stmt->column_count(); ++column) {
      switch (stmt->column_type(column)) {
        case SQLITE_NULL: row += "N"; break;
        case SQLITE_INTEGER: row += "I" + std::to_string(stmt->column_int64(column)); break;
        case SQLITE_FLOAT: row += "F" + std::to_string(stmt->column_double(column)); break;
        case SQLITE_TEXT: row += "T" + stmt->column_string(column); break;
        default: row += "B" + stmt->column_string(column); break;
      }
      row += '|';
    }
    rows.push_back(std::move(row));
  }
  EXPECT_EQ(step, tk::sqlite::Step::done) << stmt->error_text();
  return rows;
}

// A small deterministic generator, so every run builds the same databases.
class Numbers {
 public:
  explicit Numbers(std::uint64_t seed) : state_(seed) {}
  std::uint64_t below(std::uint64_t bound) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state_ >> 33) % bound;
  }

 private:
  std::uint64_t state_;
};

std::string quoted(const std::string& text) { return "'" + text + "'"; }

constexpr const char* kCurrentSchema =
    "CREATE TABLE session (id TEXT PRIMARY KEY, title TEXT NOT NULL, directory TEXT NOT NULL,"
    " time_created INTEGER NOT NULL, time_updated INTEGER NOT NULL, time_archived INTEGER);"
    "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, time_created INTEGER NOT NULL,"
    " time_updated INTEGER, data TEXT NOT NULL);"
    "CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT NOT NULL, session_id TEXT, time_created INTEGER"
    " NOT NULL, time_updated INTEGER, data TEXT NOT NULL);"
    "CREATE INDEX message_by_session ON message(session_id, time_created);"
    "CREATE INDEX part_by_message ON part(message_id, time_created);";

// Older databases: no archive column, no indexes, and columns without
// declared types, which keep whatever storage class each value came in.
constexpr const char* kOlderUntypedSchema =
    "CREATE TABLE session (id PRIMARY KEY, title, directory, time_created, time_updated);"
    "CREATE TABLE message (id PRIMARY KEY, session_id, time_created, data);"
    "CREATE TABLE part (id PRIMARY KEY, message_id, time_created, data);";

// Two sessions whose messages interleave in time; tied message times (the id
// decides), tied part times, part ids out of time order, and part counts on
// both sides of the 200 limit.
std::string current_rows() {
  Numbers numbers(7);
  std::string out = "BEGIN;"
                    "INSERT INTO session VALUES ('s1', 't', '/w', 1, 2, NULL);"
                    "INSERT INTO session VALUES ('s2', 't', '/w', 1, 2, 5);"
                    "INSERT INTO session VALUES ('empty', 't', '/w', 1, 2, NULL);";
  const int part_counts[] = {0, 1, 3, 199, 200, 201, 250, 0, 2, 17};
  int part_serial = 0;
  for (int i = 0; i < 60; ++i) {
    const std::string session = i % 3 == 2 ? "s2" : "s1";
    const std::string id = "msg_" + std::to_string(numbers.below(1000000)) + "_" + std::to_string(i);
    out += "INSERT INTO message VALUES (" + quoted(id) + ", " + quoted(session) + ", " + std::to_string(i / 4) +
           ", NULL, '{\"i\":" + std::to_string(i) + "}');";
    const int parts = part_counts[i % 10];
    for (int k = 0; k < parts; ++k) {
      const std::string part_id = "prt_" + std::to_string(numbers.below(1000000)) + "_" + std::to_string(part_serial++);
      out += "INSERT INTO part VALUES (" + quoted(part_id) + ", " + quoted(id) + ", " + quoted(session) + ", " +
             std::to_string(numbers.below(40)) + ", NULL, '{\"k\":" + std::to_string(k) + "}');";
    }
  }
  // A part of a message that does not exist.
  out += "INSERT INTO part VALUES ('orphan', 'msg_none', 's1', 1, NULL, '{}');";
  return out + "COMMIT;";
}

// NULLs in every column that allows them, values of other storage classes,
// and ids that only match under a text or number reading.
std::string older_untyped_rows() {
  return "BEGIN;"
         "INSERT INTO session VALUES ('s1', 't', '/w', 1, 2);"
         "INSERT INTO message VALUES ('m1', 's1', 10, '{\"a\":1}');"
         "INSERT INTO message VALUES ('m2', 's1', NULL, '{}');"
         "INSERT INTO message VALUES ('m3', 's1', NULL, NULL);"
         "INSERT INTO message VALUES ('m4', 's1', '5', 'text time');"
         "INSERT INTO message VALUES ('m5', 's1', 2.5, 'real time');"
         "INSERT INTO message VALUES (NULL, 's1', 11, 'null id');"
         "INSERT INTO message VALUES ('7', 's1', 12, 'text seven');"
         "INSERT INTO message VALUES (8, 's1', 13, 'integer eight');"
         "INSERT INTO message VALUES ('m6', 's1', 10, X'00ff');"
         "INSERT INTO message VALUES ('m7', NULL, 10, '{}');"
         "INSERT INTO part VALUES ('p1', 'm1', 1, NULL);"
         "INSERT INTO part VALUES ('p2', 'm1', NULL, '{\"null\":\"time\"}');"
         "INSERT INTO part VALUES (NULL, 'm1', 3, 'null id');"
         "INSERT INTO part VALUES ('p3', 'm1', 3, 'tied time');"
         "INSERT INTO part VALUES ('p4', 'm2', 1, 42);"
         "INSERT INTO part VALUES ('p5', 'm3', 1, X'01');"
         "INSERT INTO part VALUES ('p6', NULL, 1, 'no message');"
         "INSERT INTO part VALUES ('p7', 7, 1, 'integer seven');"
         "INSERT INTO part VALUES ('p8', '8', 1, 'text eight');"
         "INSERT INTO part VALUES ('p9', 'm4', 'x', 'text time');"
         "INSERT INTO part VALUES ('p10', 'm5', 1, 'real');"
         "INSERT INTO part VALUES ('p11', 'm7', 1, 'session-less message');"
         "COMMIT;";
}

// More messages than the limit, with times tied across the cut (messages
// 1995 to 2001 share one time, so the id decides which are kept), most with
// a part or two.
std::string many_rows() {
  std::string out = "BEGIN;INSERT INTO session VALUES ('big', 't', '/w', 1, 2, NULL);";
  for (int i = 0; i < 2100; ++i) {
    const std::string id = "m" + std::to_string((i * 7919) % 2100);
    out += "INSERT INTO message VALUES (" + quoted(id) + ", 'big', " + std::to_string(i / 7) + ", NULL, '{}');";
    for (int k = 0; k < i % 3; ++k) {
      out += "INSERT INTO part VALUES (" + quoted(id + "-" + std::to_string(k)) + ", " + quoted(id) + ", 'big', " +
             std::to_string(2 - k) + ", NULL, '{\"k\":" + std::to_string(k) + "}');";
    }
  }
  return out + "COMMIT;";
}

// A message id of integer affinity matched by part ids stored in two text
// spellings ('5' and '05'): the parts are ranked per stored spelling, up to
// 200 of each. Ranks tie across the spellings, so only the rows as a whole,
// not their order, are fixed for this shape.
constexpr const char* kNumericIdSchema =
    "CREATE TABLE session (id TEXT PRIMARY KEY, title TEXT, directory TEXT, time_created INTEGER,"
    " time_updated INTEGER);"
    "CREATE TABLE message (id INTEGER PRIMARY KEY, session_id TEXT, time_created INTEGER, data TEXT);"
    "CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT, time_created INTEGER, data TEXT);";

std::string numeric_id_rows() {
  std::string out = "BEGIN;INSERT INTO session VALUES ('s1', 't', '/w', 1, 2);"
                    "INSERT INTO message VALUES (5, 's1', 1, '{}');"
                    "INSERT INTO message VALUES (6, 's1', 2, '{}');";
  for (int k = 0; k < 210; ++k) {
    const std::string n = std::to_string(k);
    out += "INSERT INTO part VALUES ('a" + n + "', '5', " + n + ", 'a" + n + "');";
    out += "INSERT INTO part VALUES ('b" + n + "', '05', " + n + ", 'b" + n + "');";
  }
  return out + "INSERT INTO part VALUES ('c', '6', 1, 'c');COMMIT;";
}

TEST(SourcesOpencodeQuery, AnswersExactlyTheRowsOfTheRankedJoin) {
  struct Shape {
    const char* name;
    const char* schema;
    std::string rows;
    std::vector<std::string> sessions;
    bool ordered = true;
  };
  const Shape shapes[] = {
      {"current schema", kCurrentSchema, current_rows(), {"s1", "s2", "empty", "missing"}},
      {"older untyped schema", kOlderUntypedSchema, older_untyped_rows(), {"s1", "missing"}},
      {"beyond the message limit", kCurrentSchema, many_rows(), {"big"}},
      {"ids equal only as numbers", kNumericIdSchema, numeric_id_rows(), {"s1"}, false},
  };
  TempHome home;
  int index = 0;
  for (const Shape& shape : shapes) {
    const std::string db = home.at("shape" + std::to_string(index++) + ".db");
    sql(db, shape.schema);
    sql(db, shape.rows);
    for (const std::string& session : shape.sessions) {
      auto expected = rows_of(db, kReferenceQuery, session);
      auto actual = rows_of(db, tk::sources::opencode_messages_query(), session);
      if (!shape.ordered) {
        std::sort(expected.begin(), expected.end());
        std::sort(actual.begin(), actual.end());
      }
      EXPECT_EQ(actual, expected) << shape.name << ", session " << session;
      if (session != "missing" && session != "empty") {
        EXPECT_GT(expected.size(), 10U) << shape.name << ", session " << session;
      }
    }
  }
}

}  // namespace
