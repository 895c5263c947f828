/*
 * Reads one retention setting, a number at the top level of Claude's settings file under a home
 * directory, and writes the result as JSON. Data runs one way: the file is read into memory under
 * a size limit, a streaming parse picks out the one member, and its value or the reason it is
 * absent goes into a record that the encoder turns into text. Failures travel as a note beside an
 * empty value, so a missing or malformed file still yields a record. No state is kept between
 * calls.
 */
#include "sources/retention.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <variant>

#include <nlohmann/json.hpp>

#include "agents/registry.hpp"
#include "sources/home.hpp"
#include "util/file_descriptor.hpp"
#include "util/json_write.hpp"

namespace tk::sources {

namespace {

constexpr std::string_view kClaudeSettings = ".claude/settings.json";
constexpr std::string_view kCleanupPeriodDays = "cleanupPeriodDays";

// Sees every event of the parse and keeps the one top-level member's value;
// strings and every other member are passed over without being stored.
class OneMember final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Only a view of the name is kept, so the characters behind it must outlive the parse.
  explicit OneMember(std::string_view name) : name_(name) {}

  bool null() override { return scalar(std::nullopt); }
  bool boolean(bool) override { return scalar(std::nullopt); }
  bool number_integer(number_integer_t v) override { return scalar(static_cast<double>(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(static_cast<double>(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(v); }
  bool string(string_t&) override { return scalar(std::nullopt); }
  bool binary(binary_t&) override { return scalar(std::nullopt); }
  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  // Only keys seen at depth 1 count. In {"a":{"cleanupPeriodDays":5},"cleanupPeriodDays":30} the
  // first match arrives at depth 2 and is ignored, so the value becomes 30.
  bool key(string_t& key) override {
    if (depth_ == 1) at_member_ = key == name_;
    return true;
  }
  // Returning false makes sax_parse report failure. The other handlers return true even after the
  // member is found, so a syntax error later in the text still rejects the whole document.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  bool top_is_object = false;
  // Set even when the member holds a non-number, which leaves value empty; this separates an
  // unusable setting from an absent one.
  bool found = false;
  std::optional<double> value;

 private:
  // A value at the top level's member: the member's, whatever it is.
  bool scalar(std::optional<double> v) {
    if (depth_ == 1 && at_member_) take(v);
    return true;
  }
  // The checks use the depth outside the new container, so they must come before the increment. An
  // object or array as the member's value is taken as found without a number, and its contents
  // then sit too deep to match.
  bool open(bool object) {
    if (depth_ == 0) top_is_object = object;
    else if (depth_ == 1 && at_member_) take(std::nullopt);
    ++depth_;
    at_member_ = false;
    return true;
  }
  bool close() {
    --depth_;
    at_member_ = false;
    return true;
  }
  // A repeated member overwrites the earlier result, so the last one wins, even if it is not a
  // number.
  void take(std::optional<double> v) {
    found = true;
    value = v;
    at_member_ = false;
  }

  std::string_view name_;
  std::size_t depth_ = 0;
  bool at_member_ = false;
};

// The settings text, or why there is none. Opened without blocking (a FIFO
// planted there answers nothing rather than stalling the worker) and read
// only when it is a regular file within the limit.
std::variant<std::string, RetentionNote> read_settings(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  // Only a missing file or a missing directory on the way counts as no file; other failures, such
  // as denied permission, are unreadable.
  if (!fd.valid()) return errno == ENOENT || errno == ENOTDIR ? RetentionNote::no_file : RetentionNote::unreadable;
  struct stat st {};
  // Checking the open descriptor rather than the path ensures that the file examined is the one
  // read below.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return RetentionNote::unreadable;
  if (st.st_size > static_cast<off_t>(kSettingsLimitBytes)) return RetentionNote::too_large;
  // The one extra byte lets the loop tell a file exactly at the limit, which is accepted, from one
  // that has grown past it.
  std::string text(kSettingsLimitBytes + 1, '\0');
  std::size_t used = 0;
  // A read may return fewer bytes than asked for, so reading continues until end of file or a full
  // buffer; an interrupted call is simply retried.
  while (used < text.size()) {
    const ssize_t got = ::read(fd.get(), text.data() + used, text.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return RetentionNote::unreadable;
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  // It grew since the check.
  if (used > kSettingsLimitBytes) return RetentionNote::too_large;
  text.resize(used);
  return text;
}

}  // namespace

std::string_view note_name(RetentionNote note) {
  switch (note) {
    case RetentionNote::set: return "set";
    case RetentionNote::unset: return "unset";
    case RetentionNote::no_file: return "no-file";
    case RetentionNote::too_large: return "too-large";
    case RetentionNote::invalid: return "invalid";
    case RetentionNote::unreadable: return "unreadable";
  }
  // Reached only if the value matches none of the enumerators.
  return "unreadable";
}

// The order of checks decides the note: broken JSON or a top level that is not an object is
// invalid, {} is unset, {"cleanupPeriodDays":"30"} is invalid because a string carries no number,
// and {"cleanupPeriodDays":30} gives 30 with set. Empty text does not parse and so is invalid. No
// range is checked, so zero and negative numbers pass through as set.
MemberValue cleanup_period_days(std::string_view settings_text) {
  OneMember member(kCleanupPeriodDays);
  const bool parsed = nlohmann::json::sax_parse(settings_text, &member, nlohmann::json::input_format_t::json,
                                                /*strict=*/true, /*ignore_comments=*/false);
  if (!parsed || !member.top_is_object) return {std::nullopt, RetentionNote::invalid};
  if (!member.found) return {std::nullopt, RetentionNote::unset};
  if (!member.value || !std::isfinite(*member.value)) return {std::nullopt, RetentionNote::invalid};
  return {member.value, RetentionNote::set};
}

std::vector<RetentionSetting> read_retention_settings(const std::string& home) {
  RetentionSetting claude{std::string(agents::id::kClaudeCode), std::string(kCleanupPeriodDays), std::nullopt,
                          RetentionNote::no_file};
  auto text = read_settings(join_path(home, kClaudeSettings));
  if (const auto* why = std::get_if<RetentionNote>(&text)) {
    claude.note = *why;
  } else {
    const MemberValue member = cleanup_period_days(std::get<std::string>(text));
    claude.value = member.value;
    claude.note = member.note;
  }
  return {std::move(claude)};
}

std::vector<RetentionSetting> read_retention_settings_blocking() { return read_retention_settings(source_home()); }

// An empty value is written as null with the note giving the reason, so each object has the same
// four members; an empty list gives [].
std::string encode_retention_settings(const std::vector<RetentionSetting>& settings) {
  std::string out = "[";
  for (std::size_t i = 0; i < settings.size(); ++i) {
    const RetentionSetting& s = settings[i];
    if (i > 0) out += ',';
    out += '{';
    json_write::key(out, "agent", true);
    json_write::string(out, s.agent);
    json_write::key(out, "setting");
    json_write::string(out, s.setting);
    json_write::key(out, "value");
    if (s.value) json_write::number(out, *s.value);
    else out += "null";
    json_write::key(out, "note");
    json_write::string(out, note_name(s.note));
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace tk::sources
