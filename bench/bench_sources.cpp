// Drives the source operations for bench/sources.bench.sh, so that each can
// be timed as a whole process beside the plain tool that does the same I/O.
//
//   bench_sources list                 lists every source once; prints the count
//   bench_sources read PATH            reads one source once; prints its size
//   bench_sources document PATH RUNS   builds a database document RUNS times in
//                                      this process; prints the median
//                                      milliseconds and the document's bytes

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sources/log_files.hpp"

namespace {

int usage() {
  std::fprintf(stderr, "usage: bench_sources list | read PATH | document PATH RUNS\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string mode = argv[1];
  if (mode == "list" && argc == 2) {
    std::printf("%zu\n", tk::list_log_files_blocking().size());
    return 0;
  }
  if (mode == "read" && argc == 3) {
    const auto text = tk::read_log_file_blocking(argv[2]);
    if (!text.ok()) {
      std::fprintf(stderr, "%s\n", text.error().c_str());
      return 1;
    }
    std::printf("%zu\n", text->size());
    return 0;
  }
  if (mode == "document" && argc == 4) {
    const int runs = std::max(1, std::atoi(argv[3]));
    std::vector<double> times;
    std::size_t bytes = 0;
    for (int i = 0; i < runs; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const auto text = tk::read_log_file_blocking(argv[2]);
      const auto end = std::chrono::steady_clock::now();
      if (!text.ok()) {
        std::fprintf(stderr, "%s\n", text.error().c_str());
        return 1;
      }
      bytes = text->size();
      times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("%.3f %zu\n", times[times.size() / 2], bytes);
    return 0;
  }
  return usage();
}
