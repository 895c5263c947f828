#pragma once
// Verification of minisign signatures (Ed25519) with libsodium: the legacy
// form "Ed" signs the file itself, the prehashed form "ED" signs its
// BLAKE2b-512 hash. The trusted comment is covered by the global signature
// and checked too. Nothing here trusts its input.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace tk::shell::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Accepts the base64 form of a public-key file (a comment line and the key
// line), the key file's text itself, or the bare key line.
Result<PublicKey> parse_public_key(std::string_view text);

// `signature` is a signature file's text or its base64 form (the form that
// release manifests carry). Answers the trusted comment once both the
// signature and the comment verify: the only part of the file the signer
// vouches for besides the message.
Result<std::string> verify(std::string_view message, std::string_view signature, const PublicKey& key);

// Standard base64 without line breaks; empty on malformed input.
Result<std::string> decode_base64(std::string_view text);

}  // namespace tk::shell::minisign
