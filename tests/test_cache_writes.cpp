// cache_sessions and prune_cache: rows written, cuts and normalisation,
// moved sessions, all-or-nothing batches, concurrent calls, and a writer
// killed in the middle of a batch.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "cache/writer.hpp"
#include "test_cache_support.hpp"

namespace tk::testing {
namespace {

namespace fs = std::filesystem;

// Wall-clock milliseconds since the Unix epoch, the unit of the stored write times, so that a test
// can bracket a write between two readings.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Covers what cache_sessions_blocking and prune_cache_blocking leave in the messages,
// session_cache and source_state tables. Most checks read the tables directly, so they do not
// depend on the cache's own readers. Tests of failure compare a dump() taken before the call with
// one taken after it. The later tests run calls on several threads, hold the writer, or kill a
// child process in the middle of a batch.
class CacheWritesTest : public CacheTest {
 protected:
  // Rows of messages as "source|session|message_id|index|role|text".
  std::vector<std::string> message_rows() const {
    // Ordering by rowid gives the order of insertion. In SQL a NULL operand makes the whole
    // concatenation NULL, so a row with a missing column would show up as "NULL".
    return column(
        "SELECT source_key || '|' || session_id || '|' || message_id || '|' || message_index || '|' || role || '|' || "
        "text FROM messages ORDER BY rowid");
  }
};

TEST_F(CacheWritesTest, StoresStateSummaryTitleRowAndMessageRows) {
  CacheWrite w = write_of("src/a.jsonl", session("codex:a", "fixParserBug in 搜索"),
                          {message("u-0", 0, "user", "Why does parseHTML fail?"),
                           message("a-1", 1, "assistant", " \t\n "),  // blank: skipped
                           message("t-2", 2, "tool", "ok")});
  // The source is marked as not ok but still brings a session. Both are stored: the flag alone
  // does not drop a session.
  w.skipped_lines = 4;
  w.ok = false;
  const std::int64_t before = now_ms();
  // Three rows: the title, u-0 and t-2. The blank a-1 is not counted.
  EXPECT_EQ(expect_ok(cache_sessions_blocking({w})), 3);
  const std::int64_t after = now_ms();

  // The title is stored as a row of its own with an empty message id, index -1 and role "title".
  // Message t-2 keeps index 2, so skipping a blank message does not renumber the ones after it.
  // U+200B separators are added to these texts only.
  EXPECT_EQ(message_rows(), (std::vector<std::string>{
                                "src/a.jsonl|codex:a||-1|title|fix\u200bParser\u200bBug in 搜\u200b索",
                                "src/a.jsonl|codex:a|u-0|0|user|Why does parse\u200bHTML fail?",
                                "src/a.jsonl|codex:a|t-2|2|tool|ok",
                            }));
  // The summary keeps the title exactly as given, without the separators that its copy in messages
  // received.
  EXPECT_EQ(column("SELECT source_key || '|' || session_id || '|' || agent || '|' || title || '|' || project || '|' || "
                   "cwd || '|' || started_at || '|' || updated_at || '|' || message_count || '|' || "
                   "user_message_count || '|' || code_block_count || '|' || file_path || '|' || source_stamp || '|' || "
                   "parser_version FROM session_cache"),
            std::vector<std::string>{"src/a.jsonl|codex:a|codex|fixParserBug in 搜索|proj|/work/proj|"
                                     "2024-05-01T09:00:00.000Z|2024-05-01T10:00:00.000Z|2|1|3|/logs/codex:a.jsonl|"
                                     "f:1714557600000:42|2"});
  EXPECT_EQ(column("SELECT source_key || '|' || source_stamp || '|' || parser_version || '|' || ok || '|' || "
                   "skipped_lines FROM source_state"),
            std::vector<std::string>{"src/a.jsonl|f:1714557600000:42|2|0|4"});

  // One write time, in milliseconds as digits, for both bookkeeping columns.
  const auto written = column("SELECT updated_at FROM source_state");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(column("SELECT indexed_at FROM session_cache"), written);
  // Checked before std::stoll, which would accept leading digits and ignore whatever follows them.
  EXPECT_EQ(written[0].find_first_not_of("0123456789"), std::string::npos);
  EXPECT_GE(std::stoll(written[0]), before);
  EXPECT_LE(std::stoll(written[0]), after);
}

TEST_F(CacheWritesTest, KeepsWhetherEachToolCallFailedAndItsExitCode) {
  // The message() builder fills four fields only, so the outcome of a tool call is set by hand.
  CachedMessage exited = message("t-1", 1, "tool", "Exit code 2");
  exited.failed = true;
  exited.exit_code = 2;
  CachedMessage refused = message("t-2", 2, "tool", "Permission denied");
  // A call can fail without an exit code; the column then has to be NULL rather than 0.
  refused.failed = true;
  ASSERT_EQ(expect_ok(cache_sessions_blocking(
                {write_of("a", session("s1", "t"), {message("u-0", 0, "user", "run it"), exited, refused})})),
            4);
  // The index condition leaves out the title row at -1. Without coalesce, a NULL exit code would
  // turn the whole joined string into NULL.
  EXPECT_EQ(column("SELECT message_index || '|' || failed || '|' || coalesce(exit_code, '-') FROM messages "
                   "WHERE message_index >= 0 ORDER BY rowid"),
            (std::vector<std::string>{"0|0|-", "1|1|2", "2|1|-"}));
}

TEST_F(CacheWritesTest, EmptyBatchCommitsNothingAndCountsZero) {
  // The cache is filled first, so that an empty batch which cleared or touched rows would show in
  // the dump.
  ASSERT_EQ(expect_ok(cache_sessions_blocking({write_of("a", session("s1", "t"))})), 1);
  const std::string before = dump();
  EXPECT_EQ(expect_ok(cache_sessions_blocking({})), 0);
  EXPECT_EQ(dump(), before);
}

TEST_F(CacheWritesTest, BlankTitleAndBlankMessagesKeepOnlyTheSummary) {
  // U+3000 and U+00A0 count as white space too, so the title and both messages are blank. The
  // result is 0 although a summary row is written, because it counts rows in messages only.
  EXPECT_EQ(expect_ok(cache_sessions_blocking({write_of(
                "a", session("s1", " \u3000 "), {message("m0", 0, "user", ""), message("m1", 1, "user", "\u00a0\n")})})),
            0);
  EXPECT_EQ(count("session_cache"), 1);
  EXPECT_EQ(count("messages"), 0);
}

TEST_F(CacheWritesTest, CutsTitlesAndMessagesByCharactersBeforeNormalising) {
  std::string long_cjk;
  for (int i = 0; i < 300; ++i) long_cjk += "搜";
  // 15990 characters plus the 10 of " tailword " make exactly 16000, so the cut falls just before
  // the first y.
  const std::string long_text = std::string(15990, 'x') + " tailword " + std::string(4000, 'y');
  ASSERT_EQ(expect_ok(cache_sessions_blocking(
                {write_of("a", session("s1", long_cjk), {message("m0", 0, "user", long_text)})})),
            2);
  const auto texts = column("SELECT text FROM messages ORDER BY rowid");
  ASSERT_EQ(texts.size(), 2u);
  std::string expected_title;
  // The title is cut to 240 ideographs first, and then gets 239 separators, 479 characters in all.
  // Normalising first would spend half of the limit on separators and keep only 120 ideographs.
  // Each ideograph takes three bytes, so a cut by bytes would keep just 80.
  for (int i = 0; i < 240; ++i) expected_title += i == 0 ? "搜" : "\u200b搜";
  EXPECT_EQ(texts[0], expected_title);
  EXPECT_EQ(texts[1], long_text.substr(0, 16000));
  EXPECT_EQ(column("SELECT title FROM session_cache"), std::vector<std::string>{long_cjk});  // the summary keeps it whole
}

TEST_F(CacheWritesTest, SessionMovedToAnotherSourceKeepsOnlyTheNewestCopy) {
  ASSERT_EQ(expect_ok(cache_sessions_blocking({write_of("A", session("s1", "one"), {message("m0", 0, "user", "from A")})})),
            2);
  // The batch does not mention source A, yet A's copy has to go: a session id may be cached under
  // one source at a time.
  ASSERT_EQ(expect_ok(cache_sessions_blocking({write_of("B", session("s1", "one"), {message("m0", 0, "user", "from B")})})),
            2);
  EXPECT_EQ(column("SELECT source_key FROM session_cache"), std::vector<std::string>{"B"});
  EXPECT_EQ(column("SELECT DISTINCT source_key FROM messages"), std::vector<std::string>{"B"});
  // Source A itself was still read, so its state row stays even though it no longer has a session.
  EXPECT_EQ(column("SELECT source_key FROM source_state ORDER BY source_key"), (std::vector<std::string>{"A", "B"}));
}

TEST_F(CacheWritesTest, SameSourceTwiceInOneBatchLeavesTheSecondWrite) {
  // The result is 4 although only two rows remain: it adds up what each write inserted, including
  // rows that a later write in the same batch replaces.
  ASSERT_EQ(expect_ok(cache_sessions_blocking(
                {write_of("A", session("s1", "first"), {message("m0", 0, "user", "old text")}),
                 write_of("A", session("s2", "second"), {message("m0", 0, "user", "new text")})})),
            4);
  EXPECT_EQ(column("SELECT session_id || ':' || title FROM session_cache"), std::vector<std::string>{"s2:second"});
  EXPECT_EQ(message_rows(), (std::vector<std::string>{"A|s2||-1|title|second", "A|s2|m0|0|user|new text"}));
}

TEST_F(CacheWritesTest, WriteWithoutSessionRemovesTheCachedSessionAndRecordsTheState) {
  ASSERT_EQ(expect_ok(cache_sessions_blocking({write_of("A", session("s1", "t"), {message("m0", 0, "user", "x")})})), 2);
  // Messages given without a session have nothing to belong to and are not stored. The write still
  // replaces the state of the source, here with stamp f:2:2 and ok = 0.
  CacheWrite failed = write_of("A", std::nullopt, {message("m0", 0, "user", "not stored")});
  failed.ok = false;
  failed.source_stamp = "f:2:2";
  EXPECT_EQ(expect_ok(cache_sessions_blocking({failed})), 0);
  EXPECT_EQ(count("session_cache"), 0);
  EXPECT_EQ(count("messages"), 0);
  EXPECT_EQ(column("SELECT source_stamp || ':' || ok FROM source_state"), std::vector<std::string>{"f:2:2:0"});
}

TEST_F(CacheWritesTest, QueryLikeTextsAreStoredAsTheyAre) {
  // The text has no lower-case letter directly before a capital and no CJK characters, so
  // normalising adds no separator and the stored text must equal the input byte for byte. The
  // U+200B characters already in it stay.
  const std::string hostile = "'); DROP TABLE messages; -- <script>\"x\"</script> NEAR( \x01 \u200b\u200b";
  ASSERT_EQ(expect_ok(cache_sessions_blocking({write_of("k'; --", session("s\"1", hostile), {message("m'", 0, "user", hostile)})})),
            2);
  EXPECT_EQ(column("SELECT text FROM messages WHERE role = 'user'"), std::vector<std::string>{hostile});
  EXPECT_EQ(column("SELECT source_key FROM session_cache"), std::vector<std::string>{"k'; --"});
}

TEST_F(CacheWritesTest, FailingFifthWriteLeavesTheDatabaseExactlyAsBefore) {
  ASSERT_EQ(expect_ok(cache_sessions_blocking({write_of("k1", session("s-old", "kept"), {message("m0", 0, "user", "x")})})),
            2);
  // A trigger is stored in the database file, so one created over this connection also fires for
  // the cache's own. It stops the batch at k5, when k1 to k4 have already been written.
  ASSERT_TRUE(raw().exec("CREATE TRIGGER refuse_fifth BEFORE INSERT ON source_state WHEN new.source_key = 'k5' "
                         "BEGIN SELECT RAISE(ABORT, 'fifth write refused'); END;")
                  .ok());
  const std::string before = dump();

  std::vector<CacheWrite> batch;
  for (int i = 1; i <= 6; ++i) {
    // Source k1 is cached already with s-old. The batch replaces that session before it fails, so
    // undoing the batch must bring old rows back as well as remove new ones.
    batch.push_back(write_of("k" + std::to_string(i), session("s" + std::to_string(i), "title"),
                             {message("m0", 0, "user", "batch text " + std::to_string(i))}));
  }
  auto result = cache_sessions_blocking(batch);
  ASSERT_FALSE(result.ok());
  // The trigger's message arrives unchanged as the error of the call.
  EXPECT_EQ(result.error(), "fifth write refused");
  EXPECT_EQ(dump(), before);
}

TEST_F(CacheWritesTest, PruneRemovesEveryRowOfVanishedSources) {
  ASSERT_EQ(expect_ok(cache_sessions_blocking({write_of("A", session("s1", "a"), {message("m0", 0, "user", "x")}),
                                               write_of("B", session("s2", "b"), {message("m0", 0, "user", "y")}),
                                               write_of("C")})),
            4);
  // The argument lists the sources to keep, and repeated or unknown keys in it do no harm. Both A
  // and C are removed, but the result is 1 because it counts sessions and C had none.
  EXPECT_EQ(expect_ok(prune_cache_blocking({"B", "B", "never-cached"})), 1);
  EXPECT_EQ(column("SELECT source_key FROM session_cache"), std::vector<std::string>{"B"});
  EXPECT_EQ(column("SELECT DISTINCT source_key FROM messages"), std::vector<std::string>{"B"});
  EXPECT_EQ(column("SELECT source_key FROM source_state"), std::vector<std::string>{"B"});

  // Keys the cache does not know remove nothing.
  EXPECT_EQ(expect_ok(prune_cache_blocking({"B", "x"})), 0);
  EXPECT_EQ(count("messages"), 2);

  // An empty list keeps nothing, so it clears the whole cache.
  EXPECT_EQ(expect_ok(prune_cache_blocking({})), 1);
  for (const char* table : {"messages", "session_cache", "source_state"}) EXPECT_EQ(count(table), 0) << table;
}

TEST_F(CacheWritesTest, FailingPruneLeavesEverything) {
  ASSERT_EQ(expect_ok(cache_sessions_blocking({write_of("A", session("s1", "a"))})), 1);
  // Refuses deletes from source_state only. Rows that the same call deletes from the other tables
  // must come back when it fails.
  ASSERT_TRUE(raw().exec("CREATE TRIGGER refuse_prune BEFORE DELETE ON source_state "
                         "BEGIN SELECT RAISE(ABORT, 'prune refused'); END;")
                  .ok());
  const std::string before = dump();
  auto result = prune_cache_blocking({});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "prune refused");
  EXPECT_EQ(dump(), before);
}

// Builds one write for each session, with the tag as a word in every message. The titles are blank
// and add no rows, so a batch stores exactly sessions * messages_each rows: 3 sessions of 2
// messages give 6. Different tags give different source keys and session ids, so batches do not
// replace each other's rows.
std::vector<CacheWrite> tagged_batch(const std::string& tag, int sessions, int messages_each) {
  std::vector<CacheWrite> batch;
  for (int s = 0; s < sessions; ++s) {
    std::vector<CachedMessage> messages;
    for (int m = 0; m < messages_each; ++m) {
      messages.push_back(message("m" + std::to_string(m), m, m % 2 == 0 ? "user" : "assistant",
                                 tag + " message " + std::to_string(m) + " of session " + std::to_string(s)));
    }
    batch.push_back(write_of(tag + "/" + std::to_string(s), session(tag + ":" + std::to_string(s), ""), messages));
  }
  return batch;
}

TEST_F(CacheWritesTest, TwoBatchesAndASearchOnThreeThreadsAllCompleteAndNoReaderSeesHalfABatch) {
  { auto db = expect_ok(open_db()); }  // created once, before the race
  // 40 * 10 = 400 rows stay below the limit of 500 passed to the searches, so a full batch is
  // never cut short and mistaken for a partial one.
  constexpr int kSessions = 40;
  constexpr int kMessages = 10;  // 400 rows per batch, all holding the batch's tag
  const auto first = tagged_batch("alphatag", kSessions, kMessages);
  const auto second = tagged_batch("bravotag", kSessions, kMessages);

  std::atomic<int> writers_done{0};
  // The results start as failures, so a call that never ran cannot pass. Each one is written by a
  // single thread and read after the joins, and needs no lock.
  Result<std::int64_t> first_result = fail("not run");
  Result<std::int64_t> second_result = fail("not run");
  std::vector<std::string> reader_problems;
  int reads = 0;

  std::thread reader([&] {
    // Runs until both writers are done, and at least once after that.
    for (bool last = false; !last;) {
      // Read before the searches, not after them. The last pass then starts when both writers are
      // done, so it looks at the finished state at least once.
      last = writers_done.load() == 2;
      for (const char* tag : {"alphatag", "bravotag"}) {
        auto hits = search_messages_blocking(tag, 500);
        if (!hits.ok()) {
          reader_problems.push_back(hits.error());
          continue;
        }
        // A batch is committed as a whole, so a search may find none of its rows or all 400. Any
        // number between them means that a reader saw a batch in progress.
        if (hits->size() != 0 && hits->size() != kSessions * kMessages) {
          reader_problems.push_back(std::string(tag) + " partly visible: " + std::to_string(hits->size()));
        }
      }
      ++reads;
    }
  });
  std::thread writer_a([&] {
    first_result = cache_sessions_blocking(first);
    ++writers_done;
  });
  std::thread writer_b([&] {
    second_result = cache_sessions_blocking(second);
    ++writers_done;
  });
  // The reader stops only after both writers have raised the counter. The results and
  // reader_problems are not read before all three threads have been joined.
  writer_a.join();
  writer_b.join();
  reader.join();

  ASSERT_TRUE(first_result.ok()) << first_result.error();
  ASSERT_TRUE(second_result.ok()) << second_result.error();
  EXPECT_EQ(*first_result, kSessions * kMessages);
  EXPECT_EQ(*second_result, kSessions * kMessages);
  for (const std::string& problem : reader_problems) ADD_FAILURE() << problem;
  EXPECT_GE(reads, 1);
  EXPECT_EQ(expect_ok(search_messages_blocking("alphatag", 500)).size(), 400u);
  EXPECT_EQ(expect_ok(search_messages_blocking("bravotag", 500)).size(), 400u);
}

TEST_F(CacheWritesTest, FirstCallsOnANewCacheAtTheSameTimeAllKeepTheirWrites) {
  // Every call finds no cache yet; only one may build it, and no later
  // rebuild may drop what another call has already committed.
  for (int round = 0; round < 5; ++round) {
    // Takes the cache away so that every round starts with the race to create it. The threads of
    // the round before have all been joined by then.
    std::filesystem::remove_all(data_dir());
    constexpr int kCalls = 4;
    // Sized before the threads start and not resized later, so each thread can assign its own
    // element without a lock.
    std::vector<Result<std::int64_t>> results(kCalls, fail("not run"));
    std::vector<std::thread> threads;
    for (int i = 0; i < kCalls; ++i) {
      // i is captured by value because the loop changes it while the threads run.
      threads.emplace_back([&, i] {
        results[i] = cache_sessions_blocking(
            {write_of("k" + std::to_string(i), session("s" + std::to_string(i), "t"), {message("m", 0, "user", "x")})});
      });
    }
    // All threads are joined before the first ASSERT. An early return with a thread still joinable
    // would end the process.
    for (auto& t : threads) t.join();
    for (const auto& r : results) ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(count("session_cache"), kCalls) << "round " << round;
    // Each call stores a title row and one message, so four calls leave 8 rows. A lower count
    // means that a rebuild dropped a committed write.
    EXPECT_EQ(count("messages"), 2 * kCalls) << "round " << round;
  }
}

TEST_F(CacheWritesTest, PruneAndBatchAtTheSameTimeBothComplete) {
  ASSERT_EQ(expect_ok(cache_sessions_blocking(tagged_batch("old", 30, 5))), 150);
  for (int round = 0; round < 5; ++round) {
    Result<std::int64_t> pruned = fail("not run");
    Result<std::int64_t> written = fail("not run");
    const auto batch = tagged_batch("new" + std::to_string(round), 30, 5);
    // The prune may run before or after the batch, so it may or may not clear the batch's rows.
    // Only the success of both calls is checked, not what remains.
    std::thread pruner([&] { pruned = prune_cache_blocking({}); });
    std::thread writer([&] { written = cache_sessions_blocking(batch); });
    pruner.join();
    writer.join();
    ASSERT_TRUE(pruned.ok()) << pruned.error();
    ASSERT_TRUE(written.ok()) << written.error();
  }
}

TEST_F(CacheWritesTest, PruneWaitsForTheProcesssWriterLikeEveryWrite) {
  // While one call holds the process's writer, a prune may change nothing:
  // it takes the same writer, so no other write lands inside that hold.
  ASSERT_EQ(expect_ok(cache_sessions_blocking(tagged_batch("old", 3, 2))), 6);
  // Declared outside the callback on purpose. The destructor of a future from std::async waits for
  // its task, and inside the callback that task would itself be waiting for the writer held there.
  std::future<Result<std::int64_t>> pruned;
  const auto held = with_cache_writer([&](WriterSession&) -> Result<std::int64_t> {
    pruned = std::async(std::launch::async, [] { return prune_cache_blocking({}); });
    // Long enough for a prune that skipped the writer to have run.
    EXPECT_EQ(pruned.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    // Read over a separate connection during the hold: the three sessions must still be there.
    return count("session_cache");
  });
  EXPECT_EQ(expect_ok(held), 3);
  // get() returns once the prune has had its turn after the hold. It then removes the three
  // sessions that the callback still saw.
  EXPECT_EQ(expect_ok(pruned.get()), 3);
  EXPECT_EQ(count("session_cache"), 0);
}

TEST_F(CacheWritesTest, WriterKilledMidBatchLeavesTheLastCommittedState) {
  ASSERT_EQ(expect_ok(cache_sessions_blocking(tagged_batch("committed", 5, 4))), 20);
  const std::string committed = dump();
  // SQLite keeps the write-ahead log next to the database under this name.
  const fs::path wal = db_path().string() + "-wal";
  // A log that does not exist yet counts as size 0.
  const auto wal_size = [&] {
    std::error_code ignored;
    const auto size = fs::file_size(wal, ignored);
    return ignored ? 0 : size;
  };
  // The log may already hold the committed batch, so growth is measured from this size.
  const auto committed_wal = wal_size();

  // The child sends one byte through this pipe when its batch call returns, which tells the parent
  // whether the call finished before the kill.
  int done_pipe[2];
  ASSERT_EQ(::pipe(done_pipe), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must leave through _exit. Returning would run the rest of the tests in a second
  // process and delete the temporary directory that the parent still uses.
  if (child == 0) {
    ::close(done_pipe[0]);
    // Large enough that the uncommitted pages spill into the log long before
    // the commit.
    auto result = cache_sessions_blocking(tagged_batch("uncommitted", 3000, 40));
    const char done = result.ok() ? 'y' : 'n';
    (void)!::write(done_pipe[1], &done, 1);
    ::_exit(0);
  }
  ::close(done_pipe[1]);

  // Kill once the batch has written well into the log (or give up waiting
  // if it somehow finished).
  bool finished_first = false;
  for (;;) {
    // More than 8 MiB of growth shows that pages of the unfinished batch have reached the log.
    if (wal_size() > committed_wal + 8 * 1024 * 1024) break;
    int status = 0;
    // WNOHANG returns 0 while the child is still running. Once its id comes back it has been
    // reaped and must be neither killed nor waited for again.
    if (::waitpid(child, &status, WNOHANG) == child) {
      finished_first = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!finished_first) {
    ::kill(child, SIGKILL);
    int status = 0;
    // Waiting for the child makes sure that it is gone and its file locks are released before the
    // database is opened below.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
  }
  char done = 0;
  // The parent has closed its own write end, so the read gets end of file when the child died
  // without reporting, instead of blocking.
  const bool child_reported = ::read(done_pipe[0], &done, 1) == 1;
  ::close(done_pipe[0]);
  // A finished batch leaves no interrupted state to check, so the test is skipped rather than
  // failed.
  if (finished_first || child_reported) GTEST_SKIP() << "the batch committed before it could be killed";

  // The pages in the log have no commit record, so the next connection must ignore them and see
  // the old rows only.
  EXPECT_EQ(dump(), committed);
  EXPECT_TRUE(expect_ok(search_messages_blocking("uncommitted", 10)).empty());
  // 5 sessions of 4 messages. The killed batch would not match here anyway, since "uncommitted"
  // does not begin with the search word; the line above checks for it.
  EXPECT_EQ(expect_ok(search_messages_blocking("committed", 500)).size(), 20u);
  // The killed process must not leave a lock behind that blocks later writes.
  EXPECT_EQ(expect_ok(cache_sessions_blocking(tagged_batch("after", 2, 2))), 4);
  // 5 sessions from before the kill and 2 written after it.
  EXPECT_EQ(expect_ok(load_cache_snapshot_blocking()).summaries.size(), 7u);
  EXPECT_EQ(column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

}  // namespace
}  // namespace tk::testing
