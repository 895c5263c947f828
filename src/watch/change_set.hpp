#pragma once
// The changes gathered while the watcher waits to hand them on: paths of
// files and directories (and the databases' pseudo-path prefixes), each kept
// once, a path below a directory already in the set taken as part of it.

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tk::watch {

class ChangeSet {
 public:
  void add(std::string_view scope);
  void add_all(const std::vector<std::string>& scopes);
  [[nodiscard]] bool empty() const { return scopes_.empty(); }
  [[nodiscard]] std::size_t size() const { return scopes_.size(); }
  // The smallest list covering every scope added, in byte order; empties the set.
  std::vector<std::string> take();

 private:
  std::set<std::string, std::less<>> scopes_;
};

// `path` is `base` or lies below it ("/a/b" is below "/a", "/ab" is not).
bool at_or_below(std::string_view path, std::string_view base);

}  // namespace tk::watch
