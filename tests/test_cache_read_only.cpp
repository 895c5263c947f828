// A data folder this process cannot write (a read-only mount, as root sees
// one: chmod stops nothing for root) still lets the cache be browsed and
// searched, and every write says which folder is not writable.

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cache/search/read_pool.hpp"
#include "scan/index_sources.hpp"
#include "support/home_fixture.hpp"
#include "test_cache_support.hpp"

namespace {

using tk::testing::message;
using tk::testing::session;
using tk::testing::write_of;

// Mounts made here stay in a mount namespace of this process's own.
std::string enter_private_mounts() {
  // A static initializer runs once, so the process moves into its own mount namespace a single
  // time and later calls return the same answer. An empty string means it worked.
  static const std::string refusal = [] {
    // Needs the right to administer mounts and is refused without it. It acts on the calling
    // thread, and threads started later inherit the new namespace.
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    // A new namespace starts with copies of the old mounts, which may still be shared with it.
    // Unless they are made private all the way down, a mount made here could show up outside.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("making mounts private: ") + std::strerror(errno);
    }
    return std::string();
  }();
  return refusal;
}

// `from` seen read-only at `to` while this lives.
class ReadOnlyView {
 public:
  ReadOnlyView(const std::filesystem::path& from, std::filesystem::path to) : to_(std::move(to)) {
    std::filesystem::create_directories(to_);
    // Linux takes two steps for this: the call that makes a bind mount ignores the read-only flag,
    // so a remount has to add it.
    if (::mount(from.c_str(), to_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      refusal_ = std::string("bind mount: ") + std::strerror(errno);
      return;
    }
    // Set before the remount, so that the destructor also takes down a mount which could not be
    // made read-only.
    mounted_ = true;
    if (::mount(nullptr, to_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      refusal_ = std::string("read-only remount: ") + std::strerror(errno);
    }
  }
  // A copy would unmount the same path a second time.
  ReadOnlyView(const ReadOnlyView&) = delete;
  ReadOnlyView& operator=(const ReadOnlyView&) = delete;
  ~ReadOnlyView() {
    // Detaching works even while files below the mount are open, where a plain unmount would fail
    // as busy.
    if (mounted_) ::umount2(to_.c_str(), MNT_DETACH);
  }
  [[nodiscard]] const std::string& refusal() const { return refusal_; }

 private:
  std::filesystem::path to_;
  bool mounted_ = false;
  std::string refusal_;
};

// Finds the fixture from the place of this source file, two levels up, and reads it as bytes so
// that nothing in the log is changed.
std::string claude_fixture() {
  const auto path = std::filesystem::path(__FILE__).parent_path().parent_path() /
                    "ui/parsers/fixtures/claude-code/session.jsonl";
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class CacheReadOnlyFolder : public tk::testing::CacheTest {
 protected:
  // A skip raised in SetUp keeps the test body from running, so a machine that forbids mounts
  // reports a skip and no failure.
  void SetUp() override {
    CacheTest::SetUp();
    if (const std::string refusal = enter_private_mounts(); !refusal.empty()) {
      GTEST_SKIP() << "a read-only mount cannot be made here (" << refusal << ")";
    }
  }
};

TEST_F(CacheReadOnlyFolder, BrowsingAndSearchWorkAndEveryWriteNamesTheFolder) {
  tk::testing::expect_ok(tk::cache_sessions_blocking(
      {write_of("/logs/s1.jsonl", session("s1", "Marsupial notes"), {message("m1", 0, "user", "where the quokka sleeps")})}));
  // Connections kept from the write above were opened through the writable path. Closing them
  // makes the searches below open the cache through the view.
  tk::close_idle_read_connections();

  // Declared before data_home, so it is destroyed after it: the variable stops pointing at the
  // view before the view is unmounted.
  const ReadOnlyView view(temp_.path() / "data", temp_.path() / "view");
  if (!view.refusal().empty()) GTEST_SKIP() << "a read-only mount cannot be made here (" << view.refusal() << ")";
  const tk::testing::ScopedEnv data_home("XDG_DATA_HOME", (temp_.path() / "view").string());
  const std::string folder = (temp_.path() / "view" / tk::config::kApplicationId).string();
  const std::string refusal = "the data folder " + folder + " is not writable";

  const auto snapshot = tk::load_cache_snapshot_blocking();
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  ASSERT_EQ(snapshot->summaries.size(), 1U);
  EXPECT_EQ(snapshot->summaries[0].title, "Marsupial notes");
  EXPECT_EQ(snapshot->sources.size(), 1U);

  const auto hits = tk::search_messages_blocking("quokka", 10);
  ASSERT_TRUE(hits.ok()) << hits.error();
  ASSERT_EQ(hits->size(), 1U);
  EXPECT_EQ((*hits)[0].session_id, "s1");

  // Holding each write as a function lets one loop demand the same words from all three.
  const std::pair<const char*, std::function<tk::Result<std::int64_t>()>> writes[] = {
      {"cache_sessions", [] { return tk::cache_sessions_blocking({write_of("/logs/s2.jsonl", session("s2", "t"))}); }},
      {"prune", [] { return tk::prune_cache_blocking({}); }},
      {"index build", [] { return tk::build_search_index_blocking(); }},
  };
  for (const auto& [name, write] : writes) {
    const auto written = write();
    ASSERT_FALSE(written.ok()) << name;
    EXPECT_EQ(written.error(), refusal) << name;
  }

  // The scan's store refuses its sources with the same words.
  const std::filesystem::path log = temp_.path() / "home/.claude/projects/-p/s.jsonl";
  std::filesystem::create_directories(log.parent_path());
  // The stream is a temporary, so the log is flushed and closed at the end of this statement,
  // before it is indexed.
  std::ofstream(log, std::ios::binary) << claude_fixture();
  // The log itself lies outside the read-only view. The call as a whole succeeds, and the refusal
  // stands in the outcome of the one source.
  const auto answer = tk::scan::index_sources_blocking({{log.string(), "claude-code", "f:1:1"}}, false);
  ASSERT_TRUE(answer.ok()) << answer.error();
  const auto outcomes = nlohmann::json::parse(*answer);
  ASSERT_EQ(outcomes.size(), 1U);
  EXPECT_EQ(outcomes[0]["ok"], false);
  EXPECT_EQ(outcomes[0].value("error", ""), refusal);
  tk::close_idle_read_connections();  // before the view goes
}

}  // namespace
