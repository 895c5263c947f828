// Goose, Hermes Agent, Crush and Zed databases and Aider histories on real
// files in a temporary home, in the agents' own tables: what is listed
// (chains, sub-agent runs, imported legacy files), the stamps that move when
// a session grows, the documents, and the reads that must fail.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "sources/aider_history.hpp"
#include "sources/discovery.hpp"
#include "sources/log_files.hpp"
#include "sources/zed_db.hpp"
#include "support/agent_databases.hpp"
#include "support/home_fixture.hpp"

namespace {

using tk::testing::ScopedEnv;
using tk::testing::sql;
using tk::testing::TempHome;

// Keeps the order of the whole listing, which the tests rely on when they pick a source by index
// or with back().
std::vector<tk::LogFile> listed_of(std::string_view agent) {
  std::vector<tk::LogFile> out;
  // The loop variable is a non-const reference into the returned temporary, which lives until the
  // loop ends, so matching entries can be moved out instead of copied.
  for (tk::LogFile& log : tk::list_log_files_blocking()) {
    if (log.agent == agent) out.push_back(std::move(log));
  }
  return out;
}

std::vector<std::string> paths_of(std::string_view agent) {
  std::vector<std::string> out;
  for (const tk::LogFile& log : listed_of(agent)) out.push_back(log.path);
  return out;
}

// A failed read is recorded as a test failure and gives a null document. Text that was read but is
// not JSON makes parse throw, which ends the calling test.
nlohmann::json read_json(const std::string& path) {
  const auto text = tk::read_log_file_blocking(path);
  EXPECT_TRUE(text.ok()) << path << ": " << (text.ok() ? "" : text.error());
  return text.ok() ? nlohmann::json::parse(text.value()) : nlohmann::json();
}

// Takes a full path, for files that must lie outside the temporary home. The stream is a
// temporary, so the file is flushed and closed before the next statement reads it.
void write_absolute(const std::string& path, std::string_view content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// An unexpected success is recorded as a failure and gives an empty string, so the caller's
// comparison with a message fails as well.
std::string read_error(const std::string& path) {
  const auto result = tk::read_log_file_blocking(path);
  EXPECT_FALSE(result.ok()) << path;
  return result.ok() ? std::string() : result.error();
}

TEST(SourcesGoose, DatabaseSessionsAndOnlyTheLegacyFilesNotImported) {
  TempHome home;
  const std::string db = tk::testing::make_goose_db(home);
  // The name without its extension equals the id of a session in the database, so this
  // conversation must be listed once, from the database.
  home.write(".local/share/goose/sessions/20260501_1.jsonl", "{\"working_dir\":\"/w\"}\n");  // imported
  home.write(".local/share/goose/sessions/20240101_120000.jsonl", "{\"working_dir\":\"/w\"}\n");
  // Only files directly in the sessions folder are expected in the listing, so this one, a folder
  // deeper, must not appear.
  home.write(".local/share/goose/sessions/nested/20240101_9.jsonl", "{}\n");
  EXPECT_EQ(paths_of("goose"), (std::vector<std::string>{home.at(".local/share/goose/sessions/20240101_120000.jsonl"),
                                                         "goose://20260501_1"}));
  const auto doc = read_json("goose://20260501_1");
  EXPECT_EQ(doc["session"]["working_dir"], "/home/u/goose-app");
  // An ASSERT, because the next checks index into the array: with fewer messages the test has to
  // stop here.
  ASSERT_EQ(doc["messages"].size(), 4U);
  EXPECT_EQ(doc["messages"][1]["role"], "assistant");
  EXPECT_TRUE(doc["messages"][1]["content_json"].is_string());  // handed on as stored
  // The listing and the read have separate path checks to pass, so a listed legacy file is also
  // opened once.
  EXPECT_TRUE(tk::read_log_file_blocking(home.at(".local/share/goose/sessions/20240101_120000.jsonl")).ok());

  // back() is the database session, since the legacy file comes first in the list compared above.
  const std::string before = listed_of("goose").back().stamp;
  // The statement writes to messages alone and leaves the sessions row as it was, so a stamp taken
  // only from that row's own columns would stay put.
  sql(db, "INSERT INTO messages (session_id, role, content_json, created_timestamp) VALUES ('20260501_1', 'user', '[]', 1);");
  EXPECT_NE(listed_of("goose").back().stamp, before);  // a new message moves the stamp
  EXPECT_EQ(read_error("goose://nope"), "cannot read Goose session nope: Query returned no rows");
}

TEST(SourcesGoose, LegacyFilesUnderAnOutsideDataHomeAreReadableThere) {
  TempHome home;
  // mkdtemp writes the generated name over the X's, so the pattern has to be a writable array and
  // not a string literal.
  char pattern[] = "/tmp/tk-xdg-XXXXXX";
  const std::string xdg = ::mkdtemp(pattern);
  const ScopedEnv data_home("XDG_DATA_HOME", xdg);
  write_absolute(xdg + "/goose/sessions/20240101_1.jsonl", "{\"working_dir\":\"/w\"}\n");
  // Inside the data home but outside goose/sessions: being under XDG_DATA_HOME must not be enough
  // to make a file readable.
  write_absolute(xdg + "/elsewhere/x.jsonl", "{}\n");
  EXPECT_EQ(paths_of("goose"), std::vector<std::string>{xdg + "/goose/sessions/20240101_1.jsonl"});
  EXPECT_TRUE(tk::read_log_file_blocking(xdg + "/goose/sessions/20240101_1.jsonl").ok());
  EXPECT_NE(read_error(xdg + "/elsewhere/x.jsonl").find("refusing"), std::string::npos);
  // The text begins with the allowed folder, yet the two ".." steps lead to elsewhere/x.jsonl.
  // Comparing prefixes without resolving the path would let it through.
  EXPECT_NE(read_error(xdg + "/goose/sessions/../../elsewhere/x.jsonl").find("refusing"), std::string::npos);
  // This folder is not below the temporary home, so the test removes it itself. The checks above
  // are EXPECTs, so a failed one does not skip the removal.
  std::filesystem::remove_all(xdg);
}

TEST(SourcesHermes, CompressionChainIsOneSourceReadWholeAndSubAgentsAreLeftOut) {
  TempHome home;
  const std::string db = tk::testing::make_hermes_db(home);
  // The two rows look alike in having a parent but must be treated differently. The tool run hangs
  // on the last session of the chain and is neither listed nor read with it; the cli session names
  // a parent that does not exist and counts as a conversation of its own.
  sql(db,
      "INSERT INTO sessions (id, source, parent_session_id, started_at, end_reason) VALUES"
      " ('20260501_092000_777777', 'tool', '20260501_091000_d4e5f6', 1777626020.0, NULL),"  // a delegated run
      " ('20260502_100000_888888', 'cli', 'gone_parent', 1777712400.0, NULL);"               // dangling parent
      "INSERT INTO messages (session_id, role, content, timestamp) VALUES"
      " ('20260502_100000_888888', 'user', 'second conversation', 1777712401.0);");
  // The part between "session_" and ".json" is the id of a session in the database, so the file
  // would list the same conversation twice.
  home.write(".hermes/sessions/session_20260501_090000_a1b2c3.json", "{\"messages\":[]}");  // in the db
  home.write(".hermes/sessions/session_20250101_old.json", "{\"messages\":[]}");
  home.write(".hermes/sessions/notes.json", "{}");
  // The chain appears once, under the id of its first session; 20260501_091000_d4e5f6 has no entry
  // of its own.
  EXPECT_EQ(paths_of("hermes"),
            (std::vector<std::string>{home.at(".hermes/sessions/session_20250101_old.json"),
                                      "hermes://20260501_090000_a1b2c3", "hermes://20260502_100000_888888"}));
  const auto doc = read_json("hermes://20260501_090000_a1b2c3");
  // The order is parent first, then its continuation. The delegated run would make this three if
  // every child were followed.
  ASSERT_EQ(doc["sessions"].size(), 2U);
  EXPECT_EQ(doc["sessions"][1]["id"], "20260501_091000_d4e5f6");
  // The messages of both sessions form one array in chain order, so index 3 is the last message of
  // the whole chain.
  ASSERT_EQ(doc["messages"].size(), 4U);
  EXPECT_EQ(doc["messages"][3]["content"], "The hermes docs are tidy.");
  EXPECT_DOUBLE_EQ(doc["messages"][0]["timestamp"].get<double>(), 1777626001.0);

  // The chain's source changes when its last session grows.
  const std::string before = listed_of("hermes")[1].stamp;
  // The row goes to the second session while the source is named after the first, so the stamp
  // must cover every session of the chain. Index 1 is the chain, after the legacy file.
  sql(db, "INSERT INTO messages (session_id, role, content, timestamp) VALUES"
          " ('20260501_091000_d4e5f6', 'user', 'more', 1777626014.0);");
  EXPECT_NE(listed_of("hermes")[1].stamp, before);
}

TEST(SourcesHermes, ParentLoopEndsTheChain) {
  TempHome home;
  const std::string db = tk::testing::make_hermes_db(home);
  // The first update makes the second session one that ended in compression; the second update
  // makes it the parent of the first. Each session then looks like the continuation of the other.
  sql(db, "UPDATE sessions SET end_reason = 'compression' WHERE id = '20260501_091000_d4e5f6';"
          "UPDATE sessions SET parent_session_id = '20260501_091000_d4e5f6' WHERE id = '20260501_090000_a1b2c3';");
  // Both name each other: neither starts a chain, and a read of either ends.
  EXPECT_TRUE(paths_of("hermes").empty());
  // Following the chain goes from a1b2c3 to d4e5f6 and would then return to a1b2c3. Each session
  // is taken once, hence two and no endless walk.
  EXPECT_EQ(read_json("hermes://20260501_090000_a1b2c3")["sessions"].size(), 2U);
}

TEST(SourcesCrush, SessionsOfEveryRegisteredProjectWithoutSubAgentRuns) {
  TempHome home;
  tk::testing::make_crush_project(home);
  const std::string other = home.mkdir("work/other/.crush") + "/crush.db";
  // s-child names s-other as its parent, so it must be absent from the listing even though its
  // database is registered.
  sql(other, std::string(tk::testing::kCrushSchema) +
                 "INSERT INTO sessions (id, title, updated_at, created_at) VALUES ('s-other', 'x', 2, 1);"
                 "INSERT INTO sessions (id, parent_session_id, title, updated_at, created_at) VALUES"
                 " ('s-child', 's-other', 'task', 2, 1);");
  const std::string app = home.at("work/app");
  // Four entries, two of them usable: one has an absolute data_dir, one a relative ".crush" that
  // must be resolved against its own path. The project that does not exist and the entry whose
  // path is a number are skipped without losing the entries after them.
  home.write(".local/share/crush/projects.json",
             "{\"projects\":[{\"path\":\"" + app + "\",\"data_dir\":\"" + app + "/.crush\"},"
             "{\"path\":\"/nowhere\",\"data_dir\":\"/nowhere/.crush\"},{\"path\":7},"
             "{\"path\":\"" + home.at("work/other") + "\",\"data_dir\":\".crush\"}]}");
  EXPECT_EQ(paths_of("crush"),
            (std::vector<std::string>{"crush://c0ffee00-0000-4000-8000-000000000001", "crush://s-other"}));
  const auto doc = read_json("crush://s-other");
  // Sessions from several databases share one scheme without a project in the source name, so the
  // document itself tells which project the session came from.
  EXPECT_EQ(doc["project"]["path"], home.at("work/other"));
  // A session without messages is still listed and read; it is not treated as missing.
  EXPECT_TRUE(doc["messages"].empty());
  EXPECT_EQ(read_json("crush://c0ffee00-0000-4000-8000-000000000001")["messages"].size(), 3U);
  EXPECT_EQ(read_error("crush://missing"), "cannot read Crush session missing: Query returned no rows");

  // A registry of millions of objects is not built into a tree (tens of
  // bytes each): it lists nothing, like one that is not JSON.
  const auto registry = [&](std::size_t empties) {
    std::string text = "{\"projects\":[";
    for (std::size_t i = 0; i < empties; ++i) text += "{},";
    home.write(".local/share/crush/projects.json",
               text + "{\"path\":\"" + app + "\",\"data_dir\":\"" + app + "/.crush\"}]}");
  };
  registry(999'997);  // with the document, the list and the project: a million
  EXPECT_EQ(paths_of("crush"), (std::vector<std::string>{"crush://c0ffee00-0000-4000-8000-000000000001"}));
  // One object more makes 1,000,001, and then even the valid project at the end is not listed.
  registry(999'998);
  EXPECT_TRUE(paths_of("crush").empty());
  home.write(".local/share/crush/projects.json", "not json");
  EXPECT_TRUE(paths_of("crush").empty());
  // The session is still in its database, but a read finds databases through the registry, so the
  // message is about the projects and not the session.
  EXPECT_EQ(read_error("crush://s-other"), "Crush projects not found");
}

TEST(SourcesZed, ThreadsDecompressedAndCheckedAndSubAgentsLeftOut) {
  TempHome home;
  const std::string db = tk::testing::make_zed_db(home);
  // "plain" is stored uncompressed, "broken" is marked zstd with bytes that do not decompress,
  // "child" names "plain" as its parent, and "bad id!" has characters that a source name may not
  // hold.
  sql(db, "INSERT INTO threads VALUES ('plain', 'p', '2026-05-02T00:00:00Z', 'json', CAST('{\"messages\":[]}' AS BLOB),"
          " NULL, NULL, NULL, NULL);"
          "INSERT INTO threads VALUES ('broken', 'b', '2026-05-02T00:00:00Z', 'zstd', X'28b52ffd00', NULL, NULL, NULL, NULL);"
          "INSERT INTO threads VALUES ('child', 'c', '2026-05-02T00:00:00Z', 'json', X'7b7d', 'plain', NULL, NULL, NULL);"
          "INSERT INTO threads VALUES ('bad id!', 'c', '2026-05-02T00:00:00Z', 'json', X'7b7d', NULL, NULL, NULL, NULL);");
  // "broken" is listed because its data is not needed for the listing; the failure shows only when
  // it is read. The child and the row with the unusable id are absent.
  EXPECT_EQ(paths_of("zed"),
            (std::vector<std::string>{"zed://5f2b0000-0000-4000-8000-000000000001", "zed://broken", "zed://plain"}));
  const auto doc = read_json("zed://5f2b0000-0000-4000-8000-000000000001");
  EXPECT_EQ(doc["thread"]["title"], "Explain the zed db");
  EXPECT_EQ(doc["session"]["folder_paths"], "/home/u/zed-app");
  // The session object carries the row's other columns. The data column is left out, as its
  // content is already there under "thread".
  EXPECT_FALSE(doc["session"].contains("data"));
  EXPECT_EQ(read_json("zed://plain")["thread"], nlohmann::json::parse("{\"messages\":[]}"));
  EXPECT_NE(read_error("zed://broken").find("does not decompress"), std::string::npos);
}

// The thread's own text goes into the document unchanged once one pass has
// checked it: nothing is built or written back, so a thread of millions of
// tiny values costs the reader no more than its text. What the page's
// parser could not read is null; what would take it down is refused.
TEST(SourcesZed, ThreadTextIsCheckedAndSplicedAsItIs) {
  TempHome home;
  const std::string db = tk::testing::make_zed_db(home);
  // Stores a thread under the type 'json', so it is read without decompression. It goes in as a
  // blob literal, which lets a case hold bytes that are not valid text.
  const auto plain = [&](const std::string& id, const std::string& thread) {
    sql(db, "INSERT INTO threads VALUES ('" + id + "', 's', '2026-05-02T00:00:00Z', 'json', " + tk::testing::sql_blob(thread) +
                ", NULL, NULL, NULL, NULL);");
  };
  // nested(2) gives "[[]]": the argument is the number of arrays open at the deepest point.
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // A million empty objects plus the array around them make 1,000,001 containers, one over the
  // limit. The closing 0 only avoids a trailing comma and is not a container.
  std::string many = "[";
  for (int i = 0; i < 1'000'000; ++i) many += "{},";
  many += "0]";
  struct Case {
    const char* id;
    std::string thread;
    std::string read;  // the thread in the document, or the refusal
  };
  // The first three are accepted: spacing, key order and the digits of 2.50 survive, a leading
  // byte order mark is dropped, and exactly 512 levels pass. The next four become null: cut-off
  // text, a second value, half a surrogate pair and a byte that is not UTF-8. The last two are
  // refused outright, each one step over its limit.
  const std::vector<Case> cases = {
      {"spaced", " {\"b\" : [1, 2.50] ,\"a\":{}}\n", " {\"b\" : [1, 2.50] ,\"a\":{}}\n"},
      {"marked", "\xEF\xBB\xBF{\"a\":1}", "{\"a\":1}"},
      {"at_limit", nested(512), nested(512)},
      {"not_json", "{\"a\":", "null"},
      {"two_values", "{} {}", "null"},
      {"surrogate", "\"\\ud800\"", "null"},
      {"not_utf8", "\"\xff\"", "null"},
      {"too_deep", nested(513), "cannot read Zed thread too_deep: its data nests deeper than 512 levels"},
      {"too_many", many, "cannot read Zed thread too_many: its data holds more than 1000000 objects and arrays"},
  };
  // All rows are stored before the first read, so a refused or unreadable thread sits beside the
  // good ones and must not affect them.
  for (const Case& c : cases) plain(c.id, c.thread);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const auto read = tk::read_log_file_blocking(std::string("zed://") + c.id);
    // The expected text itself tells the two kinds of case apart, so no thread that is meant to be
    // accepted may begin with "cannot read".
    if (c.read.starts_with("cannot read")) {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error(), c.read);
      continue;
    }
    ASSERT_TRUE(read.ok()) << read.error();
    // The thread is the last member of the document, so its text can be compared byte for byte at
    // the end. Comparing parsed values would miss a rewrite, since 2.50 and 2.5 are equal as
    // numbers.
    const std::string expected_end = ",\"thread\":" + c.read + "}";
    EXPECT_TRUE(read->starts_with("{\"session\":{\"created_at\":null,"));
    EXPECT_TRUE(read->ends_with(expected_end)) << read->substr(0, 200);
    // Splicing text could leave a broken document around a good thread, so the whole is parsed
    // once; with false as the third argument, parse marks a failure instead of throwing.
    EXPECT_FALSE(nlohmann::json::parse(*read, nullptr, false).is_discarded());
  }
}

TEST(SourcesZed, DecompressionStopsAtTheLimit) {
  const std::string big(100'000, 'a');
  // Without a declared size the frame does not say how large its content is, so the limit has to
  // be applied while the output grows.
  const std::string frame = tk::testing::zstd_compress(big, 3, /*declare_size=*/false);
  EXPECT_EQ(tk::sources::zstd_content(frame, 100'000), big);
  // One byte under the content's size gives no result at all, not the first 99,999 bytes.
  EXPECT_FALSE(tk::sources::zstd_content(frame, 99'999).has_value());
  // Here the limit is large enough but the frame ends early; an incomplete frame must not pass for
  // a shorter text.
  EXPECT_FALSE(tk::sources::zstd_content(frame.substr(0, frame.size() / 2), 100'000).has_value());
}

TEST(SourcesAider, EachRunIsASourceReadUpToTheNextRun) {
  TempHome home;
  const std::string file = tk::testing::make_aider_history(home);
  home.write("a/b/c/.aider.chat.history.md", "# aider chat started at 2026-01-01 00:00:00\n");  // three levels down
  home.write("a/b/c/d/.aider.chat.history.md", "# aider chat started at 2026-01-01 00:00:00\n");  // too deep
  // Only one level down, so depth does not exclude this file or the next; their folders' names do.
  home.write("node_modules/.aider.chat.history.md", "# aider chat started at 2026-01-01 00:00:00\n");
  home.write(".hidden/.aider.chat.history.md", "# aider chat started at 2026-01-01 00:00:00\n");
  const auto logs = listed_of("aider");
  ASSERT_EQ(logs.size(), 3U);
  EXPECT_EQ(logs[0].path, "aider://0/" + home.at("a/b/c/.aider.chat.history.md"));
  // The number is the byte offset of the run's header, followed by "/" and the absolute path. In
  // this history the first header stands at byte 1, not 0.
  EXPECT_EQ(logs[1].path, "aider://1/" + file);
  const std::size_t second = std::string_view(tk::testing::read_file(file)).find("# aider chat started at 2026-04-03");
  EXPECT_EQ(logs[2].path, "aider://" + std::to_string(second) + "/" + file);

  const auto first_run = tk::read_log_file_blocking(logs[1].path);
  ASSERT_TRUE(first_run.ok()) << first_run.error();
  EXPECT_TRUE(first_run.value().starts_with("# aider chat started at 2026-04-02"));
  // The run keeps its trailing blank line and stops right before the next header, so joined runs
  // lose and repeat nothing.
  EXPECT_TRUE(first_run.value().ends_with("I'll add the flag.\n\n"));
  EXPECT_TRUE(tk::read_log_file_blocking(logs[2].path).value().ends_with("Done.\n"));

  // Only the last run's stamp moves when Aider appends.
  home.write("work/app/.aider.chat.history.md", tk::testing::read_file(file) + "#### more\n");
  const auto grown = listed_of("aider");
  EXPECT_EQ(grown[1].stamp, logs[1].stamp);
  EXPECT_NE(grown[2].stamp, logs[2].stamp);
}

TEST(SourcesAider, WorkingDirectoriesOfOtherSessionsAndTheirParentsAreSearched) {
  TempHome home;
  // The file is empty and still found: the search goes by name and place, not by content.
  const std::string deep = home.write("src/team/app/x/.aider.chat.history.md", "");
  // Both lie deeper than the search below the home goes.
  const std::string root = home.write("src/team/a/app2/.aider.chat.history.md", "");
  // The first folder holds a history itself, and the second, which was never created, leads up two
  // levels to app2. The trailing slash repeats the first folder and must not repeat its result;
  // the folder outside the home and the relative one give nothing.
  const auto found = tk::sources::find_aider_histories(
      home.path(), {home.at("src/team/app/x"), home.at("src/team/a/app2/pkg/sub"), home.at("src/team/app/x/"),
                    "/elsewhere/app", "relative/app"});
  // The results follow the order of the given folders. Sorted by path, "a/app2" would come before
  // "app/x".
  EXPECT_EQ(found, (std::vector<std::string>{deep, root}));
  // Without those folders neither history is found, which shows that the first result came from
  // them and not from the search below the home.
  EXPECT_TRUE(tk::sources::find_aider_histories(home.path(), {}).empty());
}

TEST(SourcesAider, ReadsOutsideAHistoryOrThroughALinkAreRefused) {
  TempHome home;
  const std::string file = tk::testing::make_aider_history(home);
  // It begins with a valid run header, so only its file name can be the reason for the refusal.
  home.write("notes/secret.md", "# aider chat started at 2026-01-01 00:00:00\n");
  // The link leads to the real history in work/app, which is readable by its own path; the same
  // file reached through the link is refused.
  home.link("linked", home.at("work"));
  struct Case {
    std::string path;
    std::string error_part;
  };
  // The order of checks shows in the messages: a malformed offset or id is invalid, a path that is
  // not a plain history is refused, and only then is the offset compared with the runs in the
  // file. Offset 5 lies inside the run that starts at 1.
  const std::vector<Case> cases = {
      {"aider://0/" + home.at("notes/secret.md"), "refusing"},
      {"aider://1/" + home.at("linked/app/.aider.chat.history.md"), "refusing"},
      {"aider://1/" + home.at("work/app/../../../etc/.aider.chat.history.md"), "refusing"},
      {"aider://1/relative/.aider.chat.history.md", "refusing"},
      {"aider://x/" + file, "invalid Aider source"},
      {"aider://" + file, "invalid Aider source"},
      {"aider://5/" + file, "the run is gone"},  // not the start of a run
      {"aider://99999/" + file, "the run is gone"},
      {"goose://a b", "invalid Goose session id: a b"},
      {"hermes://", "invalid Hermes Agent session id: "},
      {"zed://../x", "invalid Zed session id: ../x"},
      {"crush://x;y", "invalid Crush session id: x;y"},
  };
  for (const Case& c : cases) EXPECT_NE(read_error(c.path).find(c.error_part), std::string::npos) << c.path;
}

TEST(SourcesAgentDatabases, MissingDatabasesListNothingAndReadWithTheirOwnMessage) {
  TempHome home;
  for (const char* agent : {"goose", "hermes", "crush", "zed", "aider"}) EXPECT_TRUE(paths_of(agent).empty()) << agent;
  // The id "a" is well formed, so the read gets past the id check and reports the absent database.
  EXPECT_EQ(read_error("goose://a"), "Goose database not found");
  EXPECT_EQ(read_error("hermes://a"), "Hermes Agent database not found");
  EXPECT_EQ(read_error("zed://a"), "Zed threads database not found");
  EXPECT_EQ(read_error("crush://a"), "Crush projects not found");
  // A file where a database should be is listed as nothing.
  home.write(".local/share/zed/threads/threads.db", "not a database");
  EXPECT_TRUE(paths_of("zed").empty());
  EXPECT_NE(read_error("zed://a").find("Zed thread"), std::string::npos);
}

}  // namespace

namespace {

// Two messages of 27 MB make a document over the limit of any read; for
// Hermes Agent they sit in the two sessions of one chain.
TEST(SourcesAgentDatabases, DocumentsOverTheLimitAreRefusedLikeFiles) {
  TempHome home;
  // SQLite builds the 27,000,000-byte value itself, so the statement stays short. One such message
  // fits under 50 MB; two make 54 MB.
  const std::string big = "replace(zeroblob(27000000), x'00', 'x')";
  sql(tk::testing::make_goose_db(home),
      "INSERT INTO messages (session_id, role, content_json, created_timestamp) VALUES"
      " ('20260501_1', 'user', " + big + ", 1), ('20260501_1', 'user', " + big + ", 2);");
  // One large message per session: a limit applied to each session alone would accept both, so the
  // size has to be summed over the chain.
  sql(tk::testing::make_hermes_db(home),
      "INSERT INTO messages (session_id, role, content, timestamp) VALUES"
      " ('20260501_090000_a1b2c3', 'user', " + big + ", 1), ('20260501_091000_d4e5f6', 'user', " + big + ", 2);");
  for (const char* source : {"goose://20260501_1", "hermes://20260501_090000_a1b2c3"}) {
    EXPECT_EQ(read_error(source), std::string("file over 50 MB, skipped: ") + source);
  }
}

}  // namespace

namespace {

// The live archive lists again only what changed: a database's scheme, or a
// folder of older session files.
TEST(SourcesAgentDatabases, ScopedListingsKeepToTheirScopes) {
  TempHome home;
  tk::testing::make_goose_db(home);
  tk::testing::make_hermes_db(home);
  tk::testing::make_aider_history(home);
  // Its id is not in the Hermes Agent database, so the file is a source of its own.
  const std::string legacy = home.write(".hermes/sessions/session_old.json", "{\"messages\":[]}");
  // Lists with the given scopes and returns bare paths. The scopes object is passed by pointer, so
  // it is a named local that outlives the call.
  const auto listed = [](std::vector<std::string> scopes) {
    const tk::sources::SourceScopes within(std::move(scopes));
    std::vector<std::string> paths;
    for (const tk::LogFile& log : tk::sources::list_log_files(&within)) paths.push_back(log.path);
    return paths;
  };
  EXPECT_EQ(listed({"goose://"}), std::vector<std::string>{"goose://20260501_1"});
  EXPECT_EQ(listed({home.at(".hermes/sessions")}), std::vector<std::string>{legacy});
  EXPECT_EQ(listed({"aider://"}).size(), 2U);
  EXPECT_TRUE(listed({home.at("work/app")}).empty());
}

}  // namespace
