#include "archive/blob_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <memory>

#include "archive/durable_file.hpp"

namespace tk::archive {

namespace {

// A cheap level: a first scan compresses every log once, and logs of JSON
// lines shrink about eight times already at this level (measured by
// bench_archive).
constexpr int kCompressionLevel = 3;
// Past this size a long-distance window finds the repeats far apart in a
// log (the same tool output or file read again an hour later).
constexpr std::size_t kLongWindowFrom = 4u << 20;
constexpr int kLongWindowLog = 27;

struct FreeCCtx {
  void operator()(ZSTD_CCtx* context) const noexcept { ZSTD_freeCCtx(context); }
};

bool valid_name(const std::string& name) {
  if (name.size() != 64) return false;
  for (const char c : name) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Result<std::string> compress(std::string_view bytes) {
  std::unique_ptr<ZSTD_CCtx, FreeCCtx> context(ZSTD_createCCtx());
  if (!context) return fail("cannot allocate the compressor");
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, kCompressionLevel);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1);
  if (bytes.size() >= kLongWindowFrom) {
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_enableLongDistanceMatching, 1);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, kLongWindowLog);
  }
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  const std::size_t size = ZSTD_compress2(context.get(), out.data(), out.size(), bytes.data(), bytes.size());
  if (ZSTD_isError(size)) return fail(std::string("cannot compress: ") + ZSTD_getErrorName(size));
  out.resize(size);
  return out;
}

}  // namespace

std::string digest_of(std::string_view bytes) {
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()),
                                           bytes.size());
  std::string out(hex);
  g_free(hex);
  return out;
}

std::string BlobStore::path_of(const std::string& name) const {
  return folder_ + "/" + name.substr(0, 2) + "/" + name + ".zst";
}

Result<std::string> BlobStore::put(std::string_view bytes, std::string digest) const {
  std::string name = digest.empty() ? digest_of(bytes) : std::move(digest);
  const std::string path = path_of(name);
  if (::access(path.c_str(), F_OK) == 0) return name;
  if (Status made = make_private_folder(folder_ + "/" + name.substr(0, 2)); !made) return made.failure();
  auto compressed = compress(bytes);
  if (!compressed) return compressed.failure();
  if (Status written = write_file_durably(path, *compressed, Flush::later); !written) return written.failure();
  return name;
}

Result<std::string> BlobStore::get(const std::string& name) const {
  if (!valid_name(name)) return fail("not a kept copy's name: " + name);
  auto compressed = read_whole_file(path_of(name));
  if (!compressed) return compressed.failure();
  const unsigned long long size = ZSTD_getFrameContentSize(compressed->data(), compressed->size());
  if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR || size > (1ull << 32)) {
    return fail("the kept copy " + name + " is damaged");
  }
  std::string text(static_cast<std::size_t>(size), '\0');
  const std::size_t got = ZSTD_decompress(text.data(), text.size(), compressed->data(), compressed->size());
  if (ZSTD_isError(got) || got != text.size() || digest_of(text) != name) {
    return fail("the kept copy " + name + " is damaged");
  }
  return text;
}

bool BlobStore::looks_whole(const std::string& name) const {
  if (!valid_name(name)) return false;
  // Only the frame's header is read: a blob gets its name by a rename after
  // its bytes reached the disk, so a named blob is whole unless the disk
  // damaged it, which the read of its bytes finds.
  const int fd = ::open(path_of(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  char header[ZSTD_FRAMEHEADERSIZE_MAX];
  const ssize_t got = ::read(fd, header, sizeof header);
  ::close(fd);
  if (got <= 0) return false;
  const unsigned long long size = ZSTD_getFrameContentSize(header, static_cast<std::size_t>(got));
  return size != ZSTD_CONTENTSIZE_UNKNOWN && size != ZSTD_CONTENTSIZE_ERROR;
}

std::uint64_t BlobStore::stored_size(const std::string& name) const {
  struct stat st {};
  if (!valid_name(name) || ::stat(path_of(name).c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

void BlobStore::remove(const std::string& name) const {
  if (valid_name(name)) ::unlink(path_of(name).c_str());
}

}  // namespace tk::archive
