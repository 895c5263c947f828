// load_cache_snapshot: both lists, their order and mappings, and rows of
// unexpected types left out.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "test_cache_support.hpp"

namespace tk::testing {
namespace {

// Writes rows through cache_sessions_blocking, reads them back with load_cache_snapshot_blocking,
// and compares the result with what went in. Where a stored value has to be odd, a test first
// changes it with SQL over raw(), because the write call takes typed fields only. The last test
// also passes an offset, a limit and the sources flag to read the snapshot in parts. The fixture
// adds nothing to CacheTest, so every test starts without a cache file.
class CacheSnapshotTest : public CacheTest {};

TEST_F(CacheSnapshotTest, NewCacheGivesTwoEmptyLists) {
  auto snapshot = expect_ok(load_cache_snapshot_blocking());
  EXPECT_TRUE(snapshot.summaries.empty());
  EXPECT_TRUE(snapshot.sources.empty());
  // The exact string fixes the key names and their order, and shows that empty lists are written
  // as [] rather than left out.
  EXPECT_EQ(to_json(snapshot), R"({"summaries":[],"sources":[],"indexPending":false,"aliases":[]})");
}

TEST_F(CacheSnapshotTest, MapsEveryColumnAndOrdersByLastActivity) {
  // The older session goes into the batch first, so finding s-newer at index 0 shows that the rows
  // are sorted and not returned in write order.
  CacheWrite older = write_of("B", session("s-older", "Older", "2024-04-30T23:59:59.999Z"));
  CacheWrite newer = write_of("A", session("s-newer", "Newer", "2024-05-01T10:00:00.000Z"));
  CacheWrite empty = write_of("C");
  empty.ok = false;
  empty.skipped_lines = 9;
  // The result counts rows added to messages, not writes. Each of the two sessions adds its title
  // row, and the write without a session adds none.
  ASSERT_EQ(expect_ok(cache_sessions_blocking({older, newer, empty})), 2);

  auto snapshot = expect_ok(load_cache_snapshot_blocking());
  ASSERT_EQ(snapshot.summaries.size(), 2u);
  EXPECT_EQ(snapshot.summaries[0].id, "s-newer");
  EXPECT_EQ(snapshot.summaries[1].id, "s-older");

  const SessionSummaryRow& row = snapshot.summaries[0];
  EXPECT_EQ(row.source_key, "A");
  EXPECT_EQ(row.agent, "codex");
  EXPECT_EQ(row.title, "Newer");
  EXPECT_EQ(row.project, "proj");
  EXPECT_EQ(row.cwd, "/work/proj");
  EXPECT_EQ(row.started_at, "2024-05-01T09:00:00.000Z");
  EXPECT_EQ(row.updated_at, "2024-05-01T10:00:00.000Z");
  EXPECT_EQ(row.message_count, 2);
  EXPECT_EQ(row.user_message_count, 1);
  EXPECT_EQ(row.code_block_count, 3);
  EXPECT_EQ(row.file_path, "/logs/s-newer.jsonl");
  // The stamp and the parser version are set on the CacheWrite, not on its session, and are
  // repeated in the summary row.
  EXPECT_EQ(row.source_stamp, "f:1714557600000:42");
  EXPECT_EQ(row.parser_version, 2);

  // The source without a session is listed among the sources only.
  ASSERT_EQ(snapshot.sources.size(), 3u);
  // Looked up by key because this test does not fix the order of the sources. The ASSERT_NE below
  // must come before c is dereferenced.
  const auto c = std::find_if(snapshot.sources.begin(), snapshot.sources.end(),
                              [](const SourceStateRow& s) { return s.source_key == "C"; });
  ASSERT_NE(c, snapshot.sources.end());
  EXPECT_FALSE(c->ok);
  EXPECT_EQ(c->skipped_lines, 9);
  EXPECT_EQ(c->parser_version, 2);
  // The write sets this time itself, so the expected value is read from the table instead of being
  // written here.
  EXPECT_EQ(c->updated_at, column("SELECT updated_at FROM source_state WHERE source_key = 'C'").at(0));
}

TEST_F(CacheSnapshotTest, AnyNonZeroOkIsTrue) {
  // All three rows start with ok = true from write_of. The count is 0 because none of the writes
  // has a session.
  ASSERT_EQ(expect_ok(cache_sessions_blocking({write_of("zero"), write_of("seven"), write_of("minus")})), 0);
  ASSERT_TRUE(raw().exec("UPDATE source_state SET ok = 0 WHERE source_key = 'zero';"
                         "UPDATE source_state SET ok = 7 WHERE source_key = 'seven';"
                         "UPDATE source_state SET ok = -1 WHERE source_key = 'minus';")
                  .ok());
  std::map<std::string, bool> ok;
  // The loop's range is a member of the returned temporary, which keeps the whole snapshot alive
  // until the loop ends.
  for (const auto& s : expect_ok(load_cache_snapshot_blocking()).sources) ok[s.source_key] = s.ok;
  // Both 7 and -1 must read as true, so a comparison with 1 or a test for a positive value would
  // fail here.
  EXPECT_EQ(ok, (std::map<std::string, bool>{{"minus", true}, {"seven", true}, {"zero", false}}));
}

TEST_F(CacheSnapshotTest, RowsOfUnexpectedTypesAreLeftOut) {
  std::vector<CacheWrite> writes;
  // "good" stays untouched as the control. Each other key names what is changed in its rows.
  for (const char* key : {"good", "text-count", "real-version", "blob-key"}) {
    writes.push_back(write_of(key, session(std::string("s-") + key, "t")));
  }
  ASSERT_EQ(expect_ok(cache_sessions_blocking(writes)), 4);
  // Column types are only affinities: a word in an integer column, a
  // fraction or a blob are stored as they are.
  ASSERT_TRUE(raw().exec("UPDATE session_cache SET message_count = 'many' WHERE source_key = 'text-count';"
                         "UPDATE session_cache SET parser_version = 2.5 WHERE source_key = 'real-version';"
                         "UPDATE session_cache SET source_key = X'00FF' WHERE source_key = 'blob-key';"
                         "UPDATE source_state SET skipped_lines = 'x' WHERE source_key = 'text-count';"
                         "UPDATE source_state SET parser_version = 1.5 WHERE source_key = 'real-version';")
                  .ok());
  auto snapshot = expect_ok(load_cache_snapshot_blocking());
  std::vector<std::string> ids;
  for (const auto& row : snapshot.summaries) ids.push_back(row.id);
  std::sort(ids.begin(), ids.end());
  // One bad column drops the whole summary row, while the load itself still succeeds and returns
  // the rest.
  EXPECT_EQ(ids, std::vector<std::string>{"s-good"});
  std::vector<std::string> keys;
  for (const auto& row : snapshot.sources) keys.push_back(row.source_key);
  std::sort(keys.begin(), keys.end());
  // The two lists are filtered separately. The blob went into session_cache only, so the
  // source_state row of blob-key is still valid and stays listed.
  EXPECT_EQ(keys, (std::vector<std::string>{"blob-key", "good"}));
}

TEST_F(CacheSnapshotTest, PartsFollowTheWholeOrderAndSourcesComeOnlyWhenAsked) {
  std::vector<CacheWrite> writes;
  for (int i = 0; i < 7; i++) {
    // Session s0 is dated 2024-05-01 and s6 2024-05-07, so the newest-first order is s6 down to
    // s0. The fixed "0" before the day holds only while i + 1 has one digit.
    writes.push_back(write_of("k" + std::to_string(i), session("s" + std::to_string(i), "t", "2024-05-0" + std::to_string(i + 1) + "T10:00:00.000Z")));
  }
  ASSERT_EQ(expect_ok(cache_sessions_blocking(writes)), 7);
  const auto ids = [](const CacheSnapshot& snapshot) {
    std::vector<std::string> out;
    for (const auto& row : snapshot.summaries) out.push_back(row.id);
    return out;
  };
  const auto whole = expect_ok(load_cache_snapshot_blocking());
  const auto first = expect_ok(load_cache_snapshot_blocking({.offset = 0, .limit = 3, .sources = false}));
  // No limit means everything from the offset on: skipping s6, s5 and s4 leaves s3 to s0.
  const auto rest = expect_ok(load_cache_snapshot_blocking({.offset = 3, .limit = std::nullopt, .sources = true}));
  EXPECT_EQ(ids(first), (std::vector<std::string>{"s6", "s5", "s4"}));
  std::vector<std::string> joined = ids(first);
  for (const auto& id : ids(rest)) joined.push_back(id);
  // Joined parts must equal the whole list, with no row repeated or lost at the border between
  // offsets 2 and 3.
  EXPECT_EQ(joined, ids(whole));
  EXPECT_TRUE(first.sources.empty());
  EXPECT_EQ(rest.sources.size(), 7u);
  // Past the end, and a limit of 0, are empty parts rather than errors.
  EXPECT_TRUE(expect_ok(load_cache_snapshot_blocking({.offset = 50, .limit = std::nullopt, .sources = false})).summaries.empty());
  EXPECT_TRUE(expect_ok(load_cache_snapshot_blocking({.offset = 0, .limit = 0, .sources = false})).summaries.empty());
}

}  // namespace
}  // namespace tk::testing
