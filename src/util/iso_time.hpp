#pragma once
// ISO 8601 times in and local calendar days out, for the activity figures.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tk {

// "2025-06-01", "2025-06-01T12:30", "2025-06-01T12:30:45.123Z",
// "2025-06-01T12:30:45+02:00": milliseconds since 1970-01-01 UTC. A time
// without an offset is read as UTC. Nothing else is accepted.
std::optional<std::int64_t> parse_iso8601_ms(std::string_view text);

// The calendar day of an instant in the process's local time zone, as
// "YYYY-MM-DD"; the user's days are local, not UTC.
std::string local_day(std::int64_t epoch_ms);

// The Monday of the week a "YYYY-MM-DD" day falls in, in the same form; the
// text itself when it is not such a day.
std::string monday_of(const std::string& day);

// An instant as "2025-06-01T12:30:45.123Z" (UTC).
std::string iso8601_utc(std::int64_t epoch_ms);

}  // namespace tk
