#include "scan/index_sources.hpp"

#include <malloc.h>

#include <optional>

#include <nlohmann/json.hpp>

#include "archive/kept_copies.hpp"
#include "cache/writes.hpp"
#include "records.hpp"
#include "scan/byte_gate.hpp"
#include "scan/parse_script.hpp"
#include "sources/log_files.hpp"
#include "sources/reading.hpp"
#include "sources/subagents.hpp"
#include "util/log.hpp"

namespace tk::scan {

namespace {

using nlohmann::json;

// A failed source answers the usual members with its path, the step that
// failed ("read", "parse" or "store") and that step's own error text, so
// the page can say which file failed and why; the journal gets a line too
// (a few a minute at most, however many sources fail).
std::string failed(const std::string& path, const char* stage, const std::string& error) {
  static log::Throttle journal;
  journal.warning(std::string("scan: the ") + stage + " of " + sources::quoted_path(path) + " failed: " + error);
  const json outcome = {{"ok", false}, {"summary", nullptr}, {"skippedLines", 0}, {"messages", 0},
                        {"path", path},  {"stage", stage},      {"error", error}};
  return outcome.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Source text parsed at once across the threads: a parse peaks at about ten
// times its text, so this bounds the scripts' heaps together to a few
// hundred megabytes; a larger source is parsed alone.
constexpr std::size_t kParseBytesInFlight = 16u << 20;
// Writes held before they are stored: a few large sessions, or many small
// ones, per transaction.
constexpr std::size_t kHeldWriteBytes = 8u << 20;
// After a source this large, or this much text since the last time, the
// script's garbage is collected and the engine's free memory given back, so
// its memory does not outlive it.
constexpr std::size_t kLargeSourceBytes = 4u << 20;
constexpr std::size_t kCollectEveryBytes = 16u << 20;

ByteGate& parse_gate() {
  static ByteGate gate(kParseBytesInFlight);
  return gate;
}

// The writes of the sources parsed so far and the outcomes they wait on.
class HeldWrites {
 public:
  HeldWrites(std::vector<std::string>& outcomes, bool index_later) : outcomes_(outcomes), index_later_(index_later) {}

  void add(std::size_t source, const std::string& path, CacheWrite write, std::size_t bytes) {
    writes_.push_back(std::move(write));
    sources_.push_back({source, path});
    bytes_ += bytes;
    if (bytes_ >= kHeldWriteBytes) store();
  }

  void store() {
    if (writes_.empty()) return;
    // The copies these rows were read from reach the disk first.
    archive::flush_kept();
    auto stored = cache_sessions_blocking(std::move(writes_), index_later_);
    // What the cache did not take stays out of date: its sources failed,
    // each saying why (a data folder that cannot be written, a full disk).
    if (!stored) {
      for (const auto& [source, path] : sources_) outcomes_[source] = failed(path, "store", stored.error());
    }
    writes_.clear();
    sources_.clear();
    bytes_ = 0;
    // The decoded writes were the largest allocations of the request.
    malloc_trim(0);
  }

 private:
  std::vector<std::string>& outcomes_;
  bool index_later_;
  std::vector<CacheWrite> writes_;
  // Each held write's place among the outcomes, and its source's path.
  std::vector<std::pair<std::size_t, std::string>> sources_;
  std::size_t bytes_ = 0;
};

// One parsed source: its outcome, and its write unless it failed.
struct Indexed {
  std::string outcome;
  std::optional<CacheWrite> write;
  std::size_t write_bytes = 0;
};

// Where the texts read beside a source's own lie.
struct SidePaths {
  std::optional<std::string> sidecar;
  std::optional<std::string> context;
  std::vector<std::string> subagents;
};

SidePaths side_paths_of(ParseScript& script, const SourceToIndex& source) {
  return {script.sidecar_of(source.agent, source.path), script.context_of(source.agent, source.path),
          sources::subagent_logs_of(source.agent, source.path)};
}

std::size_t side_size_estimate(const SidePaths& paths) {
  std::size_t bytes = paths.sidecar ? sources::read_size_estimate(*paths.sidecar) : 0;
  if (paths.context) bytes += sources::read_size_estimate(*paths.context);
  for (const std::string& sub : paths.subagents) bytes += sources::read_size_estimate(sub);
  return bytes;
}

// Reads the texts beside a source by the reading rules: one that is missing
// or not one the rules admit is simply absent.
SideTexts read_side_texts(const SidePaths& paths) {
  SideTexts side;
  if (paths.sidecar) {
    if (auto read = read_log_file_blocking(*paths.sidecar)) side.sidecar = SideText{*paths.sidecar, std::move(read).value()};
  }
  if (paths.context) {
    if (auto read = read_log_file_blocking(*paths.context)) side.context = SideText{*paths.context, std::move(read).value()};
  }
  for (const std::string& sub : paths.subagents) {
    if (auto read = read_log_file_blocking(sub)) side.subagents.push_back({sub, std::move(read).value()});
  }
  return side;
}

std::size_t side_size(const SideTexts& side) {
  std::size_t bytes = side.sidecar ? side.sidecar->text.size() : 0;
  if (side.context) bytes += side.context->text.size();
  for (const SideText& sub : side.subagents) bytes += sub.text.size();
  return bytes;
}

// The side texts as the kept copies take them.
std::vector<archive::SideRead> side_reads(const SideTexts& side) {
  std::vector<archive::SideRead> reads;
  if (side.sidecar) reads.push_back({side.sidecar->path, side.sidecar->text});
  if (side.context) reads.push_back({side.context->path, side.context->text});
  for (const SideText& sub : side.subagents) reads.push_back({sub.path, sub.text});
  return reads;
}

Indexed index_one(ParseScript& script, const SourceToIndex& source) {
  const SidePaths side_paths = side_paths_of(script, source);
  // Room for the texts is taken before they are read, so that sources read
  // side by side cannot hold more than the bound between them; the texts'
  // real size replaces the estimate once they are read.
  GatePass pass(parse_gate(), sources::read_size_estimate(source.path) + side_size_estimate(side_paths));
  auto text = read_log_file_blocking(source.path);
  if (!text) return {.outcome = failed(source.path, "read", text.error())};
  SideTexts side = read_side_texts(side_paths);
  const std::size_t bytes = text->size() + side_size(side);
  pass.resize(bytes);
  // Kept before the cache rows that depend on it are stored.
  archive::keep_read(source.agent, source.path, source.stamp, *text, side_reads(side));
  Indexed out;
  // Why a slice of the write was refused, when one was.
  std::optional<std::string> refused;
  // Every slice is of the same source and session: the first is the write,
  // the others bring more of its messages.
  const auto take = [&](std::string slice) {
    out.write_bytes += slice.size();
    auto decoded = decode_cache_write(json::parse(slice, nullptr, false), "write");
    if (!decoded) {
      refused = decoded.error();
      return false;
    }
    if (!out.write) {
      out.write = std::move(decoded).value();
      return true;
    }
    if (decoded->source_key != out.write->source_key) {
      refused = "a slice of the write names another source";
      return false;
    }
    auto& messages = out.write->messages;
    messages.insert(messages.end(), std::make_move_iterator(decoded->messages.begin()),
                    std::make_move_iterator(decoded->messages.end()));
    return true;
  };
  Result<std::string> outcome =
      script.index(source.agent, source.path, source.stamp, std::move(text).value(), std::move(side), take);
  thread_local std::size_t since_collect = 0;
  since_collect += bytes;
  if (bytes >= kLargeSourceBytes || since_collect >= kCollectEveryBytes) {
    script.collect();
    return_free_engine_memory();
    since_collect = 0;
  }
  if (!outcome) {
    return {.outcome = failed(source.path, "parse", refused ? outcome.error() + " (" + *refused + ")" : outcome.error())};
  }
  if (refused || !out.write) {
    return {.outcome = failed(source.path, "parse", refused.value_or("the parse script answered no writes"))};
  }
  out.outcome = std::move(outcome).value();
  return out;
}

}  // namespace

std::string index_sources_with(ParseScript& script, const std::vector<SourceToIndex>& sources, bool index_later) {
  std::vector<std::string> outcomes(sources.size());
  HeldWrites held(outcomes, index_later);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    Indexed indexed = index_one(script, sources[i]);
    outcomes[i] = std::move(indexed.outcome);
    if (indexed.write) held.add(i, sources[i].path, std::move(*indexed.write), indexed.write_bytes);
  }
  held.store();

  std::string out = "[";
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (i > 0) out += ',';
    out += outcomes[i];
  }
  out += ']';
  return out;
}

Result<std::string> index_sources_blocking(const std::vector<SourceToIndex>& sources, bool index_later) {
  auto script = thread_parse_script();
  if (!script) return script.failure();
  auto out = index_sources_with(**script, sources, index_later);
  // A context keeps what its heap grew to (and the code it compiled) for as
  // long as it lives, and each worker thread would keep one: a context lasts
  // one group of sources, which costs a load of the script per group.
  release_thread_parse_script();
  return out;
}

}  // namespace tk::scan
