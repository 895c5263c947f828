/*
 * Reads a release manifest, decides whether it offers a newer version and ties that offer to what
 * the package's signer stated. Parsing compares versions early and stops with an empty answer when
 * there is nothing newer; otherwise it checks the remaining members and fills an UpdateManifest.
 * The signed-release check later takes that manifest with the signature's comment and compares
 * version and file name against it. It does not verify the comment itself, so the comment must
 * come from a signature that has already verified. Both stages share the same version ordering.
 */
#include "shell/updates/update_manifest.hpp"

#include <charconv>
#include <vector>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "util/json_depth.hpp"

namespace tk::shell {

namespace {

using json = nlohmann::json;

constexpr std::size_t kMaxVersion = 64;
constexpr std::size_t kMaxNotes = 256 * 1024;
constexpr std::size_t kMaxDate = 64;
constexpr std::size_t kMaxUrl = 2048;
constexpr std::size_t kMaxSignature = 8192;

// Both parts come from parse_version: `core` holds exactly three numbers, and `pre` is empty for a
// full release. The views in `pre` point into the parsed text, which must outlive this object.
struct Version {
  std::vector<unsigned long long> core;
  std::vector<std::string_view> pre;
};

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Empty parts are kept and there is at least one part, so "a..b" gives "a", "" and "b". The
// callers that validate each part rely on this to reject doubled or trailing separators.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

std::optional<Version> parse_version(std::string_view text) {
  if (text.empty() || text.size() > kMaxVersion) return std::nullopt;
  if (text.front() == 'v' || text.front() == 'V') text.remove_prefix(1);
  // Build data is cut off before the search for a dash because it may contain one: in "1.0.0+a-b"
  // the dash would otherwise start a pre-release. It is checked for form and then dropped, so it
  // has no effect on the order.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    for (std::string_view part : split(text.substr(plus + 1), '.')) {
      if (!is_identifier(part)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  Version v;
  std::string_view core = text;
  // Only the first dash separates; later ones belong to the identifiers. "1.0.0-rc-1.2" gives the
  // core "1.0.0" and the identifiers "rc-1" and "2".
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    for (std::string_view part : split(text.substr(dash + 1), '.')) {
      if (!is_identifier(part)) return std::nullopt;
      v.pre.push_back(part);
    }
  }
  const std::vector<std::string_view> numbers = split(core, '.');
  if (numbers.size() != 3) return std::nullopt;
  for (std::string_view n : numbers) {
    unsigned long long value = 0;
    // from_chars stops quietly at a non-digit, so the digits are tested first. It reports a number
    // too large for 64 bits as an error, which makes the version malformed instead of wrapping.
    if (!is_digits(n) || std::from_chars(n.data(), n.data() + n.size(), value).ec != std::errc()) return std::nullopt;
    v.core.push_back(value);
  }
  return v;
}

// Numeric identifiers are compared as text, shorter first, so their length cannot overflow an
// integer: "9" sorts before "10". Other identifiers follow ASCII order, which puts "RC" before
// "beta".
int compare_identifiers(std::string_view a, std::string_view b) {
  const bool an = is_digits(a);
  const bool bn = is_digits(b);
  if (an && bn) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros assumed
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (an != bn) return an ? -1 : 1;  // numeric identifiers sort first
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// There are three outcomes: a failure for a wrong type or excess length, an empty optional for a
// missing or null member, and the text. Callers must test both layers. The limit counts bytes, not
// characters.
Result<std::optional<std::string>> optional_text(const json& object, const char* name, std::size_t limit) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail(std::string("the release manifest's \"") + name + "\" is not a text");
  const auto& text = it->get_ref<const std::string&>();
  if (text.size() > limit) return fail(std::string("the release manifest's \"") + name + "\" is too long");
  return std::optional<std::string>(text);
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a);
  auto vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i) {
    if (va->core[i] != vb->core[i]) return va->core[i] < vb->core[i] ? -1 : 1;
  }
  // A pre-release sorts before its release.
  if (va->pre.empty() != vb->pre.empty()) return va->pre.empty() ? 1 : -1;
  // The first differing identifier decides. If the shared ones are equal, the longer list is the
  // later version, so "1.0.0-rc" sorts before "1.0.0-rc.1".
  for (std::size_t i = 0; i < va->pre.size() && i < vb->pre.size(); ++i) {
    if (int c = compare_identifiers(va->pre[i], vb->pre[i]); c != 0) return c;
  }
  if (va->pre.size() != vb->pre.size()) return va->pre.size() < vb->pre.size() ? -1 : 1;
  return 0;
}

bool is_allowed_package_url(std::string_view url) {
  if (url.size() > kMaxUrl) return false;
  for (char c : url) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and be
    // refused as control characters.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  }
  // Gives the host with its port, or an empty view when it is missing or contains an '@'. Text
  // before an '@' is user information, so "localhost:1@other" would pass the loopback test below
  // while naming the host "other".
  const auto host_ok = [](std::string_view rest) {
    const std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::string_view();
    return authority;
  };
  if (url.starts_with("https://")) return !host_ok(url.substr(8)).empty();
  if (url.starts_with("http://")) {
    const std::string_view authority = host_ok(url.substr(7));
    // The name must be the whole authority or be followed by a port's colon. A bare prefix test
    // would also accept a host such as "localhost.other".
    for (std::string_view loopback : {"127.0.0.1", "localhost", "[::1]"}) {
      if (authority == loopback ||
          (authority.starts_with(loopback) && authority.size() > loopback.size() && authority[loopback.size()] == ':')) {
        return true;
      }
    }
  }
  return false;
}

std::string package_file_name(std::string_view url) {
  const std::size_t scheme = url.find("://");
  // The scheme goes first so that its slashes do not count; a URL of only a host then has no slash
  // and gives an empty name. The query goes next, since it may contain slashes:
  // "/dl/app%20one.bin?x=a/b" yields "app one.bin".
  std::string_view path = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  path = path.substr(0, path.find_first_of("?#"));
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  const std::string segment(path.substr(slash + 1));
  // A segment that decodes to a slash or a NUL names no file.
  char* decoded = g_uri_unescape_string(segment.c_str(), "/");
  // g_uri_unescape_string answers null for a broken escape as well as for the characters refused
  // above.
  if (decoded == nullptr) return {};
  std::string name(decoded);
  g_free(decoded);
  return name;
}

Status check_signed_release(std::string_view trusted_comment, const UpdateManifest& release, std::string_view current) {
  std::optional<std::string_view> version;
  std::optional<std::string_view> file;
  for (std::string_view field : split(trusted_comment, '\t')) {
    // Only the first colon splits, so a value may itself contain colons.
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) continue;  // a flag such as "hashed"
    const std::string_view name = field.substr(0, colon);
    std::optional<std::string_view>* slot = name == "version" ? &version : name == "file" ? &file : nullptr;
    if (slot == nullptr) continue;
    // Two values would let the reader pick the one that suits it.
    if (*slot) return fail("the package signature names its " + std::string(name) + " twice");
    *slot = field.substr(colon + 1);
  }
  if (!version) return fail("the package signature does not name its version");
  std::string_view signed_version = *version;
  // The manifest's version has already lost its "v", so the signed one must lose it before the two
  // are compared as text. That comparison is stricter than precedence: differing build data is a
  // mismatch too.
  if (!signed_version.empty() && (signed_version.front() == 'v' || signed_version.front() == 'V')) {
    signed_version.remove_prefix(1);
  }
  if (signed_version != release.version) {
    return fail("the package is signed as version " + std::string(*version).substr(0, kMaxVersion) +
                ", not as the offered " + release.version);
  }
  // Ordering uses the signed text, and a malformed version on either side counts as not newer.
  const auto order = compare_versions(signed_version, current);
  if (!order || *order <= 0) {
    return fail("the signed version " + release.version + " is not newer than the running " + std::string(current));
  }
  const std::string expected_file = package_file_name(release.package_url);
  if (!file) return fail("the package signature does not name its file");
  if (expected_file.empty() || *file != expected_file) {
    return fail("the package is signed as the file \"" + std::string(*file).substr(0, 255) + "\", not as \"" +
                expected_file + "\"");
  }
  return ok_status();
}

Result<std::optional<UpdateManifest>> parse_update_manifest(std::string_view text, std::string_view current,
                                                            std::string_view target) {
  if (text.size() > kMaxManifestBytes) return fail("the release manifest is too large");
  // Runs before parsing because encoding the document at the end recurses once for each level of
  // nesting.
  if (json_nests_deeper_than(text)) return fail("the release manifest nests deeper than 512 levels");
  // With exceptions turned off, a syntax error yields a discarded value, which the next test
  // catches.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail("the release manifest is not a JSON object");

  auto version = optional_text(doc, "version", kMaxVersion);
  if (!version) return version.failure();
  if (!*version) return fail("the release manifest has no version");
  auto order = compare_versions(**version, current);
  if (!order) return fail("the release manifest's version \"" + **version + "\" is malformed");
  // Returning here means that a manifest offering nothing newer is not rejected for faults in its
  // notes, date or packages.
  if (*order <= 0) return std::optional<UpdateManifest>();

  UpdateManifest manifest;
  manifest.version = **version;
  // The version has parsed, so it is not empty and front() is valid.
  if (manifest.version.front() == 'v' || manifest.version.front() == 'V') manifest.version.erase(0, 1);
  auto notes = optional_text(doc, "notes", kMaxNotes);
  if (!notes) return notes.failure();
  manifest.notes = std::move(*notes);
  auto date = optional_text(doc, "pub_date", kMaxDate);
  if (!date) return date.failure();
  manifest.pub_date = std::move(*date);

  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) return fail("the release manifest has no platforms");
  auto entry = platforms->find(std::string(target));
  if (entry == platforms->end() || !entry->is_object()) {
    return fail("the release has no package for " + std::string(target));
  }
  auto url = optional_text(*entry, "url", kMaxUrl);
  if (!url) return url.failure();
  auto signature = optional_text(*entry, "signature", kMaxSignature);
  if (!signature) return signature.failure();
  // A missing URL and a refused one give the same error. The test for presence has to come first,
  // as the optional is dereferenced after it.
  if (!*url || !is_allowed_package_url(**url)) return fail("the release's package URL is not allowed");
  if (!*signature || signature->value().empty()) return fail("the release's package has no signature");
  manifest.package_url = std::move(**url);
  manifest.signature = std::move(**signature);
  // Encodes the whole document, including other platforms and members not read here. The replace
  // handler substitutes invalid UTF-8, where the default would throw.
  manifest.json = doc.dump(-1, ' ', false, json::error_handler_t::replace);
  return std::optional<UpdateManifest>(std::move(manifest));
}

}  // namespace tk::shell
