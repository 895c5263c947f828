// The snapshot in columns: the exact shape of a small answer, and every row
// of a mixed snapshot read back from its columns equal to its record form.
#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "records.hpp"
#include "snapshot_columns.hpp"

namespace {

using nlohmann::json;

// The key serves as both source_key and file_path, so a fresh row has a file path equal to its
// key. It is copied first and moved last for that reason, and project is copied because cwd is
// built from it.
tk::SessionSummaryRow summary(std::string key, std::string id, std::string agent, std::string project) {
  tk::SessionSummaryRow row;
  row.source_key = key;
  row.id = std::move(id);
  row.agent = std::move(agent);
  row.title = "T";
  row.project = project;
  row.cwd = "/w/" + project;
  row.started_at = "2024-01-01T00:00:00.000Z";
  row.updated_at = "2024-01-02T00:00:00.000Z";
  row.message_count = 3;
  row.user_message_count = 1;
  row.file_path = std::move(key);
  row.source_stamp = "f:1:2";
  row.parser_version = 5;
  return row;
}

std::string columns_of(const tk::CacheSnapshot& snapshot) {
  std::string out;
  tk::encode_columns(out, snapshot);
  return out;
}

// Shared texts are numbered in the order they are first needed: "/h/" is 0, "codex" 1, "p" 2 and
// "/w/p" 3. The second summary and the source row reuse those numbers and add no text.
TEST(SnapshotColumns, SharedTextsAreWrittenOnceAndAFilePathLikeItsKeyIsNull) {
  tk::CacheSnapshot snapshot;
  snapshot.summaries.push_back(summary("/h/a.jsonl", "s1", "codex", "p"));
  snapshot.summaries.push_back(summary("/h/b.jsonl", "s2", "codex", "p"));
  // Differs from the key "/h/b.jsonl", so this path is written in full, while the first row's
  // becomes null.
  snapshot.summaries[1].file_path = "/elsewhere/b.jsonl";
  snapshot.sources.push_back({"/h/a.jsonl", "f:1:2", 5, true, 0, "100"});
  // Compares the raw text, so the order of the members and the lack of spaces are part of what is
  // fixed here, not just the values.
  EXPECT_EQ(columns_of(snapshot),
            R"({"strings":["/h/","codex","p","/w/p"],)"
            R"("summaries":{"count":2,"sourceDir":[0,0],"sourceName":["a.jsonl","b.jsonl"],"id":["s1","s2"],)"
            R"("agent":[1,1],"title":["T","T"],"project":[2,2],"cwd":[3,3],)"
            R"("startedAt":["2024-01-01T00:00:00.000Z","2024-01-01T00:00:00.000Z"],)"
            R"("updatedAt":["2024-01-02T00:00:00.000Z","2024-01-02T00:00:00.000Z"],)"
            R"("messageCount":[3,3],"userMessageCount":[1,1],"codeBlockCount":[0,0],)"
            R"("filePath":[null,"/elsewhere/b.jsonl"],"sourceStamp":["f:1:2","f:1:2"],"parserVersion":[5,5],"removedAt":[null,null]},)"
            R"("sources":{"count":1,"sourceDir":[0],"sourceName":["a.jsonl"],"sourceStamp":["f:1:2"],)"
            R"("parserVersion":[5],"ok":[true],"skippedLines":[0],"updatedAt":["100"]},"indexPending":false,"aliases":[]})");
  // An empty snapshot still carries every column as an empty array, so a reader can index by count
  // without asking whether a column exists.
  EXPECT_EQ(columns_of({}),
            R"({"strings":[],"summaries":{"count":0,"sourceDir":[],"sourceName":[],"id":[],"agent":[],"title":[],)"
            R"("project":[],"cwd":[],"startedAt":[],"updatedAt":[],"messageCount":[],"userMessageCount":[],)"
            R"("codeBlockCount":[],"filePath":[],"sourceStamp":[],"parserVersion":[],"removedAt":[]},)"
            R"("sources":{"count":0,"sourceDir":[],"sourceName":[],"sourceStamp":[],"parserVersion":[],"ok":[],)"
            R"("skippedLines":[],"updatedAt":[]},"indexPending":false,"aliases":[]})");
}

// The page's reading of the columns, here in C++: every row rebuilt as its record.
json rows_from_columns(const json& answer, const char* part, const std::vector<std::string>& members) {
  // Columns are read with at(), so a missing or too short column throws and fails the test instead
  // of yielding a null that might pass.
  const json& strings = answer.at("strings");
  const json& columns = answer.at(part);
  json rows = json::array();
  for (std::size_t i = 0; i < columns.at("count").get<std::size_t>(); ++i) {
    json row = json::object();
    // The key is folder plus name: number 0 for "/h/" and the name "a.jsonl" give "/h/a.jsonl".
    // Both row kinds have these two columns, which lets one function rebuild either.
    const std::string key =
        strings.at(columns.at("sourceDir").at(i).get<std::size_t>()).get<std::string>() + columns.at("sourceName").at(i).get<std::string>();
    for (const auto& name : members) {
      if (name == "sourceKey") {
        row[name] = key;
      } else if (name == "agent" || name == "project" || name == "cwd") {
        // These columns hold numbers into strings; the record form holds the text itself.
        row[name] = strings.at(columns.at(name).at(i).get<std::size_t>());
      } else if (name == "filePath") {
        // Null means "same as the key", which is not the same as an empty path. The row with an
        // empty file_path in the test below keeps the two apart.
        const json& path = columns.at(name).at(i);
        row[name] = path.is_null() ? json(key) : path;
      } else {
        row[name] = columns.at(name).at(i);
      }
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(SnapshotColumns, EveryRowReadsBackAsItsRecord) {
  tk::CacheSnapshot snapshot;
  // Paths without a folder, database pseudo-paths, a key ending in "/",
  // texts with quotes, control characters and broken UTF-8, and an empty
  // project shared with another row's empty working directory.
  snapshot.summaries.push_back(summary("no-folder", "a", "aider", ""));
  snapshot.summaries.push_back(summary("goose://20240101_1", "b", "goose", "api"));
  snapshot.summaries.push_back(summary("/h/dir/", "c", "codex", "api"));
  snapshot.summaries.push_back(summary("/h/x\"y\n.jsonl", "d\xff", "claude-code", "q\"\x01"));
  snapshot.summaries[3].cwd = "";
  // The title ends after two bytes of a three-byte character, and the row's id holds a byte that
  // UTF-8 does not allow anywhere.
  snapshot.summaries[3].title = "line\nbreak \xe2\x82";
  snapshot.summaries[2].file_path = "";
  snapshot.sources.push_back({"no-folder", "v:1", 5, false, 9, "1"});
  snapshot.sources.push_back({"goose://20240101_1", "v:2", 4, true, 0, "2"});
  // The parser refuses broken UTF-8, so both encoders must have replaced the bad bytes, and in the
  // same way, for the rows to come out equal.
  const json answer = json::parse(columns_of(snapshot));
  const json records = json::parse(tk::to_json(snapshot));
  // Rows are compared as whole objects, so this list has to name exactly the members of the record
  // form. The removedAt column is not one of them.
  const std::vector<std::string> summary_members = {"sourceKey", "id", "agent", "title", "project", "cwd", "startedAt",
                                                    "updatedAt", "messageCount", "userMessageCount", "codeBlockCount",
                                                    "filePath", "sourceStamp", "parserVersion"};
  const std::vector<std::string> source_members = {"sourceKey", "sourceStamp", "parserVersion", "ok", "skippedLines", "updatedAt"};
  EXPECT_EQ(rows_from_columns(answer, "summaries", summary_members), records.at("summaries"));
  EXPECT_EQ(rows_from_columns(answer, "sources", source_members), records.at("sources"));
  // Each shared text once: folders, agents, projects and directories together.
  std::set<std::string> distinct;
  for (const auto& s : answer.at("strings")) distinct.insert(s.get<std::string>());
  // The set drops repeats, so equal sizes mean that no text stands twice in strings, even when it
  // serves as a project in one row and a directory in another.
  EXPECT_EQ(distinct.size(), answer.at("strings").size());
}

}  // namespace
