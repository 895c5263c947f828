// Kept copies through the scan and the cache: a session whose source is gone
// stays listed, readable and found, marked removed once; a rebuilt cache
// gets it back from its copy; a moved source is one session with an alias,
// while a fork beside its original stays two; forgetting removes a session
// and its copy for good.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "archive/kept_copies.hpp"
#include "cache/database.hpp"
#include "cache/forget.hpp"
#include "cache/search/search.hpp"
#include "cache/snapshot.hpp"
#include "cache/writes.hpp"
#include "config.hpp"
#include "records.hpp"
#include "scan/index_sources.hpp"
#include "scan/kept_backfill.hpp"
#include "sources/log_files.hpp"
#include "support/home_fixture.hpp"
#include "util/sqlite.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Reads a fixture file whole and in binary, so the text compares byte for byte with what a kept
// copy gives back. A file that cannot be opened yields an empty string and no error.
std::string fixture(const std::string& relative) {
  std::ifstream in(std::string(TK_PARSER_FIXTURES) + "/" + relative, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Both texts are read while the program loads, before a test runs, so a failed read cannot be
// reported here. SetUp checks the first one instead.
const std::string kLog = fixture("claude-code/session.jsonl");
const std::string kOther = fixture("claude-code/usage.jsonl");
constexpr const char* kAgent = "claude-code";

// Shared ground for the tests: a temporary home with agent logs in it, scanned into a cache and a
// store of kept copies. The helpers load from the cache again on each call, so a test sees what
// was stored and not a value left in memory. gtest builds a new object per test, so no home
// carries over to the next one.
class ArchiveSessions : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so a wrong fixture path shows up
  // here and not as a puzzling count of sessions.
  void SetUp() override { ASSERT_FALSE(kLog.empty()); }

  // The folder that holds the cache file. Tests open or delete that file directly to bring about
  // states a scan cannot.
  std::string data_dir() const { return home.at(".local/share/") + tk::config::kApplicationId; }

  // A scan as the page makes it: list, prune to what is listed, index what
  // is new or changed.
  std::vector<tk::LogFile> scan() {
    // The list holds the logs on disk and also the kept copies whose source is gone, so a deleted
    // path still reaches the keep list below.
    const auto listed = tk::list_log_files_blocking();
    std::vector<tk::SourceToIndex> changed;
    std::vector<std::string> keep;
    // Stamps are taken before the prune. If the load fails the map stays empty, and the listed
    // files count as new.
    auto known = tk::load_cache_snapshot_blocking();
    std::map<std::string, std::string> stamps;
    if (known) {
      for (const auto& s : known->sources) stamps[s.source_key] = s.source_stamp;
    }
    for (const tk::LogFile& file : listed) {
      keep.push_back(file.path);
      // Indexing a map with an unknown path inserts an empty stamp, which differs from a real one.
      // A new source and a changed one therefore pass the same test, and an unchanged one is
      // skipped.
      if (stamps[file.path] != file.stamp) changed.push_back({file.path, file.agent, file.stamp});
    }
    EXPECT_TRUE(tk::prune_cache_blocking(keep).ok());
    if (!changed.empty()) {
      auto outcomes = tk::scan::index_sources_blocking(changed, false);
      EXPECT_TRUE(outcomes.ok());
      // The call can succeed as a whole while one source in it failed, so the outcome of each
      // source is checked too and printed when it is not ok.
      for (const auto& outcome : json::parse(*outcomes)) EXPECT_TRUE(outcome["ok"].get<bool>()) << outcome.dump();
    }
    return listed;
  }

  // A failed load fails the test but still returns an empty list, so the caller does not read a
  // value that is not there.
  std::vector<tk::SessionSummaryRow> sessions() {
    auto snapshot = tk::load_cache_snapshot_blocking();
    EXPECT_TRUE(snapshot.ok());
    return snapshot.ok() ? snapshot->summaries : std::vector<tk::SessionSummaryRow>{};
  }

  // Pairs whose first part is the id a session had before its source moved.
  std::vector<std::pair<std::string, std::string>> aliases() {
    auto snapshot = tk::load_cache_snapshot_blocking();
    return snapshot.ok() ? snapshot->aliases : std::vector<std::pair<std::string, std::string>>{};
  }

  // A search that fails is reported and counted as 0 hits. Compare with a count known to be above
  // zero, or a failure looks like an empty result.
  std::size_t hits(const std::string& query) {
    auto found = tk::search_messages_blocking(query, 50, {});
    EXPECT_TRUE(found.ok()) << (found.ok() ? "" : found.error());
    return found.ok() ? found->size() : 0;
  }

  tk::testing::TempHome home;
};

TEST_F(ArchiveSessions, ASourceDeletedFromDiskStaysListedReadFoundAndMarkedOnce) {
  const std::string path = home.write(".claude/projects/-home-u-p/one.jsonl", kLog);
  scan();
  ASSERT_EQ(sessions().size(), 1u);
  // The baseline has to be above zero. Otherwise the equal count after the deletion would hold
  // even if nothing had been found either time.
  const std::size_t found_before = hits("failing");
  ASSERT_GT(found_before, 0u);

  fs::remove(path);
  // The deleted path is still listed once, now flagged as kept, and reading it gives the original
  // bytes although the file is gone.
  const auto listed = scan();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0].kept);
  EXPECT_EQ(tk::read_log_file_blocking(path).value(), kLog);
  auto after = sessions();
  ASSERT_EQ(after.size(), 1u);
  ASSERT_TRUE(after[0].removed_at_ms);
  EXPECT_EQ(hits("failing"), found_before);
  EXPECT_EQ(tk::kept_copies_status_blocking()->removed_sessions, 1);

  // Found missing once: a later scan keeps the same date.
  const auto marked = *after[0].removed_at_ms;
  scan();
  EXPECT_EQ(sessions().at(0).removed_at_ms, marked);

  // Back on disk: no longer removed.
  home.write(".claude/projects/-home-u-p/one.jsonl", kLog);
  scan();
  EXPECT_FALSE(sessions().at(0).removed_at_ms);
}

TEST_F(ArchiveSessions, APruneOfAnUnlistedSourceKeepsItsSessionOnlyWhenACopyExists) {
  home.write(".claude/projects/-home-u-p/kept.jsonl", kLog);
  scan();
  {
    // Copies are turned off just for the second source. The first was scanned before this block
    // and has its copy already.
    tk::testing::ScopedEnv off("THREADKEEP_KEEP_COPIES", "0");
    home.write(".claude/projects/-home-u-p/not-kept.jsonl", kOther);
    scan();
  }
  ASSERT_EQ(sessions().size(), 2u);
  // The page's keep list without either (as a live change that saw both go).
  ASSERT_TRUE(tk::prune_cache_blocking({}).ok());
  // Both files are still on disk, yet the kept session counts as removed: prune goes by the list
  // it is given and does not look at the files. The session without a copy is dropped, since
  // nothing could restore it.
  const auto left = sessions();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].source_key, home.at(".claude/projects/-home-u-p/kept.jsonl"));
  EXPECT_TRUE(left[0].removed_at_ms);
}

TEST_F(ArchiveSessions, ARebuiltCacheGetsItsRemovedSessionsBackFromTheirCopies) {
  const std::string path = home.write(".claude/projects/-home-u-p/one.jsonl", kLog);
  home.write(".claude/projects/-home-u-q/two.jsonl", kOther);
  scan();
  const auto before = sessions();
  ASSERT_EQ(before.size(), 2u);
  fs::remove(path);
  // This scan records the removal in the cache. The mark is then lost with the database, so the
  // next scan has to work it out again from the copy.
  scan();
  // The write-ahead log and shared memory go along with the database, so no old row can return
  // through them. Removing a file that is absent is not an error.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(data_dir() + "/" + tk::kCacheFileName + suffix);

  scan();
  const auto after = sessions();
  ASSERT_EQ(after.size(), 2u);
  // Sessions are compared by position, so the rebuilt cache must give the same ids in the same
  // order. Of the two, the one whose file was deleted is marked removed.
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].id, before[i].id);
    EXPECT_EQ(after[i].message_count, before[i].message_count);
    EXPECT_EQ(after[i].removed_at_ms.has_value(), after[i].source_key == path) << after[i].source_key;
  }
  EXPECT_GT(hits("failing"), 0u);
}

TEST_F(ArchiveSessions, AMovedSourceIsOneSessionWhileAForkBesideItsOriginalIsTwo) {
  // What happens to the original and what the new file holds, then what should follow: sessions
  // counts the two files together, and moved says whether they become one.
  struct Case {
    const char* name;
    bool remove_original;
    std::string new_text;
    std::size_t sessions;
    bool moved;
    std::string original_text;
  };
  // Starts with the whole of the original text, as a log does that went on growing after its move.
  const std::string appended = kLog + R"({"type": "user", "timestamp": "2024-05-01T11:00:00Z", "message": {"role": "user", "content": "one more"}})" "\n";
  // Two files of one Claude session whose texts begin differently: only the
  // session id the agent wrote in every record ties them.
  const std::string with_id =
      R"({"type":"user","sessionId":"5e55-1d","timestamp":"2024-05-01T10:00:00Z","message":{"role":"user","content":"rename the module"}})" "\n"
      R"({"type":"assistant","sessionId":"5e55-1d","timestamp":"2024-05-01T10:00:05Z","message":{"role":"assistant","content":"Renamed."}})" "\n";
  // The title line comes first, so the text no longer begins as the original does and a comparison
  // of beginnings cannot match the two.
  const std::string same_id_new_start =
      R"({"type":"custom-title","sessionId":"5e55-1d","customTitle":"Module rename"})" "\n" + with_id;
  const std::vector<Case> cases = {
      {"moved", true, kLog, 1, true, kLog},
      {"moved while it grew", true, appended, 1, true, kLog},
      {"forked beside the original", false, appended, 2, false, kLog},
      {"deleted beside an unrelated new one", true, kOther, 2, false, kLog},
      {"moved with a new first line, matched by its session id", true, same_id_new_start, 1, true, with_id},
      {"a new file of the same session id beside its original", false, same_id_new_start, 2, false, with_id},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The address of the case minus the start of the vector is its index, so the cases use folders
    // ending in 0 to 5. This needs the loop to take each case by reference.
    const std::string folder = std::string(".claude/projects/-home-u-") + std::to_string(&c - cases.data());
    const std::string original = home.write(folder + "/a/original.jsonl", c.original_text);
    // The original must be indexed and copied before it goes, or there would be nothing to match
    // the new file against.
    scan();
    const auto before = sessions();
    if (c.remove_original) fs::remove(original);
    home.write(folder + "/b/renamed.jsonl", c.new_text);
    scan();
    const auto after = sessions();
    // The original is already in the first count, so it is taken out before the expected number is
    // added. From one session, a move gives 1 - 1 + 1 = 1 and a fork 1 - 1 + 2 = 2.
    EXPECT_EQ(after.size(), before.size() - 1 + c.sessions);
    const std::string old_id = [&] {
      for (const auto& s : before) {
        if (s.source_key == original) return s.id;
      }
      return std::string();
    }();
    const bool old_id_listed = std::ranges::any_of(after, [&](const auto& s) { return s.id == old_id; });
    const bool aliased = std::ranges::any_of(aliases(), [&](const auto& a) { return a.first == old_id; });
    std::size_t removed = 0;
    for (const auto& s : after) removed += s.removed_at_ms ? 1 : 0;
    if (c.moved) {
      EXPECT_EQ(removed, 0u);
      // Exactly one of the two must hold: the merged session kept the old id, or it has a new id
      // and the old one is an alias. Both or neither fails.
      EXPECT_TRUE(aliased != old_id_listed) << "the old id resolves to the moved session";
      EXPECT_FALSE(tk::archive::entry_of(original)) << "the old path's copy went with the move";
    } else {
      EXPECT_FALSE(aliased);
      EXPECT_TRUE(old_id_listed);
      // An unrelated new file must not hide a deletion: the old session stays, marked removed.
      // Beside an original that still exists nothing is marked.
      EXPECT_EQ(removed, c.remove_original ? 1u : 0u);
    }
    // Clean slate for the next case.
    std::vector<std::string> ids;
    for (const auto& s : after) ids.push_back(s.id);
    ASSERT_TRUE(tk::forget_sessions_blocking(ids).ok());
    // Forgetting alone is not enough, since a log left on disk is indexed again by the next scan.
    // Deleting alone is not either, since the copies would bring the sessions back as removed.
    fs::remove_all(home.at(folder));
  }
}

TEST_F(ArchiveSessions, ForgettingRemovesTheSessionItsRowsAndItsCopyForGood) {
  const std::string gone = home.write(".claude/projects/-home-u-p/gone.jsonl", kLog);
  const std::string kept = home.write(".claude/projects/-home-u-q/kept.jsonl", kOther);
  scan();
  fs::remove(gone);
  scan();
  ASSERT_EQ(tk::kept_copies_status_blocking()->removed_sessions, 1);
  const auto bytes_before = tk::kept_copies_status_blocking()->bytes;

  auto forgotten = tk::forget_removed_sessions_blocking();
  ASSERT_TRUE(forgotten.ok());
  EXPECT_EQ(forgotten->sessions, 1);
  EXPECT_GT(forgotten->freed_bytes, 0u);
  // The two logs differ and share no stored text, so the store shrinks by exactly the bytes
  // reported as freed.
  EXPECT_EQ(tk::kept_copies_status_blocking()->bytes, bytes_before - forgotten->freed_bytes);
  EXPECT_FALSE(tk::read_log_file_blocking(gone).ok());
  // The word occurs in the forgotten log and not in the other one, so zero shows that the message
  // rows left the search index as well.
  EXPECT_EQ(hits("failing"), 0u);
  scan();
  ASSERT_EQ(sessions().size(), 1u) << "it does not come back";

  // A session whose source is on disk goes too, until the next scan reads it.
  const std::string id = sessions()[0].id;
  EXPECT_EQ(tk::forget_sessions_blocking({id})->sessions, 1);
  EXPECT_TRUE(sessions().empty());
  // The copy goes even though the source is still on disk. The scan below finds a path the cache
  // does not know, indexes it and keeps it anew.
  EXPECT_EQ(tk::kept_copies_status_blocking()->copies, 0u);
  scan();
  EXPECT_EQ(sessions().size(), 1u);
  EXPECT_TRUE(tk::archive::entry_of(kept));
}

// A file whose tables are ahead of its version (a build between releases
// wrote it) cannot take the steps: it is rebuilt, and a session whose log is
// gone comes back from its kept copy.
TEST_F(ArchiveSessions, ACacheThatCannotTakeItsStepsIsRebuiltFromTheCopies) {
  const std::string gone = home.write(".claude/projects/-home-u-p/gone.jsonl", kLog);
  scan();
  fs::remove(gone);
  scan();
  ASSERT_EQ(sessions().size(), 1u);
  const std::string db_path = data_dir() + "/" + tk::kCacheFileName;
  {
    auto db = tk::sqlite::Database::open(db_path, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db.ok());
    // Only the number goes back; the tables keep their present columns. The block closes this
    // connection before the cache is opened again.
    ASSERT_TRUE(db->exec("PRAGMA user_version = 5;"));
  }
  // Loading is enough to trigger the rebuild, and it answers with an empty cache and no error. The
  // rows return with the next scan.
  EXPECT_TRUE(sessions().empty());
  scan();
  const auto rows = sessions();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].removed_at_ms);
  EXPECT_GT(hits("failing"), 0u);
}

// Version 4 is the cache of the last release: it lacks the archive's columns
// and the failed tool calls' columns, and takes both steps in place.
TEST_F(ArchiveSessions, TheCacheOfTheLastReleaseKeepsItsRows) {
  home.write(".claude/projects/-home-u-p/one.jsonl", kLog);
  scan();
  const std::string db_path = data_dir() + "/" + tk::kCacheFileName;
  {
    auto db = tk::sqlite::Database::open(db_path, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db.ok());
    // Indexes are dropped before their columns because SQLite refuses to drop a column that an
    // index uses. The rows themselves stay, which gives a cache of the older shape with content.
    const auto dropped = db->exec("DROP INDEX idx_session_cache_removed; ALTER TABLE session_cache DROP COLUMN removed_at; "
                         "DROP INDEX idx_session_cache_agent_session; DROP INDEX idx_session_cache_parent; "
                         "ALTER TABLE session_cache DROP COLUMN parent_agent_session_id; "
                         "ALTER TABLE session_cache DROP COLUMN agent_session_id; DROP TABLE session_alias; "
                         "DROP INDEX idx_messages_failed; DROP INDEX idx_messages_tool; ALTER TABLE messages DROP COLUMN tool; "
                         "ALTER TABLE messages DROP COLUMN failed; ALTER TABLE messages DROP COLUMN exit_code; "
                         "PRAGMA user_version = 4;");
    ASSERT_TRUE(dropped) << dropped.error();
  }
  // No scan runs in between, so a session found here came through the change of schema and was not
  // read again from its log.
  const auto rows = sessions();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_GT(hits("failing"), 0u);
  EXPECT_FALSE(rows[0].removed_at_ms);
  auto db = tk::sqlite::Database::open(db_path, SQLITE_OPEN_READONLY);
  ASSERT_TRUE(db.ok());
  // Preparing the statement already fails if a column is missing. The count then shows that old
  // messages hold 0 and NULL in the added columns.
  auto failed = db->prepare("SELECT count(*) FROM messages WHERE failed = 0 AND exit_code IS NULL");
  ASSERT_TRUE(failed.ok());
  ASSERT_EQ(failed->step(), tk::sqlite::Step::row);
  EXPECT_GT(failed->column_int64(0), 0);
}

}  // namespace

namespace {

TEST_F(ArchiveSessions, SourcesCachedBeforeCopiesWereKeptAreKeptInTheBackground) {
  std::string path;
  {
    tk::testing::ScopedEnv off("THREADKEEP_KEEP_COPIES", "0");
    path = home.write(".claude/projects/-home-u-p/older.jsonl", kLog);
    scan();
  }
  // Without this check the test could pass on a copy made by the scan and prove nothing about the
  // background work.
  ASSERT_FALSE(tk::archive::entry_of(path));
  tk::scan::start_kept_backfill();
  // The file may go only after the backfill has finished, as the copy is read from it.
  tk::scan::wait_for_kept_backfill();
  fs::remove(path);
  EXPECT_EQ(tk::read_log_file_blocking(path).value(), kLog);
  scan();
  ASSERT_EQ(sessions().size(), 1u);
  EXPECT_TRUE(sessions()[0].removed_at_ms);
}

}  // namespace
