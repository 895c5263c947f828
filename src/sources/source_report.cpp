/*
 * Builds a plain-text report of four lines, but only after the agent is found in the registry and
 * the kind in the fixed list, so free text from the caller enters it solely through one_line.
 */
#include "sources/source_report.hpp"

#include <array>

#include "agents/registry.hpp"
#include "sources/home.hpp"

namespace tk::sources {

namespace {

constexpr std::array<std::string_view, 8> kKinds{"too-large", "invalid-utf8", "parse-error", "refused",
                                                 "database",  "too-deep",     "store",       "unreadable"};
constexpr std::size_t kPathLimit = 4096;

// The cut to 4096 bytes comes first, so the result may be longer: one control byte becomes the
// three bytes of U+FFFD. Bytes from 0x80 up pass unchanged, which keeps multi-byte characters
// whole.
std::string one_line(std::string_view text) {
  std::string out;
  for (const char c : path_text(text.substr(0, kPathLimit))) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) out += "\xEF\xBF\xBD";
    else out += c;
  }
  return out;
}

}  // namespace

bool is_failure_kind(std::string_view kind) {
  for (const auto known : kKinds) {
    if (known == kind) return true;
  }
  return false;
}

std::optional<std::string> source_report(std::string_view version, std::string_view agent, std::string_view kind,
                                         std::string_view path) {
  const agents::Agent* known = agents::find(agent);
  if (known == nullptr || !is_failure_kind(kind)) return std::nullopt;
  std::string out = "Threadkeep " + one_line(version) + " could not read a source\n";
  out += "agent: " + std::string(known->id) + " (" + std::string(known->label) + ")\n";
  out += "kind: " + std::string(kind) + "\n";
  out += "path: " + one_line(path) + "\n";
  return out;
}

}  // namespace tk::sources
