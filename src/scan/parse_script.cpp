/*
 * Runs the parse script in a JavaScriptCore context and carries texts in and results out as UTF-8.
 * A ParseScript keeps the script's source beside its engine, so that an engine stopped by the time
 * limit can be dropped and built again at the next call. Indexing hands the script one source with
 * its side texts, then pulls the cache write slice by slice into the caller's sink. Each thread
 * has its own ParseScript, loaded on first use and kept until it is released or the thread ends.
 */
#include "scan/parse_script.hpp"

#include <JavaScriptCore/JavaScript.h>
#include <gio/gio.h>
#include <glib.h>

#include <atomic>
#include <vector>

#include "scan/engine_private.hpp"
#include "scan/engine_signals.hpp"
#include "util/glib_handles.hpp"
#include "util/utf8.hpp"

extern "C" {
#include "scan/script_resource.h"
}

namespace tk::scan {

namespace {

struct StringDeleter {
  void operator()(OpaqueJSString* s) const { JSStringRelease(s); }
};
using JsString = std::unique_ptr<OpaqueJSString, StringDeleter>;

struct ContextDeleter {
  void operator()(OpaqueJSContext* c) const { JSGlobalContextRelease(c); }
};
struct GroupDeleter {
  void operator()(const OpaqueJSContextGroup* g) const { JSContextGroupRelease(g); }
};

// UTF-8 to the engine's UTF-16 strings. Texts with NUL characters or
// invalid bytes convert as they are read: a NUL stays a character, an
// invalid byte becomes U+FFFD (the readers answer valid UTF-8 anyway).
JsString js_string(std::string_view utf8) {
  std::vector<JSChar> units;
  // The byte count is an upper bound on the units: one to three bytes give one unit, four bytes
  // give two, and an invalid byte gives one.
  units.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    const std::size_t length = utf8::sequence_length(utf8, at);
    if (length == 0) {
      units.push_back(0xFFFD);
      // Just one byte is skipped, so a valid sequence that starts right after a bad byte is still
      // read.
      ++at;
      continue;
    }
    const char32_t c = utf8::decode(utf8, at, length);
    at += length;
    if (c >= 0x10000) {
      // Characters above U+FFFF become a surrogate pair. For U+1F600 the offset is 0xF600: its
      // upper bits, 0x3D, give 0xD83D and its low ten bits, 0x200, give 0xDE00.
      units.push_back(static_cast<JSChar>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<JSChar>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<JSChar>(c));
    }
  }
  return JsString(JSStringCreateWithCharacters(units.data(), units.size()));
}

// A long text without NUL characters converts in the engine, which keeps an
// all-ASCII text in one byte per character.
JsString js_text(const std::string& utf8) {
  // The engine's UTF-8 conversion takes a C string and would end the text at its first NUL.
  if (utf8.find('\0') != std::string::npos) return js_string(utf8);
  return JsString(JSStringCreateWithUTF8CString(utf8.c_str()));
}

std::string utf8_of(JSStringRef s) {
  const std::size_t max = JSStringGetMaximumUTF8CStringSize(s);
  std::string out(max, '\0');
  const std::size_t written = JSStringGetUTF8CString(s, out.data(), max);
  // The count written includes the terminating NUL, which is cut off here: "abc" counts 4 and
  // keeps 3. A count of 0 means that nothing was converted and gives an empty string.
  out.resize(written > 0 ? written - 1 : 0);
  return out;
}

// The member names of the texts' object the script takes.
struct TextNames {
  JSStringRef text;
  JSStringRef sidecar_text;
  JSStringRef context_text;
  JSStringRef subagent_texts;
  JSStringRef path;
};

}  // namespace

// One loaded script with its context. The time limit's callback holds this object's address, so it
// lives on the heap and stays put while its owning pointer moves. The order of the members
// matters: they are destroyed in reverse, so the context is released before its group, and the
// destructor's body runs while both still exist.
struct ParseScript::Engine {
  std::unique_ptr<const OpaqueJSContextGroup, GroupDeleter> group;
  std::unique_ptr<OpaqueJSContext, ContextDeleter> context;
  // The collector does not look for references in this object, so the functions are protected when
  // they are found and unprotected in the destructor. After a successful load the first two are
  // set, and context_file may still be null.
  JSObjectRef index = nullptr;
  JSObjectRef sidecar = nullptr;
  JSObjectRef context_file = nullptr;
  JsString outcome_name{JSStringCreateWithUTF8CString("outcome")};
  JsString next_write_name{JSStringCreateWithUTF8CString("nextWrite")};
  JsString text_name{JSStringCreateWithUTF8CString("text")};
  JsString sidecar_text_name{JSStringCreateWithUTF8CString("sidecarText")};
  JsString context_text_name{JSStringCreateWithUTF8CString("contextText")};
  JsString subagent_texts_name{JSStringCreateWithUTF8CString("subagentTexts")};
  JsString path_name{JSStringCreateWithUTF8CString("path")};
  JsString capacity_name{JSStringCreateWithUTF8CString("heapCapacity")};
  // Set by the time limit's callback when it ends a call.
  std::atomic<bool> timed_out = false;

  JSContextRef ctx() const { return context.get(); }

  // The names are borrowed from this engine and must not be used after it is dropped.
  TextNames names() const {
    return {text_name.get(), sidecar_text_name.get(), context_text_name.get(), subagent_texts_name.get(), path_name.get()};
  }

  // Answering true ends the running call, which then comes back to its caller with an exception.
  // The flag is what tells that apart from an error the script threw itself.
  static bool end_the_call(JSContextRef, void* engine) {
    static_cast<Engine*>(engine)->timed_out = true;
    return true;
  }

  // The error of a call that threw or was ended.
  Failure failure_of(JSValueRef exception) {
    // The flag is tested first, so a stopped call gets the fixed message whatever its exception
    // says.
    if (timed_out) return fail(kParseTookTooLong);
    return fail(error_text(exception));
  }

  std::string error_text(JSValueRef exception) const {
    // Turning the exception into text can itself fail, for instance when its toString throws, and
    // then a general message stands in.
    JSStringRef text = JSValueToStringCopy(ctx(), exception, nullptr);
    if (text == nullptr) return "the parse failed";
    JsString owned(text);
    return utf8_of(text);
  }

  // Reading a property can run script code, so it may throw. A value that is not already a string
  // is refused rather than converted.
  Result<std::string> string_member(JSObjectRef object, JSStringRef name) const {
    JSValueRef exception = nullptr;
    JSValueRef value = JSObjectGetProperty(ctx(), object, name, &exception);
    if (exception != nullptr) return fail(error_text(exception));
    if (!JSValueIsString(ctx(), value)) return fail("the parse script answered no text");
    JsString text(JSValueToStringCopy(ctx(), value, nullptr));
    return utf8_of(text.get());
  }

  // The null checks matter for an engine given up halfway through load_engine, which may have
  // found none or just some of its functions.
  ~Engine() {
    if (index != nullptr) JSValueUnprotect(ctx(), index);
    if (sidecar != nullptr) JSValueUnprotect(ctx(), sidecar);
    if (context_file != nullptr) JSValueUnprotect(ctx(), context_file);
  }
};

ParseScript::ParseScript(std::string script, double time_limit_seconds, std::unique_ptr<Engine> engine)
    : script_(std::move(script)), time_limit_seconds_(time_limit_seconds), engine_(std::move(engine)) {}
ParseScript::~ParseScript() = default;

// The script's text is copied into the object, so the caller's view need not outlive this call and
// engine() can load the same text again later.
Result<std::unique_ptr<ParseScript>> ParseScript::load(std::string_view script, double time_limit_seconds) {
  auto engine = load_engine(script, time_limit_seconds);
  if (!engine) return engine.failure();
  return std::unique_ptr<ParseScript>(new ParseScript(std::string(script), time_limit_seconds, std::move(engine).value()));
}

// Answers the current engine, or loads a fresh one after drop_if_stopped has let the last one go.
// The pointer holds until the next drop, so callers ask again for each call.
Result<ParseScript::Engine*> ParseScript::engine() {
  if (!engine_) {
    auto fresh = load_engine(script_, time_limit_seconds_);
    if (!fresh) return fresh.failure();
    engine_ = std::move(fresh).value();
  }
  return engine_.get();
}

// timed_out is not cleared anywhere, so an engine that was kept after a stop would report its
// later errors as time-outs too. Call this when nothing more is read from the engine: its context
// and functions go with it.
void ParseScript::drop_if_stopped() {
  if (engine_ && engine_->timed_out) engine_.reset();
}

Result<std::unique_ptr<ParseScript::Engine>> ParseScript::load_engine(std::string_view script, double time_limit_seconds) {
  auto engine = std::make_unique<Engine>();
  engine->group.reset(JSContextGroupCreate());
  // The engine has its signal handler by now.
  keep_errno_across_engine_signals();
  // Set before the script is evaluated, so that a load that does not finish is ended as well.
  JSContextGroupSetExecutionTimeLimit(engine->group.get(), time_limit_seconds, &Engine::end_the_call, engine.get());
  engine->context.reset(JSGlobalContextCreateInGroup(engine->group.get(), nullptr));
  JSContextRef ctx = engine->ctx();

  JSValueRef exception = nullptr;
  JsString source = js_string(script);
  JSEvaluateScript(ctx, source.get(), nullptr, nullptr, 1, &exception);
  if (exception != nullptr) return fail("the parse script failed to load: " + engine->failure_of(exception).message);

  JsString global_name(JSStringCreateWithUTF8CString("threadkeepIndex"));
  JSValueRef api = JSObjectGetProperty(ctx, JSContextGetGlobalObject(ctx), global_name.get(), nullptr);
  if (!JSValueIsObject(ctx, api)) return fail("the parse script defines no threadkeepIndex");
  JSObjectRef api_object = JSValueToObject(ctx, api, nullptr);
  // Finds a member of the script's object by name and protects it. A member that is missing or
  // cannot be called gives null, and the caller decides whether that is an error.
  const auto function = [&](const char* name) -> JSObjectRef {
    JsString key(JSStringCreateWithUTF8CString(name));
    JSValueRef value = JSObjectGetProperty(ctx, api_object, key.get(), nullptr);
    if (!JSValueIsObject(ctx, value)) return nullptr;
    JSObjectRef object = JSValueToObject(ctx, value, nullptr);
    if (!JSObjectIsFunction(ctx, object)) return nullptr;
    JSValueProtect(ctx, object);
    return object;
  };
  engine->index = function("indexSource");
  engine->sidecar = function("sidecarOf");
  if (engine->index == nullptr || engine->sidecar == nullptr) return fail("the parse script lacks its functions");
  // Optional: a script without it reads no second file.
  engine->context_file = function("contextOf");
  return engine;
}

std::optional<std::string> ParseScript::sidecar_of(std::string_view agent, std::string_view path) {
  return side_path_of(SideFile::sidecar, agent, path);
}

std::optional<std::string> ParseScript::context_of(std::string_view agent, std::string_view path) {
  return side_path_of(SideFile::context, agent, path);
}

// Every failure here reads as "no such file": an engine that does not load, a call that throws, an
// answer that is not a string, or an empty path. The source can still be indexed without its side
// file, and index meets a load failure again and reports it.
std::optional<std::string> ParseScript::side_path_of(SideFile file, std::string_view agent, std::string_view path) {
  auto engine = this->engine();
  if (!engine) return std::nullopt;
  JSObjectRef function = file == SideFile::sidecar ? (*engine)->sidecar : (*engine)->context_file;
  if (function == nullptr) return std::nullopt;
  JSContextRef ctx = (*engine)->ctx();
  JsString a = js_string(agent);
  JsString p = js_string(path);
  const JSValueRef args[] = {JSValueMakeString(ctx, a.get()), JSValueMakeString(ctx, p.get())};
  JSValueRef exception = nullptr;
  JSValueRef value = JSObjectCallAsFunction(ctx, function, nullptr, 2, args, &exception);
  if (exception != nullptr) {
    // An ordinary exception leaves the engine in use. One that came from the time limit drops it,
    // so the next call starts on a fresh one.
    drop_if_stopped();
    return std::nullopt;
  }
  if (!JSValueIsString(ctx, value)) return std::nullopt;
  JsString text(JSValueToStringCopy(ctx, value, nullptr));
  std::string out = utf8_of(text.get());
  if (out.empty()) return std::nullopt;
  return out;
}

namespace {

// The object the script takes a source's texts from. Made in a frame of its
// own, so that no stale slot of the caller's keeps the long texts reachable
// (the collector scans the stack conservatively) once the script lets go of
// them.
[[gnu::noinline]] JSObjectRef source_texts(JSContextRef ctx, const TextNames& names, std::string text,
                                           SideTexts side) {
  JSObjectRef texts = JSObjectMake(ctx, nullptr, nullptr);
  const auto take_text = [ctx](std::string& owned) {
    JsString t = js_text(owned);
    owned = std::string();
    return JSValueMakeString(ctx, t.get());
  };
  JSObjectSetProperty(ctx, texts, names.text, take_text(text), kJSPropertyAttributeNone, nullptr);
  // An absent text is passed as null, so the script finds the same members on the object for each
  // source.
  JSValueRef sidecar = JSValueMakeNull(ctx);
  if (side.sidecar) sidecar = take_text(side.sidecar->text);
  // The native copy goes once the engine has its own, before the next text is converted, so that
  // large side texts are not held twice for longer than needed.
  side.sidecar.reset();
  JSObjectSetProperty(ctx, texts, names.sidecar_text, sidecar, kJSPropertyAttributeNone, nullptr);
  // [{path, text}, ...] of the sub-agents' logs, null when there are none.
  JSValueRef subagents = JSValueMakeNull(ctx);
  if (!side.subagents.empty()) {
    std::vector<JSValueRef> items;
    items.reserve(side.subagents.size());
    for (SideText& sub : side.subagents) {
      JSObjectRef item = JSObjectMake(ctx, nullptr, nullptr);
      JsString p = js_string(sub.path);
      JSObjectSetProperty(ctx, item, names.path, JSValueMakeString(ctx, p.get()), kJSPropertyAttributeNone, nullptr);
      JSObjectSetProperty(ctx, item, names.text, take_text(sub.text), kJSPropertyAttributeNone, nullptr);
      items.push_back(item);
    }
    side.subagents.clear();
    subagents = JSObjectMakeArray(ctx, items.size(), items.data(), nullptr);
  }
  JSObjectSetProperty(ctx, texts, names.subagent_texts, subagents, kJSPropertyAttributeNone, nullptr);
  JSValueRef context = JSValueMakeNull(ctx);
  if (side.context) context = take_text(side.context->text);
  side.context.reset();
  JSObjectSetProperty(ctx, texts, names.context_text, context, kJSPropertyAttributeNone, nullptr);
  return texts;
}

}  // namespace

Result<std::string> ParseScript::index(std::string_view agent, std::string_view path, std::string_view stamp,
                                       std::string text, SideTexts side, const WriteSliceSink& take) {
  auto engine = this->engine();
  if (!engine) return engine.failure();
  // The outcome is a string of its own and not a value in the engine, so it survives the drop that
  // may follow.
  auto outcome = index_in(**engine, agent, path, stamp, std::move(text), std::move(side), take);
  drop_if_stopped();
  return outcome;
}

// Calls the script once for a record with the outcome's text and a nextWrite function, then calls
// that function until it answers null. Slices reach the sink one at a time, so the whole write
// need not exist as one string. A failure can come after some slices were taken, so the caller
// must throw away what the sink gathered unless this succeeds.
Result<std::string> ParseScript::index_in(Engine& engine, std::string_view agent, std::string_view path,
                                          std::string_view stamp, std::string text, SideTexts side,
                                          const WriteSliceSink& take) {
  JSContextRef ctx = engine.ctx();
  JsString a = js_string(agent);
  JsString p = js_string(path);
  JsString s = js_string(stamp);
  const JSValueRef args[] = {
      JSValueMakeString(ctx, a.get()), JSValueMakeString(ctx, p.get()), JSValueMakeString(ctx, s.get()),
      source_texts(ctx, engine.names(), std::move(text), std::move(side))};
  JSValueRef exception = nullptr;
  JSValueRef value = JSObjectCallAsFunction(ctx, engine.index, nullptr, 4, args, &exception);
  if (exception != nullptr) return engine.failure_of(exception);
  if (!JSValueIsObject(ctx, value)) return fail("the parse script answered no record");
  JSObjectRef record = JSValueToObject(ctx, value, nullptr);
  auto outcome = engine.string_member(record, engine.outcome_name.get());
  if (!outcome) return outcome.failure();
  JSValueRef next = JSObjectGetProperty(ctx, record, engine.next_write_name.get(), &exception);
  if (exception != nullptr || !JSValueIsObject(ctx, next)) return fail("the parse script answered no writes");
  JSObjectRef next_write = JSValueToObject(ctx, next, nullptr);
  if (!JSObjectIsFunction(ctx, next_write)) return fail("the parse script answered no writes");
  // The counter serves to tell an empty write from a finished one: null at the first call is an
  // error, while two slices and then null is a complete write of two.
  for (std::size_t slices = 0;; ++slices) {
    JSValueRef slice = JSObjectCallAsFunction(ctx, next_write, nullptr, 0, nullptr, &exception);
    // Each slice is a fresh call into the script, so it can throw or run out of time even though
    // the parse itself succeeded.
    if (exception != nullptr) return engine.failure_of(exception);
    if (JSValueIsNull(ctx, slice)) {
      if (slices == 0) return fail("the parse script answered no writes");
      break;
    }
    if (!JSValueIsString(ctx, slice)) return fail("the parse script answered a write that is no text");
    JsString slice_text(JSValueToStringCopy(ctx, slice, nullptr));
    // A sink that answers false ends the pull at once. The message here is general, and the sink
    // has to remember its own reason, as index_one does.
    if (!take(utf8_of(slice_text.get()))) return fail("the parse script answered a write the cache cannot take");
  }
  return outcome;
}

// Does nothing while no engine is loaded, as after a time-out: there is no heap to collect, and
// loading one for this would be waste.
void ParseScript::collect() {
  if (engine_) JSSynchronousGarbageCollectForDebugging(engine_->ctx());
}

std::size_t ParseScript::heap_capacity() {
  if (!engine_) return 0;
  JSContextRef ctx = engine_->ctx();
  JSObjectRef statistics = JSGetMemoryUsageStatistics(ctx);
  if (statistics == nullptr) return 0;
  // A statistic that is missing reads as undefined and converts to NaN. NaN is not greater than 0,
  // so the answer is then 0 and the cast is not reached with it.
  const double bytes = JSValueToNumber(ctx, JSObjectGetProperty(ctx, statistics, engine_->capacity_name.get(), nullptr), nullptr);
  return bytes > 0 ? static_cast<std::size_t>(bytes) : 0;
}

void return_free_engine_memory() { WTF::releaseFastMallocFreeMemory(); }

namespace {

thread_local std::unique_ptr<ParseScript> this_thread_script;

}  // namespace

void release_thread_parse_script() {
  if (!this_thread_script) return;
  // The context goes first, since its memory has to be free in the allocator before the pages can
  // be handed back. The next thread_parse_script on this thread loads the script again.
  this_thread_script.reset();
  return_free_engine_memory();
}

namespace {

// The script built into the program, looked up once for every thread: the
// resource's first lookup is not safe to run on several threads at once.
const std::optional<std::string>& built_in_script() {
  // C++ runs the initializer of a local static once, while other threads that arrive wait for it.
  // A failed lookup is remembered in the same way and not tried again.
  static const std::optional<std::string> text = []() -> std::optional<std::string> {
    GBytesPtr bytes(g_resource_lookup_data(tk_core_script_get_resource(), "/org/threadkeep/core/parse.js",
                                           G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
    if (!bytes) return std::nullopt;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    // Copied with its explicit size, so the text does not depend on a terminating NUL and outlives
    // the handle to the resource's bytes.
    return std::string(data, size);
  }();
  return text;
}

}  // namespace

// The pointer belongs to the calling thread and holds until release_thread_parse_script or the
// thread's end.
Result<ParseScript*> thread_parse_script() {
  auto& script = this_thread_script;
  // A failed load is remembered for the life of the thread, so later groups of sources get the
  // same error without evaluating the script again. Releasing the thread's script does not clear
  // it.
  thread_local std::optional<std::string> load_error;
  if (script) return script.get();
  if (load_error) return fail(*load_error);
  const std::optional<std::string>& text = built_in_script();
  if (!text) {
    load_error = "the parse script is missing from this build";
    return fail(*load_error);
  }
  auto loaded = ParseScript::load(*text);
  if (!loaded) {
    load_error = loaded.error();
    return fail(*load_error);
  }
  script = std::move(loaded).value();
  return script.get();
}

}  // namespace tk::scan
