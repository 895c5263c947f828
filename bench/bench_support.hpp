/*
 * Gives a benchmark its stopwatch, its numeric settings and one way to stop: must unwraps a result
 * or hands its message to die, which exits with status 1, so a run does not go on past a failed
 * step.
 */
#pragma once
// What the cache benchmarks share: timing, settings from the environment,
// ending on a failed call, percentiles.

#include <errno.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace tk::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Unset and empty both mean the fallback; text that does not start with a number parses to 0.
inline std::size_t env_size(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
  std::exit(1);
}

template <class T>
T must(tk::Result<T> result, const char* what) {
  if (!result) die(std::string(what) + ": " + result.error());
  return std::move(result).value();
}

inline void must(const tk::Status& status, const char* what) {
  if (!status) die(std::string(what) + ": " + status.error());
}

inline double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
  return values[at];
}

}  // namespace tk::bench
