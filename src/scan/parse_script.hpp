#pragma once
// The page's parsers, run by the core: one script context (its own engine
// and heap) holding the parse script, used only on the thread that made it.
// The context has the script and nothing else: no bridge, no files, no
// network, so a log's text reaches nothing but the parsers.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace tk::scan {

// Takes each slice of a source's cache write, in order, as the JSON text
// `cache_sessions` uses for one write (each a whole write with a part of the
// messages, so that no decoding holds the tree of a whole long session);
// answers false to stop, and the source fails.
using WriteSliceSink = std::function<bool(std::string slice)>;

// A text read beside a source's own: where it was read, and what it holds.
struct SideText {
  std::string path;
  std::string text;
};

// What a source's parse reads besides its own text: the small file its agent
// keeps beside it, and its sub-agents' logs. Missing or refused files are
// simply absent.
struct SideTexts {
  std::optional<SideText> sidecar;
  // The conversation a second file holds when the log has only its turns'
  // marks (Kimi Code's older context.jsonl).
  std::optional<SideText> context;
  std::vector<SideText> subagents;
};

// The longest one call into the script may run: a log that keeps a parser
// busy longer fails on its own, and the next call runs in a fresh context.
inline constexpr double kParseTimeLimitSeconds = 60.0;

// What a source answers when its parse was stopped at the time limit.
inline constexpr const char* kParseTookTooLong = "the parse took too long";

class ParseScript {
 public:
  // Evaluates `script`, which must define the global `threadkeepIndex`. A
  // call into it that runs longer than `time_limit_seconds` (of the
  // thread's processor time) is ended and fails with kParseTookTooLong; its
  // context is then let go and the next call loads the script afresh, since
  // the engine's limit does not reliably end a later call in a context it
  // has ended one in.
  static Result<std::unique_ptr<ParseScript>> load(std::string_view script,
                                                   double time_limit_seconds = kParseTimeLimitSeconds);
  ~ParseScript();
  ParseScript(const ParseScript&) = delete;
  ParseScript& operator=(const ParseScript&) = delete;

  // The file beside a source that its parser reads too, if its agent keeps one.
  std::optional<std::string> sidecar_of(std::string_view agent, std::string_view path);
  // The second file some agents keep beside a source: the conversation
  // itself when the source holds only its turns' marks.
  std::optional<std::string> context_of(std::string_view agent, std::string_view path);

  // Parses one source and hands its write to `take` one slice at a time;
  // answers the page's outcome as JSON. Fails with the script's error when
  // the parse throws. The texts are let go as soon as the script has them.
  Result<std::string> index(std::string_view agent, std::string_view path, std::string_view stamp, std::string text,
                            SideTexts side, const WriteSliceSink& take);

  // Frees the garbage of the sources parsed so far.
  void collect();

  // The script's heap as the engine counts it (live objects and the blocks
  // it keeps for them), in bytes.
  std::size_t heap_capacity();

 private:
  struct Engine;
  ParseScript(std::string script, double time_limit_seconds, std::unique_ptr<Engine> engine);
  static Result<std::unique_ptr<Engine>> load_engine(std::string_view script, double time_limit_seconds);
  // The live context, loaded again when the last call was stopped.
  Result<Engine*> engine();
  Result<std::string> index_in(Engine& engine, std::string_view agent, std::string_view path, std::string_view stamp,
                               std::string text, SideTexts side, const WriteSliceSink& take);
  enum class SideFile { sidecar, context };
  // The path the script's function for that file answers, if any.
  std::optional<std::string> side_path_of(SideFile file, std::string_view agent, std::string_view path);
  // Lets the context go when the time limit ended its last call.
  void drop_if_stopped();

  std::string script_;
  double time_limit_seconds_;
  std::unique_ptr<Engine> engine_;
};

// This thread's context with the script built into the program, made on
// first use; fails when the script cannot be loaded.
Result<ParseScript*> thread_parse_script();

// Ends this thread's context, if it has one, and gives the engine's freed
// memory back to the system: a living context keeps much of what its heap
// grew to, even after a collection.
// The next thread_parse_script() makes a new one.
void release_thread_parse_script();

// Gives the memory the engine has freed but keeps back to the system.
void return_free_engine_memory();

}  // namespace tk::scan
