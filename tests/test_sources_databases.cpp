// The Copilot CLI session store and the OpenCode database, on real SQLite
// files in a temporary home: location rules, listing with stamps and
// witnesses, the documents byte for byte, limits, type rules, missing
// tables, and a database that another process writes meanwhile.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "sources/discovery.hpp"
#include "sources/log_files.hpp"
#include "sources/opencode_db.hpp"
#include "sources/reading.hpp"
#include "support/home_fixture.hpp"
#include "util/json_depth.hpp"

namespace {

using tk::testing::ScopedEnv;
using tk::testing::sql;
using tk::testing::TempHome;

// Columns without declared types keep every value's own storage class, so
// the readers' type rules can be tried.
constexpr const char* kCopilotSchema =
    "CREATE TABLE sessions (id PRIMARY KEY, cwd, branch, summary, created_at, updated_at);"
    "CREATE TABLE turns (session_id, user_message, assistant_response, timestamp, turn_index);";

// The archive column is optional because the tests cover databases with and without it. With it an
// INSERT into session takes six values, without it five.
std::string opencode_schema(bool with_archive) {
  return std::string("CREATE TABLE session (id PRIMARY KEY, title, directory, time_created, time_updated") +
         (with_archive ? ", time_archived" : "") +
         ");"
         "CREATE TABLE message (id PRIMARY KEY, session_id, time_created, data);"
         "CREATE TABLE part (id PRIMARY KEY, message_id, time_created, data);";
}

// Both helpers create only the folder and name the file inside it. The database itself comes into
// being with the first sql() call on that path, so a test can check the state before it exists.
std::string copilot_db(const TempHome& home) { return home.mkdir(".copilot") + "/session-store.db"; }
std::string opencode_db(const TempHome& home) { return home.mkdir(".local/share/opencode") + "/opencode.db"; }

// A failed read is recorded but does not stop the test: the caller gets an empty string, which an
// exact comparison rejects and a throwing JSON parse turns into an exception.
std::string read_ok(const std::string& path) {
  const auto result = tk::read_log_file_blocking(path);
  EXPECT_TRUE(result.ok()) << path << ": " << result.error();
  return result.ok() ? result.value() : std::string();
}

// The mirror of read_ok: a read that unexpectedly succeeds yields an empty string, so the caller's
// comparison with an error text fails as well.
std::string read_error(const std::string& path) {
  const auto result = tk::read_log_file_blocking(path);
  EXPECT_FALSE(result.ok()) << path;
  return result.ok() ? std::string() : result.error();
}

// Keeps the order of the full listing, which the tests on ordering rely on. The entries are moved
// out of the temporary list, whose lifetime the loop extends.
std::vector<tk::LogFile> listed_of(std::string_view agent) {
  std::vector<tk::LogFile> out;
  for (tk::LogFile& log : tk::list_log_files_blocking()) {
    if (log.agent == agent) out.push_back(std::move(log));
  }
  return out;
}

TEST(SourcesCopilot, SessionDocumentByteForByte) {
  TempHome home;
  const std::string db = copilot_db(home);
  sql(db, kCopilotSchema);
  // The turns go in out of order and with mixed storage classes. Of the five rows for s1 only two
  // survive: a number or a blob as the message, or text as the turn index, drops that row without
  // failing the read.
  sql(db,
      "INSERT INTO sessions VALUES ('s1', '/w/\xc3\xa9', NULL, NULL, '2025-01-01T00:00:00Z', '2025-01-02');"
      "INSERT INTO turns VALUES ('s1', 'second', 'a \"quoted\"\n', 't2', 2);"
      "INSERT INTO turns VALUES ('s1', 'first', NULL, 't0', NULL);"
      "INSERT INTO turns VALUES ('s1', 5, 'skipped: number in a text column', 't3', 3);"
      "INSERT INTO turns VALUES ('s1', 'skipped', 'text turn index', 't4', 'four');"
      "INSERT INTO turns VALUES ('s1', x'00ff', 'skipped: blob', 't5', 5);"
      "INSERT INTO turns VALUES ('other', 'not mine', '', '', 1);"
      "INSERT INTO sessions VALUES ('empty', NULL, NULL, NULL, NULL, NULL);");
  // The turn with a NULL index counts as 0 and so comes before index 2, though it was inserted
  // later. NULL text becomes an empty string, keys are in sorted order, and the accented letter
  // stays raw UTF-8 instead of being escaped.
  EXPECT_EQ(read_ok("copilot://s1"),
            "{\"session\":{\"branch\":\"\",\"created_at\":\"2025-01-01T00:00:00Z\",\"cwd\":\"/w/\xc3\xa9\",\"id\":\"s1\","
            "\"summary\":\"\",\"updated_at\":\"2025-01-02\"},\"turns\":["
            "{\"assistant_response\":\"\",\"timestamp\":\"t0\",\"turn_index\":0,\"user_message\":\"first\"},"
            "{\"assistant_response\":\"a \\\"quoted\\\"\\n\",\"timestamp\":\"t2\",\"turn_index\":2,\"user_message\":"
            "\"second\"}]}");
  // NULL in every column but the id is accepted, and a session without turns gets an empty array,
  // not a missing key.
  EXPECT_EQ(read_ok("copilot://empty"),
            "{\"session\":{\"branch\":\"\",\"created_at\":\"\",\"cwd\":\"\",\"id\":\"empty\",\"summary\":\"\","
            "\"updated_at\":\"\"},\"turns\":[]}");
  EXPECT_EQ(read_error("copilot://nope"), "cannot read Copilot session nope: Query returned no rows");
}

TEST(SourcesCopilot, ReadFailures) {
  TempHome home;
  EXPECT_EQ(read_error("copilot://s1"), "Copilot database not found");
  home.mkdir(".copilot/session-store.db");  // a directory is not the store
  EXPECT_EQ(read_error("copilot://s1"), "Copilot database not found");
  EXPECT_TRUE(listed_of("copilot").empty());
  // The directory has to go before a database file can be created under the same name.
  std::filesystem::remove(home.at(".copilot/session-store.db"));

  const std::string db = copilot_db(home);
  // This schema leaves out turns on purpose. Session s2 has a number as its cwd, which makes the
  // whole read fail, unlike a mistyped turn, which is only dropped.
  sql(db, "CREATE TABLE sessions (id, cwd, branch, summary, created_at, updated_at);"
          "INSERT INTO sessions VALUES ('s1', '/w', 'main', 's', 'c', 'u');"
          "INSERT INTO sessions VALUES ('s2', 42, 'main', 's', 'c', 'u');");
  // Without a turns table the read fails with SQLite's text alone, while
  // discovery still lists the sessions.
  EXPECT_EQ(read_error("copilot://s1"), "no such table: turns");
  // Both sessions count here: the listing does not mind the numeric cwd of s2, so a listed session
  // can still fail to read.
  EXPECT_EQ(listed_of("copilot").size(), 2U);
  EXPECT_TRUE(read_error("copilot://s2").starts_with("cannot read Copilot session s2: ")) << read_error("copilot://s2");

  std::filesystem::remove(db);
  // The file needs real content: SQLite takes a zero-length file for a valid empty database, and
  // the error would then be a different one.
  home.write(".copilot/session-store.db", "this is not an SQLite database, only text of some length.........");
  EXPECT_EQ(read_error("copilot://s1"), "cannot read Copilot session s1: file is not a database");
  // The same broken file that gives a read error only makes the listing empty; discovery does not
  // report it.
  EXPECT_TRUE(listed_of("copilot").empty());
}

TEST(SourcesCopilot, AtMostFiveThousandTurns) {
  TempHome home;
  const std::string db = copilot_db(home);
  sql(db, kCopilotSchema);
  // Makes 5,010 turns whose index falls as the insertion goes on, from 5009 down to 0. A reader
  // that cut at 5,000 in insertion order would keep 5009 to 10, so the checks below prove that
  // sorting comes before the limit.
  sql(db,
      "INSERT INTO sessions VALUES ('big', '', '', '', '', '');"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 5009) "
      "INSERT INTO turns SELECT 'big', 'u' || i, 'a', '', 5009 - i FROM n;");
  const auto document = nlohmann::json::parse(read_ok("copilot://big"));
  const auto& turns = document["turns"];
  // Fatal on purpose, since front() and back() on an empty array are undefined.
  ASSERT_EQ(turns.size(), 5000U);
  EXPECT_EQ(turns.front()["turn_index"], 0);
  EXPECT_EQ(turns.back()["turn_index"], 4999);
}

TEST(SourcesCopilot, ListingStampsAndWitness) {
  TempHome home;
  const std::string db = copilot_db(home);
  sql(db, kCopilotSchema);
  // Each row tries one step of the stamp rule: updated_at if it is there, else created_at, else
  // nothing. The numeric id 7 and the numeric updated_at of session d each take their row out of
  // the listing.
  sql(db,
      "INSERT INTO sessions VALUES ('a', '', '', '', '2025-01-01', '2025-03-01');"
      "INSERT INTO sessions VALUES ('b', '', '', '', '2025-02-01', NULL);"
      "INSERT INTO sessions VALUES ('c', '', '', '', NULL, NULL);"
      "INSERT INTO sessions VALUES ('has space', '', '', '', NULL, 'x');"
      "INSERT INTO sessions VALUES (7, '', '', '', NULL, 'skipped: id is a number');"
      "INSERT INTO sessions VALUES ('d', '', '', '', NULL, 99);");
  // Taken after the last write, because the witness follows the file's modification time and size.
  // A write after this point would make it differ from the one the listing takes.
  const auto witness = tk::sources::file_witness(db);
  // Without this check a missing witness on both sides would compare equal in the loop below and
  // pass unnoticed.
  ASSERT_TRUE(witness.has_value());
  std::map<std::string, std::string> stamps;
  for (const tk::LogFile& log : listed_of("copilot")) {
    stamps[log.path] = log.stamp;
    EXPECT_EQ(log.witness, witness);
  }
  const std::map<std::string, std::string> expected = {
      {"copilot://a", "v:2025-03-01"}, {"copilot://b", "v:2025-02-01"}, {"copilot://c", "v:"},
      {"copilot://has space", "v:x"}};
  EXPECT_EQ(stamps, expected);
  // An id with a space is listed, yet the read refuses it for its form, with a text that differs
  // from the one for a session that is not in the table.
  EXPECT_EQ(read_error("copilot://has space"), "invalid Copilot session id: has space");
}

TEST(SourcesOpencode, SessionDocumentByteForByte) {
  TempHome home;
  const std::string db = opencode_db(home);
  sql(db, opencode_schema(true));
  // Messages and parts are inserted out of time order. The data column covers three outcomes:
  // valid JSON is rewritten, text that does not parse becomes null, and a value that is not text
  // (NULL in m4, 17 in p4) drops the row. Message m5 is dropped for its text time.
  sql(db,
      "INSERT INTO session VALUES ('ses_1', 'T\xc3\xadtulo', '/w', 100, 200, NULL);"
      "INSERT INTO message VALUES ('m2', 'ses_1', 20, '{ \"role\" : \"assistant\", \"id\": \"m2\", \"n\": [1, 2.5, -0.0] }');"
      "INSERT INTO message VALUES ('m1', 'ses_1', 10, '{\"role\":\"user\",\"id\":\"m1\",\"id\":\"later\"}');"
      "INSERT INTO message VALUES ('m3', 'ses_1', 30, 'not json');"
      "INSERT INTO message VALUES ('m4', 'ses_1', 40, NULL);"
      "INSERT INTO message VALUES ('m5', 'ses_1', 'late', '{}');"
      "INSERT INTO message VALUES ('m0', 'other', 1, '{}');"
      "INSERT INTO part VALUES ('p2', 'm1', 2, '{\"type\":\"text\",\"text\":\"b\"}');"
      "INSERT INTO part VALUES ('p1', 'm1', 1, '{\"z\":{\"b\":1,\"a\":[{\"d\":true,\"c\":null}]},\"big\":9223372036854775807,"
      "\"ubig\":18446744073709551615,\"neg\":-9223372036854775808}');"
      "INSERT INTO part VALUES ('p3', 'm3', 1, '{broken');"
      "INSERT INTO part VALUES ('p4', 'm3', 2, 17);");
  // Message m3 shows the difference between null and dropped: its own data and part p3 are
  // unparsable and appear as null, while p4 leaves no trace, so parts holds one null. For the
  // doubled id key in m1 the later value wins. Integers at both 64-bit ends keep every digit, and
  // -0.0 keeps its sign.
  EXPECT_EQ(read_ok("opencode://ses_1"),
            "{\"messages\":["
            "{\"data\":{\"id\":\"later\",\"role\":\"user\"},\"id\":\"m1\",\"parts\":["
            "{\"big\":9223372036854775807,\"neg\":-9223372036854775808,"
            "\"ubig\":18446744073709551615,\"z\":{\"a\":[{\"c\":null,\"d\":true}],\"b\":1}},"
            "{\"text\":\"b\",\"type\":\"text\"}],\"time_created\":10},"
            "{\"data\":{\"id\":\"m2\",\"n\":[1,2.5,-0.0],\"role\":\"assistant\"},\"id\":\"m2\",\"parts\":[],"
            "\"time_created\":20},"
            "{\"data\":null,\"id\":\"m3\",\"parts\":[null],\"time_created\":30}"
            "],\"session\":{\"directory\":\"/w\",\"id\":\"ses_1\",\"time_created\":100,\"time_updated\":200,"
            "\"title\":\"T\xc3\xadtulo\"}}");
}

TEST(SourcesOpencode, StoredJsonIsRewrittenSortedAndCompact) {
  struct Case {
    const char* stored;
    const char* written;
  };
  const Case cases[] = {
      {"{\"role\":\"user\",\"id\":\"x\"}", "{\"id\":\"x\",\"role\":\"user\"}"},
      {" [ 1 , {\"b\" : 2 , \"a\" : 1} ]\n", "[1,{\"a\":1,\"b\":2}]"},
      {"{\"k\":1,\"k\":2}", "{\"k\":2}"},
      {"{\"\\u00e9\":\"\\n\\u0001\",\"e\":1}", "{\"e\":1,\"\xc3\xa9\":\"\\n\\u0001\"}"},
      {"\"text\"", "\"text\""},
      {"", "null"},
      {"{} {}", "null"},
      {"{\"a\":1,}", "null"},
      {"\"\\ud800\"", "null"},  // a lone surrogate cannot be written back as UTF-8
      {"1e400", "null"},
  };
  for (const Case& c : cases) {
    // The function appends, so each case needs a fresh string.
    std::string out;
    // The return value is true even where the text does not parse: writing null counts as success.
    EXPECT_TRUE(tk::sources::append_normalized_json(out, c.stored));
    EXPECT_EQ(out, c.written) << c.stored;
  }
  std::string huge;
  // Twenty-four digits exceed the unsigned 64-bit range, which ends at about 1.8e19, so the value
  // turns into a floating-point number. Only the kind is checked, since the digits are rounded.
  // 1e400 above exceeds even a double and becomes null.
  EXPECT_TRUE(tk::sources::append_normalized_json(huge, "123456789012345678901234"));
  EXPECT_TRUE(nlohmann::json::parse(huge).is_number_float()) << huge;
}

TEST(SourcesOpencode, ReadFailures) {
  TempHome home;
  EXPECT_EQ(read_error("opencode://ses_1"), "OpenCode database not found");
  const std::string db = opencode_db(home);
  sql(db, opencode_schema(true));
  // The OpenCode reader is stricter on the session row than the Copilot one: a NULL title fails
  // the read instead of becoming an empty string, and so does a time stored as text.
  sql(db,
      "INSERT INTO session VALUES ('untitled', NULL, '/w', 1, 2, NULL);"
      "INSERT INTO session VALUES ('texttime', 't', '/w', '1', 2, NULL);"
      "INSERT INTO session VALUES ('ok', 't', '/w', 1, 2, NULL);");
  EXPECT_TRUE(read_error("opencode://untitled").starts_with("cannot read OpenCode session untitled: "));
  EXPECT_TRUE(read_error("opencode://texttime").starts_with("cannot read OpenCode session texttime: "));
  EXPECT_EQ(read_error("opencode://missing"), "cannot read OpenCode session missing: Query returned no rows");
  // Session ok has no messages, so no part would ever be looked up for it; the missing table is
  // reported all the same.
  sql(db, "DROP TABLE part;");
  EXPECT_EQ(read_error("opencode://ok"), "no such table: part");
}

TEST(SourcesOpencode, LimitsOnMessagesAndParts) {
  TempHome home;
  const std::string db = opencode_db(home);
  sql(db, opencode_schema(true));
  // Times run against both the ids and the insertion order: message i has time 2499 - i, part i
  // has time 1000 - i. The parts hang on m02499, which has time 0 and so is certain to be among
  // the messages kept.
  sql(db,
      "INSERT INTO session VALUES ('big', 't', '/w', 1, 2, NULL);"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2499) "
      "INSERT INTO message SELECT printf('m%05d', i), 'big', 2499 - i, '{\"n\":' || i || '}' FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 249) "
      "INSERT INTO part SELECT printf('p%03d', i), 'm02499', 1000 - i, '{\"k\":' || i || '}' FROM n;");
  const auto document = nlohmann::json::parse(read_ok("opencode://big"));
  const auto& messages = document["messages"];
  ASSERT_EQ(messages.size(), 2000U);
  // The earliest by time_created: m02499 has time 0.
  EXPECT_EQ(messages.front()["id"], "m02499");
  // The 2,000 earliest messages have times 0 to 1999, and time 1999 belongs to i = 2499 - 1999 =
  // 500.
  EXPECT_EQ(messages.back()["id"], "m00500");
  const auto& parts = messages.front()["parts"];
  ASSERT_EQ(parts.size(), 200U);
  // Part 249 has the lowest time, 1000 - 249 = 751. The 200 earliest parts run from there to time
  // 950, which is part 50.
  EXPECT_EQ(parts.front()["k"], 249);
  EXPECT_EQ(parts.back()["k"], 50);
}

// Written back by recursive code, a record nesting 100,000 levels would end
// the program on a full stack; past 512 levels the session is refused.
TEST(SourcesOpencode, DeeplyNestedRecordsAreRefused) {
  TempHome home;
  const std::string db = opencode_db(home);
  sql(db, opencode_schema(true));
  // Gives valid JSON of exactly the given depth: that many empty arrays, one inside the other.
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The message of deep_message puts an object around 512 arrays and so reaches 513 levels, one
  // too many. The parts of at_limit stop at 512 exactly, and p4 has 600 brackets that are only the
  // text of a string.
  sql(db,
      "INSERT INTO session VALUES ('deep_part', 't', '/w', 1, 2, NULL);"
      "INSERT INTO message VALUES ('m1', 'deep_part', 1, '{}');"
      "INSERT INTO part VALUES ('p1', 'm1', 1, '" + nested(100'000) + "');"
      "INSERT INTO session VALUES ('deep_message', 't', '/w', 1, 2, NULL);"
      "INSERT INTO message VALUES ('m2', 'deep_message', 1, '{\"a\":" + nested(512) + "}');"
      "INSERT INTO session VALUES ('at_limit', 't', '/w', 1, 2, NULL);"
      "INSERT INTO message VALUES ('m3', 'at_limit', 1, '{}');"
      "INSERT INTO part VALUES ('p3', 'm3', 1, '" + nested(512) + "');"
      "INSERT INTO part VALUES ('p4', 'm3', 2, '\"" + std::string(600, '[') + "\"');");
  EXPECT_EQ(read_error("opencode://deep_part"),
            "cannot read OpenCode session deep_part: part data nested deeper than 512 levels");
  EXPECT_EQ(read_error("opencode://deep_message"),
            "cannot read OpenCode session deep_message: message data nested deeper than 512 levels");
  // 512 levels are written back; brackets inside a string do not nest.
  const auto document = nlohmann::json::parse(read_ok("opencode://at_limit"));
  // Comparing the text written back proves that no level was lost on the way, which a check for
  // mere success would not.
  EXPECT_EQ(document["messages"][0]["parts"][0].dump(), nested(512));
  EXPECT_EQ(document["messages"][0]["parts"][1], std::string(600, '['));
}

// Parsed into a tree, three bytes of "{}," cost tens of bytes each, and the
// page's parser pays as much again: a session's records hold at most a
// million objects and arrays between them, counted before anything is built.
TEST(SourcesOpencode, RecordsOfMillionsOfObjectsAreRefused) {
  TempHome home;
  const std::string db = opencode_db(home);
  sql(db, opencode_schema(true));
  // Every object is followed by a comma, so the closing 0 keeps the array valid. The result holds
  // count + 1 containers, the array included, and count + 1 elements.
  const auto empties = [](std::size_t count) {
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) out += "{},";
    return out + "0]";
  };
  // The sums decide each case. one_row has 1,000,000 objects and their array, 1,000,001 in a
  // single record. between_rows has 1 + 600,001 + 400,001 = 1,000,003, with each record under the
  // limit on its own, so it is refused only if the count carries over from row to row.
  sql(db,
      "INSERT INTO session VALUES ('one_row', 't', '/w', 1, 2, NULL), ('between_rows', 't', '/w', 1, 2, NULL),"
      " ('under', 't', '/w', 1, 2, NULL);"
      "INSERT INTO message VALUES ('m1', 'one_row', 1, '" + empties(1'000'000) + "'),"
      " ('m2', 'between_rows', 1, '{}'), ('m3', 'under', 1, '{}');"
      "INSERT INTO part VALUES ('p1', 'm2', 1, '" + empties(600'000) + "'), ('p2', 'm2', 2, '" + empties(400'000) + "'),"
      " ('p3', 'm3', 1, '" + empties(999'998) + "');");
  const std::string refusal = ": its records hold more than 1000000 objects and arrays";
  EXPECT_EQ(read_error("opencode://one_row"), "cannot read OpenCode session one_row" + refusal);
  EXPECT_EQ(read_error("opencode://between_rows"), "cannot read OpenCode session between_rows" + refusal);
  // The message's object, the part's array and its objects: a million.
  const auto document = nlohmann::json::parse(read_ok("opencode://under"));
  // These are the 999,998 objects and the closing 0.
  EXPECT_EQ(document["messages"][0]["parts"][0].size(), 999'999U);
}

TEST(SourcesDatabases, JsonDepthIsCountedOutsideStrings) {
  struct Case {
    std::string text;
    bool deeper;
  };
  // Square brackets and braces share one count: 256 of each make 512, which is allowed, and one
  // more brace makes 513. The text need not be complete JSON, as the unclosed cases show. In the
  // last case 2,000 surplus closing brackets must not upset the count for the two levels after
  // them.
  const Case cases[] = {
      {std::string(512, '[') + std::string(512, ']'), false},
      {std::string(513, '['), true},
      {"[{\"a\":[{\"b\":[]}]}]", false},
      {std::string(256, '[') + std::string(256, '{') , false},
      {std::string(256, '[') + "{\"k\":" + std::string(256, '{'), true},
      {"[\"" + std::string(1000, '[') + "\"]", false},
      {"[\"\\\"" + std::string(1000, '{') + "\"]", false},  // an escaped quote does not end the string
      {"[\"\\\\\"" + std::string(1000, '{'), true},          // an escaped backslash does
      {std::string(2000, ']') + "[[]]", false},
  };
  // The message shows only the first 40 characters, as some cases are thousands long.
  for (const Case& c : cases) EXPECT_EQ(tk::json_nests_deeper_than(c.text), c.deeper) << c.text.substr(0, 40);
}

// A database session is held in memory and sent to the page like a file, so
// it has the file's limit: a document of exactly 52,428,800 bytes is read,
// one byte more is refused with the file's text naming the session.
TEST(SourcesDatabases, SessionDocumentsAreCappedLikeFiles) {
  TempHome home;
  const std::string opencode = opencode_db(home);
  sql(opencode, opencode_schema(true));
  // Two messages, the first with 100 parts of half a megabyte: the limit is
  // met by what all of them add up to.
  sql(opencode,
      "INSERT INTO session VALUES ('ses_big', 't', '/w', 1, 2, NULL);"
      "INSERT INTO message VALUES ('m1', 'ses_big', 1, '{}');"
      "INSERT INTO message VALUES ('m2', 'ses_big', 2, '{\"role\":\"user\"}');"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99) "
      "INSERT INTO part SELECT printf('p%03d', i), 'm1', i, '\"' || printf('%.*c', 500000, 'x') || '\"' FROM n;"
      "INSERT INTO part VALUES ('tail', 'm2', 1, '\"\"');");
  const std::string copilot = copilot_db(home);
  sql(copilot, kCopilotSchema);
  // The same sizes for the other store: 100 turns of 500,000 characters, and turn 100 as the piece
  // that is resized.
  sql(copilot,
      "INSERT INTO sessions VALUES ('big', '', '', '', '', '');"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99) "
      "INSERT INTO turns SELECT 'big', printf('%.*c', 500000, 'u'), 'a', 't', i FROM n;"
      "INSERT INTO turns VALUES ('big', '', '', '', 100);");

  struct Case {
    std::string db;
    std::string source;
    std::string resize;  // SQL that sets the last piece to ?1 characters
  };
  const Case cases[] = {
      {opencode, "opencode://ses_big", "UPDATE part SET data = '\"' || printf('%.*c', ?1, 'y') || '\"' WHERE id = 'tail';"},
      {copilot, "copilot://big", "UPDATE turns SET user_message = printf('%.*c', ?1, 'v') WHERE turn_index = 100;"},
  };
  for (const Case& c : cases) {
    // The length is put into the SQL as text, since sql() is given a whole statement and no bound
    // values. Only the first ?1 is replaced, so each statement may contain just one.
    const auto resize = [&](std::size_t length) {
      std::string statement = c.resize;
      statement.replace(statement.find("?1"), 2, std::to_string(length));
      sql(c.db, statement);
    };
    resize(1);  // SQLite's printf repeats a character at least once
    // The size of the document with an empty last piece: it is measured with one character, and
    // that one is taken off again. Each further y or v adds exactly one byte, as neither needs
    // escaping. With a base of 50,010,000, for instance, a piece of 2,418,800 characters gives
    // 52,428,800.
    const std::size_t base = read_ok(c.source).size() - 1;
    // Guards the unsigned subtraction below, which would wrap if the base were over the limit. It
    // also stops after a failed read, whose empty string makes the base wrap to the largest size.
    ASSERT_LT(base, tk::sources::kReadLimitBytes) << c.source;
    resize(tk::sources::kReadLimitBytes - base);
    EXPECT_EQ(read_ok(c.source).size(), tk::sources::kReadLimitBytes) << c.source;
    resize(tk::sources::kReadLimitBytes - base + 1);
    EXPECT_EQ(read_error(c.source), "file over 50 MB, skipped: " + c.source);
  }
}

TEST(SourcesOpencode, ListingWithAndWithoutTheArchiveColumn) {
  TempHome home;
  const std::string db = opencode_db(home);
  sql(db, opencode_schema(true));
  // Only two of the five are listed. A set time_archived hides a session, and a text time_updated
  // or a numeric id drops the row, while a NULL time_updated is kept and counts as 0.
  sql(db,
      "INSERT INTO session VALUES ('live', 't', '/w', 1, 5, NULL);"
      "INSERT INTO session VALUES ('archived', 't', '/w', 1, 6, 7);"
      "INSERT INTO session VALUES ('never', 't', '/w', 1, NULL, NULL);"
      "INSERT INTO session VALUES ('texty', 't', '/w', 1, '5', NULL);"
      "INSERT INTO session VALUES (3, 't', '/w', 1, 5, NULL);");
  const auto witness = tk::sources::file_witness(db);
  std::map<std::string, std::string> stamps;
  for (const tk::LogFile& log : listed_of("opencode")) {
    stamps[log.path] = log.stamp;
    EXPECT_EQ(log.witness, witness);
  }
  const std::map<std::string, std::string> expected = {{"opencode://live", "v:5"}, {"opencode://never", "v:0"}};
  EXPECT_EQ(stamps, expected);
  // Archiving hides a session from the listing only; a read by its id still works. The session
  // object closes the document, so comparing the end is enough.
  EXPECT_TRUE(read_ok("opencode://archived").ends_with("\"id\":\"archived\",\"time_created\":1,\"time_updated\":6,\"title\":\"t\"}}"));

  // The old file has to go first, or creating the tables again would fail because they exist.
  std::filesystem::remove(db);
  sql(db, opencode_schema(false));
  // The negative time goes into the stamp as it is: it is not raised to 0, as a NULL is.
  sql(db,
      "INSERT INTO session VALUES ('a', 't', '/w', 1, 5);"
      "INSERT INTO session VALUES ('b', 't', '/w', 1, -3);");
  stamps.clear();
  for (const tk::LogFile& log : listed_of("opencode")) stamps[log.path] = log.stamp;
  const std::map<std::string, std::string> older = {{"opencode://a", "v:5"}, {"opencode://b", "v:-3"}};
  EXPECT_EQ(stamps, older);
}

TEST(SourcesOpencode, LocationPrefersXdgDataHome) {
  TempHome home;
  const std::string under_home = opencode_db(home);
  sql(under_home, opencode_schema(true) + "INSERT INTO session VALUES ('home_one', 't', '/w', 1, 1, NULL);");
  const std::string other = home.mkdir("Library/Application Support/opencode") + "/opencode.db";
  sql(other, opencode_schema(true) + "INSERT INTO session VALUES ('mac_one', 't', '/w', 1, 1, NULL);");
  // Both files exist at this point, so this shows the order between them: .local/share is taken
  // before Library/Application Support.
  EXPECT_EQ(tk::sources::opencode_db_path(), under_home);

  const std::string xdg = home.mkdir("xdg");
  ScopedEnv xdg_env("XDG_DATA_HOME", xdg);
  EXPECT_EQ(tk::sources::opencode_db_path(), under_home);  // nothing there yet
  const std::string preferred = home.mkdir("xdg/opencode") + "/opencode.db";
  sql(preferred, opencode_schema(true) + "INSERT INTO session VALUES ('xdg_one', 't', '/w', 1, 1, NULL);");
  EXPECT_EQ(tk::sources::opencode_db_path(), preferred);
  // The chosen database is the only one used. Three exist now, but just the session under
  // XDG_DATA_HOME is listed, and the read of home_one further down fails because reads go to the
  // same file.
  const auto listed = listed_of("opencode");
  ASSERT_EQ(listed.size(), 1U);
  EXPECT_EQ(listed[0].path, "opencode://xdg_one");
  EXPECT_EQ(listed[0].witness, tk::sources::file_witness(preferred));
  EXPECT_EQ(read_error("opencode://home_one"), "cannot read OpenCode session home_one: Query returned no rows");

  // With both preferred files gone and the variable unset, only the one under Library is left to
  // be found.
  std::filesystem::remove(under_home);
  std::filesystem::remove(preferred);
  ScopedEnv no_xdg("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(tk::sources::opencode_db_path(), other);
}

TEST(SourcesCopilot, SessionWithAnEventLogIsListedOnceFromTheLog) {
  TempHome home;
  // The first two sessions also have an event log, one in a folder and one as a flat file, and so
  // are left out of the store's part of the listing. store-only has a folder too, but without
  // events.jsonl it hides nothing.
  sql(copilot_db(home), std::string(kCopilotSchema) +
                            "INSERT INTO sessions VALUES ('in-both', '', '', '', '', '1');"
                            "INSERT INTO sessions VALUES ('flat-both', '', '', '', '', '2');"
                            "INSERT INTO sessions VALUES ('store-only', '', '', '', '', '3');"
                            "INSERT INTO sessions VALUES ('In-Both', '', '', '', '', '4');");
  home.write(".copilot/session-state/in-both/events.jsonl", "{}\n");
  home.write(".copilot/session-state/flat-both.jsonl", "{}\n");
  home.write(".copilot/session-state/log-only/events.jsonl", "{}\n");
  home.write(".copilot/session-state/store-only/notes.jsonl", "{}\n");  // not an event log
  std::vector<std::string> paths;
  for (const tk::LogFile& log : listed_of("copilot")) paths.push_back(log.path);
  EXPECT_EQ(paths, (std::vector<std::string>{
                       home.at(".copilot/session-state/flat-both.jsonl"),
                       home.at(".copilot/session-state/in-both/events.jsonl"),
                       home.at(".copilot/session-state/log-only/events.jsonl"),
                       "copilot://In-Both",  // ids are compared exactly
                       "copilot://store-only",
                   }));
  // The listed event logs are readable as they are.
  EXPECT_EQ(read_ok(home.at(".copilot/session-state/in-both/events.jsonl")), "{}\n");
  EXPECT_EQ(read_ok(home.at(".copilot/session-state/flat-both.jsonl")), "{}\n");
}

TEST(SourcesDatabases, FilesThenCopilotThenOpencodeInTheListing) {
  TempHome home;
  home.write(".claude/projects/p/z.jsonl", "{}\n");
  home.write(".dsh/sessions/s/session.jsonl", "{}\n");
  sql(copilot_db(home), std::string(kCopilotSchema) + "INSERT INTO sessions VALUES ('c1', '', '', '', '', '1');");
  sql(opencode_db(home), opencode_schema(true) + "INSERT INTO session VALUES ('o1', 't', '/w', 1, 1, NULL);");
  std::vector<std::string> agents;
  // Two file sources with different agents are there to show that files come in path order
  // (.claude before .dsh) ahead of both databases.
  for (const tk::LogFile& log : tk::list_log_files_blocking()) agents.push_back(log.agent);
  EXPECT_EQ(agents, (std::vector<std::string>{"claude-code", "dsh", "copilot", "opencode"}));
}

// A second process commits to both databases (WAL mode) in a loop while this
// one lists and reads them: every answer is a complete document or SQLite's
// busy error, and no call hangs past the busy timeout.
TEST(SourcesDatabases, ConcurrentWriterInWalMode) {
  TempHome home;
  const std::string copilot = copilot_db(home);
  const std::string opencode = opencode_db(home);
  // The journal mode is stored in the database file, so the writer's connections and the readers'
  // later ones use WAL without asking for it.
  sql(copilot, std::string("PRAGMA journal_mode=WAL;") + kCopilotSchema +
                   "INSERT INTO sessions VALUES ('s', '', '', '', '', '0');");
  sql(opencode, "PRAGMA journal_mode=WAL;" + opencode_schema(true) +
                    "INSERT INTO session VALUES ('s', 't', '/w', 1, 0, NULL);");

  // The pipe lets the child tell the parent that its first round of transactions is done. Without
  // it the reads could all finish before the writer had added anything.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    ::close(ready[0]);
    // The child opens its own connections after the fork, because an SQLite connection must not be
    // carried over into a child process.
    auto c = tk::sqlite::Database::open(copilot, SQLITE_OPEN_READWRITE);
    auto o = tk::sqlite::Database::open(opencode, SQLITE_OPEN_READWRITE);
    // _exit ends the child at once, without running the test's destructors or going on with the
    // test program. Its end of the pipe closes with it, so the parent's read returns 0 and reports
    // that the writer did not start.
    if (!c || !o) ::_exit(2);
    (void)c->set_busy_timeout(5000);
    (void)o->set_busy_timeout(5000);
    // Runs until the parent kills the process. Each round is one transaction per database, so a
    // reader sees the new rows and the new time together or not at all, and the counter keeps the
    // message and part ids unique.
    for (int i = 1;; ++i) {
      const std::string n = std::to_string(i);
      (void)c->exec("BEGIN IMMEDIATE; INSERT INTO turns VALUES ('s', 'u" + n + "', 'a', 't', " + n +
                    "); UPDATE sessions SET updated_at = '" + n + "'; COMMIT;");
      (void)o->exec("BEGIN IMMEDIATE; INSERT INTO message VALUES ('m" + n + "', 's', " + n +
                    ", '{}'); INSERT INTO part VALUES ('p" + n + "', 'm" + n + "', 1, '{\"i\":" + n +
                    "}'); UPDATE session SET time_updated = " + n + "; COMMIT;");
      if (i == 1) {
        (void)!::write(ready[1], "1", 1);  // the reads below start once a commit is in
        ::close(ready[1]);
      }
    }
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the writer did not start";
  ::close(ready[0]);

  int documents = 0;
  std::size_t most_turns = 0;
  for (int round = 0; round < 40; ++round) {
    const auto logs = tk::list_log_files_blocking();
    // There is one session per database. Fewer than two entries are accepted, since a listing may
    // meet a busy database.
    EXPECT_LE(logs.size(), 2U);
    for (const char* path : {"copilot://s", "opencode://s"}) {
      const auto result = tk::read_log_file_blocking(path);
      if (result.ok()) {
        // Parsing without exceptions turns a torn document into a discarded value, which is then a
        // plain test failure and does not leave the test while the writer is still running.
        const auto document = nlohmann::json::parse(result.value(), nullptr, false);
        EXPECT_FALSE(document.is_discarded()) << path;
        // Only the Copilot document has turns, so the maximum tells how much of the writer's work
        // became visible there.
        if (document.contains("turns")) most_turns = std::max(most_turns, document["turns"].size());
        ++documents;
      } else {
        // A busy database is the one failure allowed; an error about a missing table or a damaged
        // file would fail the test.
        EXPECT_NE(result.error().find("database is locked"), std::string::npos) << result.error();
      }
    }
  }
  ::kill(writer, SIGKILL);
  int status = 0;
  ::waitpid(writer, &status, 0);
  // Ended by a signal means the writer was still in its loop when it was killed. Had it left
  // through _exit, the reads would not have been concurrent and the test would prove nothing.
  EXPECT_TRUE(WIFSIGNALED(status)) << "the writer stopped early";
  EXPECT_GT(documents, 0);
  EXPECT_GT(most_turns, 0U);  // the reads saw the other process's commits
}

}  // namespace
