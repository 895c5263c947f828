#pragma once
// Content-addressed blobs: each is a text compressed with zstd and named by
// the SHA-256 of the text itself, so the same bytes are stored once however
// many times they are kept, and a blob that does not decompress to bytes of
// its own name is known to be damaged.

#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace tk::archive {

// The lower-case hex SHA-256 of `bytes`.
std::string digest_of(std::string_view bytes);

class BlobStore {
 public:
  explicit BlobStore(std::string folder) : folder_(std::move(folder)) {}

  // Stores `bytes` unless a blob of that name exists; answers its name.
  // Its file reaches the disk at the store's next flush.
  // `digest` is digest_of(bytes) when the caller has it already.
  Result<std::string> put(std::string_view bytes, std::string digest = {}) const;
  // The blob's text, checked against its name.
  Result<std::string> get(const std::string& name) const;
  // Whether the blob's file exists and begins a zstd frame that states the
  // size of its text (a cheap check; `get` verifies the bytes).
  [[nodiscard]] bool looks_whole(const std::string& name) const;
  // The size of the blob's file on disk; 0 when it is missing.
  [[nodiscard]] std::uint64_t stored_size(const std::string& name) const;
  void remove(const std::string& name) const;
  [[nodiscard]] std::string path_of(const std::string& name) const;
  [[nodiscard]] const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
};

}  // namespace tk::archive
