#pragma once
// The page's parsers, run by the core: one script context (its own engine
// and heap) holding the parse script, used only on the thread that made it.
// The context has the script and nothing else: no bridge, no files, no
// network, so a log's text reaches nothing but the parsers.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace tk::scan {

// What the script makes of one source: the page's outcome and the cache
// write, as the JSON texts the page and `cache_sessions` use. The write comes
// in slices, each a whole write with a part of the messages, so that no
// decoding holds the tree of a whole long session.
struct IndexedSource {
  std::string outcome;
  std::vector<std::string> write_slices;
};

class ParseScript {
 public:
  // Evaluates `script`, which must define the global `threadkeepIndex`.
  static Result<std::unique_ptr<ParseScript>> load(std::string_view script);
  ~ParseScript();
  ParseScript(const ParseScript&) = delete;
  ParseScript& operator=(const ParseScript&) = delete;

  // The file beside a source that its parser reads too, if its agent keeps one.
  std::optional<std::string> sidecar_of(std::string_view agent, std::string_view path);

  // Parses one source; fails with the script's error when the parse throws.
  Result<IndexedSource> index(std::string_view agent, std::string_view path, std::string_view stamp,
                              const std::string& text, const std::optional<std::string>& sidecar_text);

  // Frees the garbage of the sources parsed so far.
  void collect();

 private:
  struct Engine;
  explicit ParseScript(std::unique_ptr<Engine> engine);
  std::unique_ptr<Engine> engine_;
};

// This thread's context with the script built into the program, made on
// first use; fails when the script cannot be loaded.
Result<ParseScript*> thread_parse_script();

}  // namespace tk::scan
