/*
 * Decides whether a link may be handed to the desktop, and in what form. openable_url first bounds
 * the length and the character set, so the later steps see only printable ASCII. A web address is
 * then parsed to find its host and returned unchanged, while a mail link is taken apart, decoded,
 * checked and written again from the accepted pieces.
 */
#include "shell/services/link_target.hpp"

#include <algorithm>
#include <array>

#include <glib.h>

#include "util/glib_handles.hpp"

namespace tk::shell {

namespace {

// Kept in lowercase, since parsed names are lowered before the comparison; this order is also the
// order in the rebuilt link.
constexpr std::array<std::string_view, 2> kMailFields{"subject", "body"};

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only the text is lowered, so the prefix must be given in lowercase.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// Printable ASCII without spaces: what the page sends for any link it opens.
bool printable_ascii(std::string_view text) {
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned, they fail the second.
    if (c <= ' ' || c >= 0x7f) return false;
  }
  return true;
}

bool letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// local@domain with letters, digits and . _ + - on the left and dotted
// labels of letters, digits and - on the right.
bool plain_mail_address(std::string_view address) {
  const auto at = address.find('@');
  if (at == std::string_view::npos || at == 0 || address.size() > 254) return false;
  for (char c : address.substr(0, at)) {
    if (!letter_or_digit(c) && c != '.' && c != '_' && c != '+' && c != '-') return false;
  }
  std::string_view domain = address.substr(at + 1);
  if (domain.empty() || domain.front() == '.' || domain.back() == '.') return false;
  for (std::size_t i = 0; i < domain.size(); ++i) {
    const char c = domain[i];
    // Reading one past i stays in bounds, because the domain's last character is known not to be a
    // dot.
    if (c == '.' && domain[i + 1] == '.') return false;
    if (!letter_or_digit(c) && c != '.' && c != '-') return false;
  }
  return true;
}

// The percent-decoded text, if every escape is whole, none is a NUL, and
// the result is UTF-8.
std::optional<std::string> decoded(std::string_view text) {
  const std::string owned(text);
  // GLib needs a NUL-terminated string, hence the copy, and gives null for a broken escape or %00.
  GCharPtr plain(g_uri_unescape_string(owned.c_str(), nullptr));
  if (!plain || !g_utf8_validate(plain.get(), -1, nullptr)) return std::nullopt;
  return std::string(plain.get());
}

// Escaping keeps a value inside its field: a body of "a&cc=b" becomes a%26cc%3Db and adds no cc
// field.
std::string encoded(const std::string& value) {
  GCharPtr escaped(g_uri_escape_string(value.c_str(), nullptr, FALSE));
  return escaped.get();
}

std::string trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

std::optional<std::string> rebuilt_mailto(std::string_view url) {
  std::string_view rest = url.substr(std::string_view("mailto:").size());
  rest = rest.substr(0, rest.find('#'));
  const auto question = rest.find('?');
  // Decoding comes before the split, so %2C separates recipients just as a comma does.
  const auto recipients = decoded(rest.substr(0, question));
  if (!recipients) return std::nullopt;

  std::string out = "mailto:";
  if (!recipients->empty()) {
    std::string_view list = *recipients;
    for (std::size_t start = 0; start <= list.size();) {
      const auto comma = std::min(list.find(',', start), list.size());
      const std::string address = trimmed(list.substr(start, comma - start));
      if (!plain_mail_address(address)) return std::nullopt;
      if (start > 0) out += ',';
      out += address;
      start = comma + 1;
    }
  }

  std::array<std::optional<std::string>, kMailFields.size()> values;
  std::string_view query = question == std::string_view::npos ? std::string_view() : rest.substr(question + 1);
  while (question != std::string_view::npos) {
    const auto amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    const auto equals = part.find('=');
    // A name that cannot be decoded is dropped like an unknown field, but a bad value in a kept
    // field refuses the whole link.
    if (auto name = decoded(part.substr(0, equals))) {
      for (char& c : *name) c = lower(c);
      for (std::size_t i = 0; i < kMailFields.size(); ++i) {
        // The first subject or body wins; later duplicates are skipped without being decoded.
        if (*name != kMailFields[i] || values[i]) continue;
        values[i] = decoded(equals == std::string_view::npos ? std::string_view() : part.substr(equals + 1));
        if (!values[i]) return std::nullopt;
      }
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  char separator = '?';
  for (std::size_t i = 0; i < kMailFields.size(); ++i) {
    if (!values[i]) continue;
    out += separator;
    out += kMailFields[i];
    out += '=';
    out += encoded(*values[i]);
    separator = '&';
  }
  return out;
}

bool web_address_with_host(std::string_view url) {
  const std::string owned(url);
  GUriPtr uri(g_uri_parse(owned.c_str(), G_URI_FLAGS_ENCODED, nullptr));
  if (!uri) return false;
  const char* host = g_uri_get_host(uri.get());
  return host != nullptr && *host != '\0';
}

}  // namespace

std::optional<std::string> openable_url(std::string_view url) {
  if (url.size() > kMaxLinkLength || !printable_ascii(url)) return std::nullopt;
  if (starts_with_ignoring_case(url, "mailto:")) return rebuilt_mailto(url);
  if ((starts_with_ignoring_case(url, "http:") || starts_with_ignoring_case(url, "https:")) &&
      web_address_with_host(url)) {
    return std::string(url);
  }
  return std::nullopt;
}

}  // namespace tk::shell
