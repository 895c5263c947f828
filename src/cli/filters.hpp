#pragma once
// The filter options several subcommands share, and their checks.

#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace tk::cli {

struct FilterOptions {
  std::vector<std::string> agents;
  std::vector<std::string> projects;
  std::string since;  // YYYY-MM-DD
  std::string until;  // YYYY-MM-DD, inclusive
};

void add_filter_options(CLI::App& command, FilterOptions& filters);

// What is wrong with the values (an unknown agent, a day that is not one), or nothing.
std::optional<std::string> filter_error(const FilterOptions& filters);

}  // namespace tk::cli
