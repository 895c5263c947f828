// What one source's parse costs the program's memory, measured in this
// process: the peak resident size while the core's parse script indexes it,
// and what stays resident afterwards, after a full collection, and after the
// script's engine has given back its free memory, and after the engine ends. Run with HOME set to the home holding the
// sources (the readers admit only the agents' folders):
//   HOME=/path/to/home build/bench/bench_parse_memory AGENT=PATH...
// Without arguments it prints nothing and succeeds (so `make bench` passes).

#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "process_memory.hpp"
#include "scan/parse_script.hpp"
#include "sources/log_files.hpp"

namespace {

using tk::bench::reset_peak;
using tk::bench::status_kb;

double mb(long kb) { return static_cast<double>(kb) / 1024.0; }

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto eq = arg.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "expected AGENT=PATH, got %s\n", arg.c_str());
      return 2;
    }
    const std::string agent = arg.substr(0, eq);
    const std::string path = arg.substr(eq + 1);
    auto text = tk::read_log_file_blocking(path);
    if (!text) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), text.error().c_str());
      continue;
    }
    auto script = tk::scan::thread_parse_script();
    if (!script) {
      std::fprintf(stderr, "%s\n", script.error().c_str());
      return 1;
    }
    const long before = status_kb("VmRSS");
    reset_peak();
    const double text_mb = static_cast<double>(text->size()) / 1048576.0;
    // The slices are measured and dropped: what the core keeps of them is
    // its decoded write, not measured here.
    std::size_t write_bytes = 0;
    auto indexed = (*script)->index(agent, path, "f:1700000000000:1", std::move(text).value(), {},
                                    [&](std::string slice) {
                                      write_bytes += slice.size();
                                      return true;
                                    });
    const long peak = status_kb("VmHWM");
    const long after = status_kb("VmRSS");
    (*script)->collect();
    const long collected = status_kb("VmRSS");
    const std::size_t heap = (*script)->heap_capacity();
    tk::scan::return_free_engine_memory();
    const long returned = status_kb("VmRSS");
    tk::scan::release_thread_parse_script();
    malloc_trim(0);
    const long trimmed = status_kb("VmRSS");
    std::printf("%s %s: text %.1f MB, write %.1f MB%s; resident %.0f MB before, parse peak +%.0f MB, "
                "+%.0f after, +%.0f after a collection (heap %.0f MB), +%.0f after returning free engine memory, "
                "+%.0f after ending the engine and malloc_trim\n",
                agent.c_str(), path.c_str(), text_mb,
                static_cast<double>(write_bytes) / 1048576.0, indexed ? "" : (" (failed: " + indexed.error() + ")").c_str(),
                mb(before), mb(peak - before), mb(after - before), mb(collected - before), static_cast<double>(heap) / 1048576.0, mb(returned - before),
                mb(trimmed - before));
  }
  return 0;
}
