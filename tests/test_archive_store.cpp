// The kept copies' store on its own: what is kept reads back byte for byte,
// the same bytes are stored once, an append stores only what was appended,
// a rewrite replaces the copy only once the new one is whole, and a kill at
// any moment leaves every entry complete or absent.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "archive/blob_store.hpp"
#include "archive/kept_copies.hpp"
#include "test_cache_support.hpp"

namespace fs = std::filesystem;
using tk::testing::TempDir;

namespace {

// Text that compresses as logs do: JSON lines with varied words and numbers.
std::string log_lines(int first, int count) {
  std::string out;
  std::mt19937 random(static_cast<unsigned>(first));
  const char* words[] = {"read", "the", "file", "and", "fix", "tests", "compile", "error", "in", "module"};
  for (int i = first; i < first + count; ++i) {
    out += R"({"type":"message","index":)" + std::to_string(i) + R"(,"text":")";
    for (int w = 0; w < 12; ++w) out += std::string(words[random() % 10]) + " ";
    out += std::to_string(random()) + "\"}\n";
  }
  return out;
}

class ArchiveStore : public ::testing::Test {
 protected:
  void SetUp() override { use_data("data"); }

  void use_data(const std::string& name) {
    data_ = temp_.path() / name;
    ::setenv("XDG_DATA_HOME", data_.c_str(), 1);
    ::unsetenv("THREADKEEP_KEEP_COPIES");
  }
  fs::path kept_dir() const { return data_ / tk::config::kApplicationId / "kept"; }

  std::vector<fs::path> files_named(const std::string& part) const {
    std::vector<fs::path> out;
    std::error_code error;
    for (fs::recursive_directory_iterator it(kept_dir(), error), end; !error && it != end; it.increment(error)) {
      if (it->is_regular_file() && it->path().filename().string().find(part) != std::string::npos) {
        out.push_back(it->path());
      }
    }
    return out;
  }

  static std::uint64_t blob_bytes(const tk::archive::KeptEntry& entry) {
    const tk::archive::BlobStore blobs(tk::archive::folder() + "/blobs");
    std::uint64_t bytes = 0;
    for (const std::string& chunk : entry.chunks) bytes += blobs.stored_size(chunk);
    return bytes;
  }

  TempDir temp_;
  fs::path data_;
};

TEST_F(ArchiveStore, KeptTextsReadBackAndEqualBytesAreStoredOnce) {
  const std::string text = log_lines(0, 200);
  ASSERT_TRUE(tk::archive::keep("/h/.codex/sessions/a.jsonl", "codex", "f:1:2", text));
  ASSERT_TRUE(tk::archive::keep("/h/.codex/sessions/b.jsonl", "codex", "f:1:2", text));
  EXPECT_EQ(tk::archive::kept_text("/h/.codex/sessions/a.jsonl"), text);
  EXPECT_EQ(tk::archive::kept_text("/h/.codex/sessions/b.jsonl"), text);
  EXPECT_EQ(tk::archive::kept_text("/h/.codex/sessions/never.jsonl"), std::nullopt);
  EXPECT_EQ(files_named(".zst").size(), 1u);
  const auto status = tk::archive::status();
  EXPECT_EQ(status.copies, 2u);
  EXPECT_LT(status.bytes, text.size() / 3) << "log text compresses";
}

TEST_F(ArchiveStore, AnAppendStoresOnlyWhatWasAppendedAndARewriteReplacesTheCopy) {
  const std::string path = "/h/.claude/projects/p/s.jsonl";
  const std::string first = log_lines(0, 300);
  ASSERT_TRUE(tk::archive::keep(path, "claude-code", "1", first));
  const auto whole = *tk::archive::entry_of(path);
  const std::string appended = first + log_lines(300, 5);
  ASSERT_TRUE(tk::archive::keep(path, "claude-code", "2", appended));
  const auto chained = *tk::archive::entry_of(path);
  ASSERT_EQ(chained.chunks.size(), 2u);
  EXPECT_EQ(chained.chunks[0], whole.chunks[0]);
  EXPECT_LT(blob_bytes(chained) - blob_bytes(whole), blob_bytes(whole) / 10) << "only the five new lines were stored";
  EXPECT_EQ(tk::archive::kept_text(path), appended);

  // Rewritten (not an append): one blob of the new text; the old ones go.
  const std::string rewritten = log_lines(1000, 10);
  ASSERT_TRUE(tk::archive::keep(path, "claude-code", "3", rewritten));
  EXPECT_EQ(tk::archive::entry_of(path)->chunks.size(), 1u);
  EXPECT_EQ(tk::archive::kept_text(path), rewritten);
  EXPECT_EQ(files_named(".zst").size(), 1u);

  // Unchanged: nothing is written, not even the manifest.
  const auto manifest = kept_dir() / "manifest.jsonl";
  const auto size_before = fs::file_size(manifest);
  ASSERT_TRUE(tk::archive::keep(path, "claude-code", "3", rewritten));
  EXPECT_EQ(fs::file_size(manifest), size_before);
}

TEST_F(ArchiveStore, ManyAppendsGrowTheStoreByAboutTheirCompressedSize) {
  const std::string path = "/h/.codex/sessions/live.jsonl";
  std::string text = log_lines(0, 100);
  ASSERT_TRUE(tk::archive::keep(path, "codex", "0", text));
  for (int i = 0; i < 1000; ++i) {
    text += log_lines(100 + i, 1);
    ASSERT_TRUE(tk::archive::keep(path, "codex", std::to_string(i + 1), text));
  }
  EXPECT_EQ(tk::archive::kept_text(path), text);
  // Past the chain's bound the text is kept whole again: the store holds at
  // most one whole copy and the chain since, never every text kept.
  const auto status = tk::archive::status();
  EXPECT_LT(status.bytes, text.size() / 4) << status.bytes;
  EXPECT_LE(tk::archive::entry_of(path)->chunks.size(), 64u);
  // The manifest is written anew as it grows: not a line of the whole chain
  // for every append.
  EXPECT_LT(fs::file_size(kept_dir() / "manifest.jsonl"), 3u * 256 * 1024);
  use_data("elsewhere");
  (void)tk::archive::status();
  use_data("data");
  EXPECT_EQ(tk::archive::kept_text(path), text) << "the rewritten manifest reads back";
}

TEST_F(ArchiveStore, FolderAndFilesAreTheOwnersOnly) {
  ASSERT_TRUE(tk::archive::keep("/h/.codex/sessions/a.jsonl", "codex", "1", log_lines(0, 3)));
  const auto mode = [](const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  };
  EXPECT_EQ(mode(kept_dir()), 0700u);
  std::error_code error;
  for (fs::recursive_directory_iterator it(kept_dir(), error), end; !error && it != end; it.increment(error)) {
    EXPECT_EQ(mode(it->path()), it->is_directory() ? 0700u : 0600u) << it->path();
  }
}

TEST_F(ArchiveStore, TurnedOffKeepsNothingNewAndRemembersIt) {
  ASSERT_TRUE(tk::archive::keep("/h/.codex/sessions/a.jsonl", "codex", "1", log_lines(0, 3)));
  ASSERT_TRUE(tk::archive::set_enabled(false));
  ASSERT_TRUE(tk::archive::keep("/h/.codex/sessions/b.jsonl", "codex", "1", log_lines(5, 3)));
  EXPECT_FALSE(tk::archive::entry_of("/h/.codex/sessions/b.jsonl"));
  EXPECT_TRUE(tk::archive::kept_text("/h/.codex/sessions/a.jsonl")) << "what was kept stays";
  EXPECT_FALSE(tk::archive::status().enabled);

  // The same data folder opened by a later process: still off.
  use_data("other");
  ASSERT_TRUE(tk::archive::keep("/h/x.jsonl", "codex", "1", "x"));
  use_data("data");
  EXPECT_FALSE(tk::archive::enabled());
}

TEST_F(ArchiveStore, TheCheckOnOpenDropsEntriesWithoutTheirBlobsAndLeftovers) {
  const std::string text = log_lines(0, 20);
  ASSERT_TRUE(tk::archive::keep("/h/a.jsonl", "codex", "1", text));
  ASSERT_TRUE(tk::archive::keep("/h/b.jsonl", "codex", "1", log_lines(50, 20)));
  const std::string lost_blob = tk::archive::entry_of("/h/b.jsonl")->chunks[0];
  const fs::path blobs = kept_dir() / "blobs";
  fs::remove(blobs / lost_blob.substr(0, 2) / (lost_blob + ".zst"));
  // A temporary file of a write a kill stopped, a blob no entry names, and a
  // manifest line cut short.
  std::ofstream(blobs / "ab" / "half.zst.part123-0") << "x";
  fs::create_directories(blobs / "cd");
  std::ofstream(blobs / "cd" / (std::string(64, 'c') + ".zst")) << "orphan";
  std::ofstream(kept_dir() / "manifest.jsonl", std::ios::app) << R"({"path":"/h/c.jsonl","agent":"co)";

  use_data("elsewhere");  // the next open of "data" is a fresh start
  (void)tk::archive::status();
  use_data("data");
  EXPECT_EQ(tk::archive::kept_text("/h/a.jsonl"), text);
  EXPECT_FALSE(tk::archive::entry_of("/h/b.jsonl"));
  EXPECT_FALSE(tk::archive::entry_of("/h/c.jsonl"));
  EXPECT_TRUE(files_named(".part").empty());
  EXPECT_FALSE(fs::exists(blobs / "cd" / (std::string(64, 'c') + ".zst")));
}

TEST_F(ArchiveStore, ADamagedBlobIsNeverServed) {
  ASSERT_TRUE(tk::archive::keep("/h/a.jsonl", "codex", "1", log_lines(0, 50)));
  const std::string blob = tk::archive::entry_of("/h/a.jsonl")->chunks[0];
  const fs::path file = kept_dir() / "blobs" / blob.substr(0, 2) / (blob + ".zst");
  std::fstream damaged(file, std::ios::in | std::ios::out | std::ios::binary);
  damaged.seekp(static_cast<std::streamoff>(fs::file_size(file) / 2));
  damaged.put('\x7f');
  damaged.close();
  EXPECT_EQ(tk::archive::kept_text("/h/a.jsonl"), std::nullopt);
}

// A child keeps a growing log, appends and rewrites, and is killed at a
// random moment; the next open serves for each path one of the texts that
// was kept whole, or nothing, and leaves no temporary file behind.
TEST_F(ArchiveStore, AKillAtAnyMomentLeavesEachCopyWholeOrAbsent) {
  std::vector<std::string> texts;
  std::string text;
  for (int i = 0; i < 40; ++i) {
    text = (i % 10 == 9) ? log_lines(5000 + i, 400) : text + log_lines(i * 400, 400);
    texts.push_back(text);
  }
  std::mt19937 random(7);
  for (int round = 0; round < 12; ++round) {
    use_data("kill-" + std::to_string(round));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (std::size_t i = 0; i < texts.size(); ++i) {
        (void)tk::archive::keep("/h/live.jsonl", "codex", std::to_string(i), texts[i]);
        (void)tk::archive::keep("/h/other-" + std::to_string(i % 3) + ".jsonl", "codex", "1", texts[i]);
      }
      ::_exit(0);
    }
    ::usleep(static_cast<useconds_t>(random() % 60000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);

    for (const std::string path : {"/h/live.jsonl", "/h/other-0.jsonl", "/h/other-1.jsonl", "/h/other-2.jsonl"}) {
      const auto entry = tk::archive::entry_of(path);
      if (!entry) continue;
      const auto kept = tk::archive::kept_text(path);
      ASSERT_TRUE(kept) << "round " << round << ": " << path << " listed but not readable";
      EXPECT_NE(std::find(texts.begin(), texts.end(), *kept), texts.end()) << "round " << round << ": " << path;
    }
    EXPECT_TRUE(files_named(".part").empty()) << "round " << round;
  }
}

}  // namespace
