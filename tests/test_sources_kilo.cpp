// Kilo's database, of OpenCode's schema, in a temporary home: its sessions
// listed under "kilo://" (archived ones left out), each read as the OpenCode
// document, opened read-only so nothing appears beside it.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "sources/log_files.hpp"
#include "support/home_fixture.hpp"

namespace {

using tk::testing::sql;
using tk::testing::TempHome;

constexpr const char* kSchema =
    "CREATE TABLE session (id PRIMARY KEY, title, directory, time_created, time_updated, time_archived);"
    "CREATE TABLE message (id PRIMARY KEY, session_id, time_created, data);"
    "CREATE TABLE part (id PRIMARY KEY, message_id, time_created, data);";

std::set<std::string> listed_kilo() {
  std::set<std::string> out;
  for (const tk::LogFile& log : tk::list_log_files_blocking()) {
    if (log.agent == "kilo") out.insert(log.path);
  }
  return out;
}

TEST(SourcesKilo, ListsAndReadsSessionsOfItsDatabaseWithoutWritingBesideIt) {
  TempHome home;
  const std::string folder = home.mkdir(".local/share/kilo");
  const std::string db = folder + "/kilo.db";
  sql(db, kSchema);
  sql(db,
      "INSERT INTO session VALUES ('ses_k1', 'Export header', '/home/u/app', 100, 200, NULL);"
      "INSERT INTO session VALUES ('ses_k2', 'Archived', '/home/u/app', 100, 300, 400);"
      "INSERT INTO session VALUES ('bad id', 'Hostile', '/', 1, 2, NULL);"
      "INSERT INTO message VALUES ('m1', 'ses_k1', 10, '{\"role\":\"user\"}');"
      "INSERT INTO part VALUES ('p1', 'm1', 1, '{\"type\":\"text\",\"text\":\"write a header\"}');");
  const auto before = std::filesystem::directory_iterator(folder);
  const std::size_t files_before = std::distance(before, std::filesystem::directory_iterator());

  EXPECT_EQ(listed_kilo(), std::set<std::string>{"kilo://ses_k1"});
  const auto read = tk::read_log_file_blocking("kilo://ses_k1");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value(),
            "{\"messages\":[{\"data\":{\"role\":\"user\"},\"id\":\"m1\",\"parts\":[{\"text\":\"write a header\","
            "\"type\":\"text\"}],\"time_created\":10}],\"session\":{\"directory\":\"/home/u/app\",\"id\":\"ses_k1\","
            "\"time_created\":100,\"time_updated\":200,\"title\":\"Export header\"}}");

  const auto after = std::filesystem::directory_iterator(folder);
  EXPECT_EQ(static_cast<std::size_t>(std::distance(after, std::filesystem::directory_iterator())), files_before);
  const auto hostile = tk::read_log_file_blocking("kilo://../opencode");
  ASSERT_FALSE(hostile.ok());
  EXPECT_EQ(hostile.error(), "invalid Kilo session id: ../opencode");
}

TEST(SourcesKilo, NoDatabaseListsNothingAndReadsSayWhy) {
  TempHome home;
  EXPECT_TRUE(listed_kilo().empty());
  const auto read = tk::read_log_file_blocking("kilo://ses_k1");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "Kilo database not found");
}

}  // namespace
