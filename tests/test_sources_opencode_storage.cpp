// OpenCode's older JSON storage: each session listed once (the database's
// copy wins), read into the document the database reader answers, with
// nothing reached through a link and no hostile name accepted.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sources/log_files.hpp"
#include "support/agent_databases.hpp"
#include "support/home_fixture.hpp"

namespace {

using tk::testing::TempHome;

constexpr const char* kStorage = ".local/share/opencode/storage";

std::string at_storage(const std::string& relative) { return std::string(kStorage) + "/" + relative; }

// Message and part ids are the same for every session, so a second call in one home rewrites the
// part files with identical content. The arguments go into the JSON unescaped and must hold no
// quotes or backslashes.
void write_session(const TempHome& home, const std::string& project, const std::string& id, const std::string& title) {
  home.write(at_storage("session/" + project + "/" + id + ".json"),
             R"({"id":")" + id + R"(","projectID":")" + project + R"(","directory":"/work/app","title":")" + title +
                 R"(","time":{"created":1730000000000,"updated":1730000005000}})");
  // The later message is written first, so creation order differs from the order the reader has to
  // return.
  home.write(at_storage("message/" + id + "/msg_2.json"),
             R"({"id":"msg_2","sessionID":")" + id + R"(","role":"assistant","time":{"created":1730000002000},"tokens":{"input":9,"output":3}})");
  home.write(at_storage("message/" + id + "/msg_1.json"),
             R"({"id":"msg_1","sessionID":")" + id + R"(","role":"user","time":{"created":1730000001000}})");
  home.write(at_storage("part/msg_1/prt_1.json"), R"({"id":"prt_1","messageID":"msg_1","type":"text","text":"list the files"})");
  home.write(at_storage("part/msg_2/prt_2.json"), R"({"id":"prt_2","messageID":"msg_2","type":"text","text":"a.txt and b.txt"})");
  // Inside the raw string each \n is a JSON escape; real newlines appear only after parsing.
  home.write(at_storage("part/msg_2/prt_3.json"),
             R"({"id":"prt_3","messageID":"msg_2","type":"tool","tool":"bash","callID":"c1","state":{"status":"completed","input":{"command":"ls"},"output":"a.txt\nb.txt\n"}})");
}

// Keeps just the storage entries of the full listing. Sorting makes comparisons independent of
// discovery order, and duplicates stay in, so a session listed twice fails the equality checks.
std::vector<std::string> storage_sources() {
  std::vector<std::string> out;
  for (const tk::LogFile& log : tk::list_log_files_blocking()) {
    if (log.path.starts_with("opencode-storage://")) out.push_back(log.path);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SourcesOpencodeStorage, ListsEachStoredSessionOnceAndReadsItAsTheDatabaseReaderDoes) {
  TempHome home;
  write_session(home, "proj_1", "ses_a", "Files");
  // A plain file beside the session folder, which must not turn up as a session.
  home.write(at_storage("migration"), "1");
  ASSERT_EQ(storage_sources(), std::vector<std::string>{"opencode-storage://proj_1/ses_a"});
  const auto read = tk::read_log_file_blocking("opencode-storage://proj_1/ses_a");
  ASSERT_TRUE(read.ok()) << read.error();
  const nlohmann::json document = nlohmann::json::parse(read.value());
  // The whole object is compared, so an extra key such as projectID would fail. The nested
  // time.created and time.updated come back as flat time_created and time_updated.
  EXPECT_EQ(document["session"], nlohmann::json::parse(R"({"directory":"/work/app","id":"ses_a","time_created":1730000000000,
                                                          "time_updated":1730000005000,"title":"Files"})"));
  // The size must be asserted first, because indexing a const JSON array past its end is
  // undefined.
  ASSERT_EQ(document["messages"].size(), 2u);
  // In their time order, each with its parts in the order of their ids.
  EXPECT_EQ(document["messages"][0]["id"], "msg_1");
  EXPECT_EQ(document["messages"][0]["time_created"], 1730000001000);
  EXPECT_EQ(document["messages"][1]["data"]["role"], "assistant");
  ASSERT_EQ(document["messages"][1]["parts"].size(), 2u);
  // Index 1 is prt_3, the tool part, after the text part prt_2.
  EXPECT_EQ(document["messages"][1]["parts"][1]["state"]["output"], "a.txt\nb.txt\n");
}

TEST(SourcesOpencodeStorage, TheDatabaseCopyOfASessionWins) {
  TempHome home;
  write_session(home, "proj_1", "ses_a", "Stored");
  write_session(home, "proj_1", "ses_b", "Only stored");
  // The row shares only its id with the stored ses_a; title, directory and times all differ, so
  // the id alone has to match them.
  tk::testing::sql(home.mkdir(".local/share/opencode") + "/opencode.db",
                   "CREATE TABLE session (id PRIMARY KEY, title, directory, time_created, time_updated);"
                   "INSERT INTO session VALUES ('ses_a', 'In the database', '/w', 100, 200);");
  EXPECT_EQ(storage_sources(), std::vector<std::string>{"opencode-storage://proj_1/ses_b"});
}

TEST(SourcesOpencodeStorage, LinksAndHostileNamesAreRefused) {
  TempHome home;
  write_session(home, "proj_1", "ses_a", "Files");
  // A message folder and a part reached through links are not read.
  home.write("elsewhere/msg_9.json", R"({"id":"msg_9","role":"user","time":{"created":1}})");
  home.write("elsewhere/secret.json", R"({"type":"text","text":"outside"})");
  home.write(at_storage("session/proj_2/ses_l.json"), R"({"id":"ses_l","title":"Linked","time":{"updated":1}})");
  // The target holds a well-formed message, so only the link itself keeps msg_9 out.
  home.link(at_storage("message/ses_l"), home.at("elsewhere"));
  // This name sits among the parts of msg_1, so following it would put "outside" into ses_a's
  // document.
  home.link(at_storage("part/msg_1/prt_0.json"), home.at("elsewhere/secret.json"));
  // A linked session file and names outside the storage's alphabet are not listed.
  home.link(at_storage("session/proj_1/ses_x.json"), home.at(at_storage("session/proj_1/ses_a.json")));
  home.write(at_storage("session/proj_1/ses bad.json"), R"({"id":"ses bad","time":{"updated":1}})");
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(storage_sources(), (std::vector<std::string>{"opencode-storage://proj_1/ses_a", "opencode-storage://proj_2/ses_l"}));
  const auto read = tk::read_log_file_blocking("opencode-storage://proj_1/ses_a");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value().find("outside"), std::string::npos);
  const auto linked = tk::read_log_file_blocking("opencode-storage://proj_2/ses_l");
  ASSERT_TRUE(linked.ok()) << linked.error();
  // A linked message folder leaves the session readable with no messages, rather than failing the
  // read.
  EXPECT_EQ(nlohmann::json::parse(linked.value())["messages"], nlohmann::json::array());
  // In turn: a parent folder as project, one segment too many, no session id, a session file that
  // is a link, and a well-formed id with no file. Reading must refuse these itself, since a caller
  // can pass a path that was never listed.
  for (const std::string& path : {"opencode-storage://../x/ses_a", "opencode-storage://proj_1/../ses_a", "opencode-storage://proj_1",
                                  "opencode-storage://proj_1/ses_x", "opencode-storage://proj_1/nope"}) {
    EXPECT_FALSE(tk::read_log_file_blocking(path).ok()) << path;
  }
}

}  // namespace
