/*
 * Converts between ISO 8601 text, milliseconds since 1970 and calendar days. Parsing moves one
 * position through the text with small readers, checks each field's range, then turns the date
 * into a day count and adds the clock time and offset. Formatting an instant goes through the C
 * library, in local time or UTC, while finding a Monday stays in day counts and needs no time
 * zone.
 */
#include "util/iso_time.hpp"

#include <cstdio>
#include <ctime>

namespace tk {

namespace {

// Reads exactly `count` digits at `pos`.
bool digits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  // Position and value change only after all digits were read, so a failed read leaves both as
  // they were.
  pos += count;
  out = value;
  return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month indexes the table, so callers must have checked that it is 1 to 12.
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t days_from_civil(int year, int month, int day) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int mp = (month + 9) % 12;
  // The fraction gives the days before each month counted from March: 0, 31, 61, 92 for mp 0 to 3.
  const int doy = (153 * mp + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years hold 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01, so the
  // latter gives 0.
  return static_cast<std::int64_t>(era) * 146097 + doe - 719468;
}

}  // namespace

std::optional<std::int64_t> parse_iso8601_ms(std::string_view text) {
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0;
  if (!digits(text, pos, 4, year) || !expect(text, pos, '-') || !digits(text, pos, 2, month) ||
      !expect(text, pos, '-') || !digits(text, pos, 2, day)) {
    return std::nullopt;
  }
  // The month is tested first because days_in_month would otherwise read outside its table.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  int hour = 0, minute = 0, second = 0, millis = 0, offset_minutes = 0;
  if (pos < text.size()) {
    if (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ') return std::nullopt;
    ++pos;
    if (!digits(text, pos, 2, hour) || !expect(text, pos, ':') || !digits(text, pos, 2, minute)) return std::nullopt;
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      if (!digits(text, pos, 2, second)) return std::nullopt;
      if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
        ++pos;
        int scale = 100;
        const std::size_t start = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
          // ".5" adds 500 and ".1239" adds 123: from the fourth digit on the scale is 0, so
          // further digits are accepted but dropped.
          millis += (text[pos] - '0') * scale;
          scale /= 10;
          ++pos;
        }
        if (pos == start) return std::nullopt;
      }
    }
    // Second 60 is let through for leap seconds and counts as the first second of the next minute.
    if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
    if (pos < text.size()) {
      const char zone = text[pos++];
      if (zone == 'Z' || zone == 'z') {
        // UTC
      } else if (zone == '+' || zone == '-') {
        int oh = 0, om = 0;
        if (!digits(text, pos, 2, oh)) return std::nullopt;
        if (pos < text.size() && text[pos] == ':') ++pos;
        if (!digits(text, pos, 2, om) || oh > 23 || om > 59) return std::nullopt;
        offset_minutes = (oh * 60 + om) * (zone == '-' ? -1 : 1);
      } else {
        return std::nullopt;
      }
    }
    if (pos != text.size()) return std::nullopt;
  }
  // The offset is subtracted to reach UTC: 12:30+02:00 becomes 10:30.
  const std::int64_t seconds =
      days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset_minutes * 60;
  return seconds * 1000 + millis;
}

std::string local_day(std::int64_t epoch_ms) {
  // Floor division, so an instant before 1970 falls on the day it belongs to.
  std::int64_t seconds = epoch_ms / 1000;
  if (epoch_ms % 1000 < 0) --seconds;
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  if (::localtime_r(&t, &parts) == nullptr) return "1970-01-01";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
  return buffer;
}

std::string iso8601_utc(std::int64_t epoch_ms) {
  std::int64_t seconds = epoch_ms / 1000;
  std::int64_t millis = epoch_ms % 1000;
  // Division rounds toward zero, so -1 ms gives 0 s and -1 ms; the borrow makes it -1 s and 999
  // ms, printed as 23:59:59.999 on 1969-12-31.
  if (millis < 0) {
    --seconds;
    millis += 1000;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  if (::gmtime_r(&t, &parts) == nullptr) return "1970-01-01T00:00:00.000Z";
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(millis));
  return buffer;
}

std::string monday_of(const std::string& day) {
  const auto ms = parse_iso8601_ms(day);
  // The parser also takes times; ten characters leave just the plain date, so the division below
  // is exact, before 1970 too.
  if (!ms || day.size() != 10) return day;
  const std::int64_t days = *ms / 86400000;
  // Day 0 steps back (0 + 10) % 7 = 3 days to Monday 1969-12-29. Adding 10 keeps the sum positive
  // when the remainder is negative.
  const std::int64_t monday = days - ((days % 7) + 10) % 7;  // 1970-01-01 was a Thursday
  // Back from days to a civil date (the inverse of days_from_civil).
  const std::int64_t z = monday + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // The three corrections take out leap days, so that dividing by 365 gives the year within the
  // era.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02lld", static_cast<long long>(y), static_cast<long long>(m),
                static_cast<long long>(d));
  return buffer;
}

}  // namespace tk
