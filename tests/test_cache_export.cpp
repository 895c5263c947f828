// write_export: refusals before the disk is touched, folder creation,
// overwrite, and the path answered.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_cache_support.hpp"

namespace tk::testing {
namespace {

namespace fs = std::filesystem;

// Binary mode hands back the exact bytes, so comparisons also catch a changed line ending. A file
// that cannot be opened reads as an empty string, so an empty result does not prove that the file
// exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Lists folders as well as files at every depth, as paths relative to root. Directory iteration
// has no defined order, so the sort is what lets callers compare against a fixed list. Links to
// folders are listed but not entered.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    entries.push_back(fs::relative(entry.path(), root).string());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

TEST(WriteExport, RefusesBadNamesAndBlankFoldersWithoutTouchingTheDisk) {
  TempDir temp;
  const std::string target = (temp.path() / "out").string();
  // The last name is built with an explicit length of 7, since a plain literal would end at the
  // NUL and test just "nul".
  const std::string bad_names[] = {"",     "a/b.md", "a\\b.md", "C:x.md", "..md",  "notes..md",
                                   "..",   "/abs",   "../up.md", "x/../y", std::string("nul\0.md", 7)};
  for (const std::string& name : bad_names) {
    auto result = write_export_blocking(target, name, "content");
    ASSERT_FALSE(result.ok()) << name;
    EXPECT_EQ(result.error(), "invalid filename") << name;
  }
  // The last entry is U+3000, the ideographic space, in UTF-8: blank covers more than ASCII
  // whitespace.
  for (const char* dir : {"", "   ", "\t\n", "\xE3\x80\x80"}) {
    auto result = write_export_blocking(dir, "index.md", "content");
    ASSERT_FALSE(result.ok()) << dir;
    EXPECT_EQ(result.error(), "invalid export folder");
  }
  // A blank folder is reported before a bad name.
  EXPECT_EQ(write_export_blocking("  ", "a/b", "x").error(), "invalid export folder");
  // Not even "out" may exist, which shows that the name is checked before the folder is created.
  EXPECT_TRUE(tree(temp.path()).empty());
}

TEST(WriteExport, CreatesTheFolderWritesAndAnswersThePath) {
  TempDir temp;
  const fs::path dir = temp.path() / "new" / "deeper";
  auto path = write_export_blocking(dir.string(), "index.md", "# Sessions\n\n搜索 ✓\n");
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, (dir / "index.md").string());
  EXPECT_EQ(read_file(dir / "index.md"), "# Sessions\n\n搜索 ✓\n");  // UTF-8, no byte-order mark
  EXPECT_EQ(tree(temp.path()), (std::vector<std::string>{"new", "new/deeper", "new/deeper/index.md"}));
}

TEST(WriteExport, OverwritesWholeAndWritesEmptyFiles) {
  TempDir temp;
  const std::string dir = temp.path().string();
  ASSERT_TRUE(write_export_blocking(dir, "a.md", "a much longer first content").ok());
  // Shorter than the first content, 6 bytes against 27, so a write that did not drop the old
  // contents would leave a visible tail.
  ASSERT_TRUE(write_export_blocking(dir, "a.md", "second").ok());
  EXPECT_EQ(read_file(temp.path() / "a.md"), "second");
  ASSERT_TRUE(write_export_blocking(dir, "empty.md", "").ok());
  // Checked separately because read_file gives an empty string for a missing file too.
  EXPECT_TRUE(fs::exists(temp.path() / "empty.md"));
  EXPECT_EQ(fs::file_size(temp.path() / "empty.md"), 0u);
}

TEST(WriteExport, FolderIsUsedAsReceivedAndRelativeToTheWorkingDirectory) {
  TempDir temp;
  // The working directory belongs to the whole process. It is put back before the first ASSERT,
  // which returns from the test on failure and would otherwise leave later tests running inside
  // the temporary folder.
  const fs::path previous = fs::current_path();
  fs::current_path(temp.path());
  auto path = write_export_blocking(" spaced", "x.md", "y");  // not trimmed
  auto relative = write_export_blocking("rel/dir", "r.md", "z");
  fs::current_path(previous);
  ASSERT_TRUE(path.ok()) << path.error();
  ASSERT_TRUE(relative.ok()) << relative.error();
  EXPECT_EQ(*path, " spaced/x.md");
  EXPECT_EQ(read_file(temp.path() / " spaced" / "x.md"), "y");
  EXPECT_EQ(*relative, "rel/dir/r.md");
  EXPECT_EQ(read_file(temp.path() / "rel" / "dir" / "r.md"), "z");
}

TEST(WriteExport, SystemErrorsAreReportedAsTheirText) {
  TempDir temp;
  std::ofstream(temp.path() / "file") << "x";
  auto under_file = write_export_blocking((temp.path() / "file" / "sub").string(), "a.md", "x");
  ASSERT_FALSE(under_file.ok());
  EXPECT_EQ(under_file.error(), "Not a directory");

  // A NUL inside the folder would cut the path short at the system call.
  auto with_nul = write_export_blocking(temp.path().string() + std::string("/x\0/y", 5), "a.md", "x");
  ASSERT_FALSE(with_nul.ok());
  EXPECT_EQ(with_nul.error(), "Invalid argument");
  // Had the path been cut at the NUL, a folder "x" would be listed here beside "file".
  EXPECT_EQ(tree(temp.path()), std::vector<std::string>{"file"});

  // Root is not held back by permission bits, so the write would succeed and the expectation would
  // fail.
  if (::geteuid() != 0) {
    const fs::path locked = temp.path() / "locked";
    fs::create_directory(locked);
    // Without owner_write the folder can be entered and listed, but no entry can be created in it.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    auto denied = write_export_blocking(locked.string(), "a.md", "x");
    ASSERT_FALSE(denied.ok());
    EXPECT_EQ(denied.error(), "Permission denied");
    fs::permissions(locked, fs::perms::owner_all);
  }
}

// A title chosen by a log's author becomes the file name, so the name may
// already hold a link to a file elsewhere, a FIFO that would block the
// writer, or a folder: none of them is written through or replaced.
TEST(WriteExport, OnlyARegularFileAtTheNameIsReplaced) {
  TempDir temp;
  const fs::path dir = temp.path() / "out";
  fs::create_directory(dir);
  const fs::path outside = temp.path() / "autostart.desktop";
  std::ofstream(outside) << "mine";
  fs::create_symlink(outside, dir / "link.md");
  // A check that follows links sees nothing at this name and could take it for free; writing
  // through the link would then create "nowhere".
  fs::create_symlink(temp.path() / "nowhere", dir / "dangling.md");
  ASSERT_EQ(::mkfifo((dir / "fifo.md").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.md");
  for (const char* name : {"link.md", "dangling.md", "fifo.md", "folder.md"}) {
    auto result = write_export_blocking(dir.string(), name, "hostile");
    ASSERT_FALSE(result.ok()) << name;
    EXPECT_EQ(result.error(), (dir / name).string() + ": not a regular file");
  }
  EXPECT_EQ(read_file(outside), "mine");
  EXPECT_FALSE(fs::exists(temp.path() / "nowhere"));
  EXPECT_TRUE(fs::is_symlink(dir / "link.md"));
  EXPECT_TRUE(fs::is_fifo(dir / "fifo.md"));
  // Exactly the four planted entries may remain, so a temporary file left behind by a refused
  // write would show up here too.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dangling.md", "fifo.md", "folder.md", "link.md"}));
}

// A write that fails half-way (here at the file-size limit, as it would on a
// full disk) leaves the previous export whole and no temporary file.
TEST(WriteExport, AFailedWriteLeavesThePreviousExport) {
  TempDir temp;
  const std::string dir = temp.path().string();
  ASSERT_TRUE(write_export_blocking(dir, "a.md", "previous export").ok());

  struct sigaction ignore {}, saved {};
  // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit fail with
  // EFBIG, whose text is expected below.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &saved);
  struct rlimit limit {}, saved_limit {};
  ::getrlimit(RLIMIT_FSIZE, &saved_limit);
  // Only the soft limit drops, to 4096 bytes, so the 100,000-byte write cannot complete. The hard
  // limit stays as it was because an unprivileged process could not raise it again.
  limit.rlim_cur = 4096;
  limit.rlim_max = saved_limit.rlim_max;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  // The result is only stored here. Limit and signal action apply to the whole process, so both
  // are restored before an assertion can leave the test or other output hits the limit.
  auto result = write_export_blocking(dir, "a.md", std::string(100'000, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &saved_limit);
  ::sigaction(SIGXFSZ, &saved, nullptr);

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "File too large");
  EXPECT_EQ(read_file(temp.path() / "a.md"), "previous export");
  EXPECT_EQ(tree(temp.path()), std::vector<std::string>{"a.md"});
}

TEST(WriteExport, WritesBase64AsItsBytesAndRefusesWhatIsNotBase64) {
  TempDir temp;
  const std::string dir = temp.path().string();
  ASSERT_TRUE(write_export_base64_blocking(dir, "a.png", "iVBORw0KGgo=").ok());
  // Twelve characters with one padding sign decode to 3 * 3 - 1 = 8 bytes. The content is not
  // valid UTF-8, and the length is given explicitly.
  EXPECT_EQ(read_file(temp.path() / "a.png"), std::string("\x89PNG\r\n\x1a\n", 8));
  ASSERT_TRUE(write_export_base64_blocking(dir, "zero.bin", "AA==").ok());
  EXPECT_EQ(read_file(temp.path() / "zero.bin"), std::string("\0", 1));
  // In order: a length that is no multiple of four, padding before the end, a space, markup, data
  // after the padding, and four characters outside the alphabet.
  for (const char* bad : {"abc", "ab=c", "a b=", "<svg>", "AA==AA==", "****"}) {
    auto result = write_export_base64_blocking(dir, "bad.png", bad);
    ASSERT_FALSE(result.ok()) << bad;
    EXPECT_EQ(result.error(), "invalid base64 content");
  }
  EXPECT_FALSE(fs::exists(temp.path() / "bad.png"));
  EXPECT_EQ(write_export_base64_blocking(dir, "../x.png", "AA==").error(), "invalid filename");
}

TEST(WriteExport, AppendsOnlyToARegularFileAnEarlierWriteMade) {
  TempDir temp;
  const std::string dir = temp.path().string();
  EXPECT_FALSE(append_export_blocking(dir, "all.jsonl", "{}\n").ok());  // never creates
  ASSERT_TRUE(write_export_blocking(dir, "all.jsonl", "{\"a\":1}\n").ok());
  ASSERT_TRUE(append_export_blocking(dir, "all.jsonl", "{\"b\":2}\n").ok());
  EXPECT_EQ(read_file(temp.path() / "all.jsonl"), "{\"a\":1}\n{\"b\":2}\n");

  // The link leads to a regular file that does accept appends, so a refusal can only come from
  // looking at the link itself and not at its target.
  fs::create_symlink(temp.path() / "all.jsonl", temp.path() / "link.jsonl");
  EXPECT_FALSE(append_export_blocking(dir, "link.jsonl", "x").ok());
  fs::create_directory(temp.path() / "folder.jsonl");
  EXPECT_FALSE(append_export_blocking(dir, "folder.jsonl", "x").ok());
  EXPECT_EQ(append_export_blocking(dir, "../all.jsonl", "x").error(), "invalid filename");
  // The same two lines as before the refused calls: neither the link nor the "../" name let an "x"
  // through.
  EXPECT_EQ(read_file(temp.path() / "all.jsonl"), "{\"a\":1}\n{\"b\":2}\n");
}

}  // namespace
}  // namespace tk::testing
