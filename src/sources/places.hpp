#pragma once
// The places each agent's sources are looked for, and whether each is there
// now: what the Sources view lists per agent so a user can see where the
// program looked. Paths only; nothing below them is opened or listed, except
// the home folder's own entries for the agents whose folders come in numbered
// variants.

#include <string>
#include <vector>

namespace tk::sources {

struct SourcePlace {
  std::string agent;
  // An absolute path, as text (ill-formed UTF-8 replaced).
  std::string place;
  bool found = false;
};

// In the registry's order of agents; within an agent, the registry's roots,
// their variants present in the home, its folders and data folders, then the
// files and folders its own listing reads. No place is given twice.
std::vector<SourcePlace> list_source_places(const std::string& home);

// The same for the home the program reads (HOME).
std::vector<SourcePlace> list_source_places_blocking();

// As the command answers: [{agent, place, found}].
std::string encode_source_places(const std::vector<SourcePlace>& places);

}  // namespace tk::sources
