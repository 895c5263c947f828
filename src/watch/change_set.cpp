#include "watch/change_set.hpp"

namespace tk::watch {

bool at_or_below(std::string_view path, std::string_view base) {
  if (base.empty() || !path.starts_with(base)) return false;
  return path.size() == base.size() || base.ends_with('/') || path[base.size()] == '/';
}

void ChangeSet::add(std::string_view scope) {
  std::string owned(scope);
  while (owned.size() > 1 && owned.back() == '/' && !owned.ends_with("://")) owned.pop_back();
  if (!owned.empty()) scopes_.insert(std::move(owned));
}

void ChangeSet::add_all(const std::vector<std::string>& scopes) {
  for (const std::string& scope : scopes) add(scope);
}

std::vector<std::string> ChangeSet::take() {
  std::vector<std::string> out;
  // A directory sorts before everything below it, but a sibling such as
  // "/a-b" may sort between "/a" and "/a/b", so every kept scope is checked.
  for (const std::string& scope : scopes_) {
    bool inside = false;
    for (const std::string& kept : out) {
      if (at_or_below(scope, kept)) {
        inside = true;
        break;
      }
    }
    if (!inside) out.push_back(scope);
  }
  scopes_.clear();
  return out;
}

}  // namespace tk::watch
