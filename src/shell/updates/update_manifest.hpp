#pragma once
// The release manifest, read as untrusted input: its size, the types and
// lengths of the members the updater uses, the version's form and the
// package URL's scheme are all checked before anything acts on them.

#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace tk::shell {

inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

struct UpdateManifest {
  std::string version;             // without a leading "v"
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string package_url;         // of this build's target
  std::string signature;
  std::string json;                // the manifest as received, re-encoded compactly
};

// Parses `text`. When the offered version is not newer than `current`, the
// answer is nullopt and the platforms are not looked at.
Result<std::optional<UpdateManifest>> parse_update_manifest(std::string_view text, std::string_view current,
                                                            std::string_view target);

// Orders two versions of the form MAJOR.MINOR.PATCH[-PRE][+BUILD] (an
// optional leading "v") by semantic-versioning precedence: negative, zero or
// positive. Nullopt when either is malformed.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// https anywhere; plain http only to this machine (loopback test servers).
bool is_allowed_package_url(std::string_view url);

// The last segment of a package URL's path, percent-decoded: the name the
// release was signed under. Empty when there is none.
std::string package_file_name(std::string_view url);

// A signature alone proves only that the key once signed these bytes; an
// endpoint could still offer an older signed build under a newer number.
// The release's trusted comment (minisign's tab-separated "name:value"
// fields) must therefore name the manifest's version in "version" and the
// package's file name in "file", and that version must be newer than
// `current`.
Status check_signed_release(std::string_view trusted_comment, const UpdateManifest& release, std::string_view current);

}  // namespace tk::shell
