#pragma once
// The agents' own retention settings, where one is readable: how long the
// agent keeps its logs before it deletes them. Only the one member is taken
// from the agent's settings; the file can hold keys and tokens, so nothing
// else of it is kept, logged or answered.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tk::sources {

// Settings files larger than this are not read: a settings file is a few
// kilobytes, and a larger one is not worth a worker's time.
inline constexpr std::size_t kSettingsLimitBytes = 1u << 20;

// Why a setting has the value it has.
enum class RetentionNote {
  set,         // the member is there and is a number
  unset,       // the file is there and valid, without the member
  no_file,     // no settings file
  too_large,   // over kSettingsLimitBytes
  invalid,     // not a JSON object, or the member is not a finite number
  unreadable,  // not a regular file, or the read failed
};

struct RetentionSetting {
  std::string agent;
  std::string setting;
  std::optional<double> value;
  RetentionNote note = RetentionNote::no_file;
};

std::string_view note_name(RetentionNote note);

// `cleanupPeriodDays` of a Claude Code settings text: the top-level member
// only (the last one, as a JSON reader keeps it), when it is a finite number.
// The text is scanned once without building it into a tree, so a hostile
// nesting costs no memory.
struct MemberValue {
  std::optional<double> value;
  RetentionNote note;
};
MemberValue cleanup_period_days(std::string_view settings_text);

// Every readable setting below `home`, in the registry's order of agents.
std::vector<RetentionSetting> read_retention_settings(const std::string& home);

std::vector<RetentionSetting> read_retention_settings_blocking();

// As the command answers: [{agent, setting, value, note}].
std::string encode_retention_settings(const std::vector<RetentionSetting>& settings);

}  // namespace tk::sources
