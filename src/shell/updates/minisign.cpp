/*
 * Decodes minisign keys and signatures and checks a message against them with libsodium. Key and
 * signature text both pass through the same trimming, line splitting and base64 decoding, so
 * either may arrive as a plain file or wrapped once more in base64. Verification then runs in a
 * fixed order: file layout, field sizes, algorithm, key id, message signature and last the
 * signature over the comment. The comment reaches the caller only when every step has passed.
 */
#include "shell/updates/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace tk::shell::minisign {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kMaxText = 64 * 1024;

// sodium_init answers 0 the first time, 1 when already done and -1 on failure. The static keeps
// the first answer, so a failure is not retried.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// The views point into `text`, which must outlive them. Blank lines in the middle are kept,
// because verify finds its fields by position.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  // A final line break leaves no empty last line.
  while (!lines.empty() && trim(lines.back()).empty()) lines.pop_back();
  return lines;
}

// A file's text, or its base64 form decoded.
Result<std::string> as_file_text(std::string_view text) {
  text = trim(text);
  if (text.size() > kMaxText) return fail("too long");
  if (text.starts_with(kUntrusted)) return std::string(text);
  // The size limit above applies to the encoded form, so an oversized input is refused before
  // anything is decoded.
  auto decoded = decode_base64(text);
  if (!decoded) return decoded.failure();
  if (!std::string_view(*decoded).starts_with(kUntrusted)) return fail("not a minisign file");
  return decoded;
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  if (!sodium_ready()) return fail("cannot initialise libsodium");
  text = trim(text);
  // Three bytes for each four characters, plus three spare for an incomplete group: 8 characters
  // get 9 bytes of room. The real length replaces this below.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium reports where it stopped instead of failing on leftover
  // characters, so the end has to be compared with the whole input.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return fail("malformed base64");
  }
  out.resize(length);
  return out;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  text = trim(text);
  std::string file;
  if (text.starts_with(kUntrusted)) {
    // A bare key line is valid base64 too, so decoding alone does not settle the form; the decoded
    // text must also begin with the comment prefix.
    file = std::string(text);
  } else if (auto decoded = decode_base64(text); decoded && std::string_view(*decoded).starts_with(kUntrusted)) {
    file = std::move(*decoded);
  } else {
    file = std::string(text);  // the bare key line
  }
  std::string_view key_line;
  for (std::string_view line : lines_of(file)) {
    if (!line.starts_with(kUntrusted)) {
      key_line = trim(line);
      break;
    }
  }
  auto raw = decode_base64(key_line);
  // The 42 bytes are a two-byte algorithm mark, an eight-byte key id and a 32-byte key. The size
  // test comes first, so the copies below stay inside the buffer.
  if (!raw || raw->size() != 2 + 8 + 32 || raw->compare(0, 2, "Ed") != 0) {
    return fail("the update key is not a minisign public key");
  }
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<std::string> verify(std::string_view message, std::string_view signature, const PublicKey& key) {
  if (!sodium_ready()) return fail("cannot initialise libsodium");
  auto file = as_file_text(signature);
  if (!file) return fail("the package signature is malformed");
  // These are views into *file, so `file` has to live until the comment is copied out at the end.
  const std::vector<std::string_view> lines = lines_of(*file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return fail("the package signature is malformed");
  }
  auto sig = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES) {
    return fail("the package signature is malformed");
  }
  const std::string_view algorithm(sig->data(), 2);
  if (algorithm != "Ed" && algorithm != "ED") return fail("the package signature uses an unknown algorithm");
  // The key id only selects a clearer error message for a wrong key; it proves nothing, and the
  // signature check below still decides.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) {
    return fail("the package was signed with a different key");
  }
  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);

  int verified = -1;
  if (algorithm == "ED") {
    // The maximum size is 64 bytes, the BLAKE2b-512 length that the prehashed form signs. A
    // shorter hash would never verify.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       nullptr, 0);
    verified = crypto_sign_verify_detached(sig_bytes, hash, sizeof hash, key.key.data());
  } else {
    verified = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(message.data()),
                                           message.size(), key.key.data());
  }
  if (verified != 0) return fail("the package signature does not verify");

  // The trusted comment is signed together with the signature.
  const std::string_view comment = lines[2].substr(kTrusted.size());
  // The global signature covers the 64 raw signature bytes followed by the comment without its
  // prefix or line break. This ties the comment to this one signature, so it cannot be moved to
  // another.
  std::string covered(reinterpret_cast<const char*>(sig_bytes), crypto_sign_BYTES);
  covered.append(comment);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(covered.data()), covered.size(),
                                  key.key.data()) != 0) {
    return fail("the package signature's trusted comment does not verify");
  }
  return std::string(comment);
}

}  // namespace tk::shell::minisign
