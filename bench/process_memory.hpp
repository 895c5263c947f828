#pragma once
// This process's memory as the kernel counts it, for the memory benchmarks.

#include <fstream>
#include <string>

namespace tk::bench {

// A field of /proc/self/status in kB (VmRSS, VmHWM), or 0.
inline long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  }
  return 0;
}

// Starts a new peak (VmHWM) from the current resident size.
inline void reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

}  // namespace tk::bench
