#include "scan/parse_script.hpp"

#include <JavaScriptCore/JavaScript.h>
#include <gio/gio.h>
#include <glib.h>

#include <vector>

extern "C" {
#include "scan/script_resource.h"
}

// Exported by the engine beside its public interface (declared in its
// private headers, which are not installed): a full collection now, where
// JSGarbageCollect only hints that one is due.
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);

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
  units.reserve(utf8.size());
  const char* p = utf8.data();
  const char* end = p + utf8.size();
  while (p < end) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte < 0x80) {
      units.push_back(byte);
      ++p;
      continue;
    }
    const gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      units.push_back(0xFFFD);
      ++p;
      continue;
    }
    if (c >= 0x10000) {
      units.push_back(static_cast<JSChar>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<JSChar>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<JSChar>(c));
    }
    p = g_utf8_next_char(p);
  }
  return JsString(JSStringCreateWithCharacters(units.data(), units.size()));
}

// A long text without NUL characters converts in the engine, which keeps an
// all-ASCII text in one byte per character.
JsString js_text(const std::string& utf8) {
  if (utf8.find('\0') != std::string::npos) return js_string(utf8);
  return JsString(JSStringCreateWithUTF8CString(utf8.c_str()));
}

std::string utf8_of(JSStringRef s) {
  const std::size_t max = JSStringGetMaximumUTF8CStringSize(s);
  std::string out(max, '\0');
  const std::size_t written = JSStringGetUTF8CString(s, out.data(), max);
  out.resize(written > 0 ? written - 1 : 0);
  return out;
}

}  // namespace

struct ParseScript::Engine {
  std::unique_ptr<const OpaqueJSContextGroup, GroupDeleter> group;
  std::unique_ptr<OpaqueJSContext, ContextDeleter> context;
  JSObjectRef index = nullptr;
  JSObjectRef sidecar = nullptr;
  JSStringRef outcome_name = nullptr;
  JSStringRef writes_name = nullptr;
  JSStringRef length_name = nullptr;

  JSContextRef ctx() const { return context.get(); }

  std::string error_text(JSValueRef exception) const {
    JSStringRef text = JSValueToStringCopy(ctx(), exception, nullptr);
    if (text == nullptr) return "the parse failed";
    JsString owned(text);
    return utf8_of(text);
  }

  Result<std::string> string_member(JSObjectRef object, JSStringRef name) const {
    JSValueRef exception = nullptr;
    JSValueRef value = JSObjectGetProperty(ctx(), object, name, &exception);
    if (exception != nullptr) return fail(error_text(exception));
    if (!JSValueIsString(ctx(), value)) return fail("the parse script answered no text");
    JsString text(JSValueToStringCopy(ctx(), value, nullptr));
    return utf8_of(text.get());
  }

  ~Engine() {
    if (outcome_name != nullptr) JSStringRelease(outcome_name);
    if (writes_name != nullptr) JSStringRelease(writes_name);
    if (length_name != nullptr) JSStringRelease(length_name);
    if (index != nullptr) JSValueUnprotect(ctx(), index);
    if (sidecar != nullptr) JSValueUnprotect(ctx(), sidecar);
  }
};

ParseScript::ParseScript(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}
ParseScript::~ParseScript() = default;

Result<std::unique_ptr<ParseScript>> ParseScript::load(std::string_view script) {
  auto engine = std::make_unique<Engine>();
  engine->group.reset(JSContextGroupCreate());
  engine->context.reset(JSGlobalContextCreateInGroup(engine->group.get(), nullptr));
  JSContextRef ctx = engine->ctx();

  JSValueRef exception = nullptr;
  JsString source = js_string(script);
  JSEvaluateScript(ctx, source.get(), nullptr, nullptr, 1, &exception);
  if (exception != nullptr) return fail("the parse script failed to load: " + engine->error_text(exception));

  JsString global_name(JSStringCreateWithUTF8CString("threadkeepIndex"));
  JSValueRef api = JSObjectGetProperty(ctx, JSContextGetGlobalObject(ctx), global_name.get(), nullptr);
  if (!JSValueIsObject(ctx, api)) return fail("the parse script defines no threadkeepIndex");
  JSObjectRef api_object = JSValueToObject(ctx, api, nullptr);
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
  engine->outcome_name = JSStringCreateWithUTF8CString("outcome");
  engine->writes_name = JSStringCreateWithUTF8CString("writes");
  engine->length_name = JSStringCreateWithUTF8CString("length");
  return std::unique_ptr<ParseScript>(new ParseScript(std::move(engine)));
}

std::optional<std::string> ParseScript::sidecar_of(std::string_view agent, std::string_view path) {
  JSContextRef ctx = engine_->ctx();
  JsString a = js_string(agent);
  JsString p = js_string(path);
  const JSValueRef args[] = {JSValueMakeString(ctx, a.get()), JSValueMakeString(ctx, p.get())};
  JSValueRef exception = nullptr;
  JSValueRef value = JSObjectCallAsFunction(ctx, engine_->sidecar, nullptr, 2, args, &exception);
  if (exception != nullptr || !JSValueIsString(ctx, value)) return std::nullopt;
  JsString text(JSValueToStringCopy(ctx, value, nullptr));
  std::string out = utf8_of(text.get());
  if (out.empty()) return std::nullopt;
  return out;
}

Result<IndexedSource> ParseScript::index(std::string_view agent, std::string_view path, std::string_view stamp,
                                         const std::string& text, const std::optional<std::string>& sidecar_text) {
  JSContextRef ctx = engine_->ctx();
  JsString a = js_string(agent);
  JsString p = js_string(path);
  JsString s = js_string(stamp);
  JSValueRef body;
  {
    JsString t = js_text(text);
    body = JSValueMakeString(ctx, t.get());
  }
  JSValueRef side = JSValueMakeNull(ctx);
  if (sidecar_text) {
    JsString owned = js_text(*sidecar_text);
    side = JSValueMakeString(ctx, owned.get());
  }
  const JSValueRef args[] = {JSValueMakeString(ctx, a.get()), JSValueMakeString(ctx, p.get()),
                             JSValueMakeString(ctx, s.get()), body, side};
  JSValueRef exception = nullptr;
  JSValueRef value = JSObjectCallAsFunction(ctx, engine_->index, nullptr, 5, args, &exception);
  if (exception != nullptr) return fail(engine_->error_text(exception));
  if (!JSValueIsObject(ctx, value)) return fail("the parse script answered no record");
  JSObjectRef record = JSValueToObject(ctx, value, nullptr);
  auto outcome = engine_->string_member(record, engine_->outcome_name);
  if (!outcome) return outcome.failure();
  JSValueRef writes = JSObjectGetProperty(ctx, record, engine_->writes_name, &exception);
  if (exception != nullptr || !JSValueIsArray(ctx, writes)) return fail("the parse script answered no writes");
  JSObjectRef list = JSValueToObject(ctx, writes, nullptr);
  const double count = JSValueToNumber(ctx, JSObjectGetProperty(ctx, list, engine_->length_name, nullptr), nullptr);
  IndexedSource indexed{std::move(outcome).value(), {}};
  for (unsigned i = 0; i < static_cast<unsigned>(count); ++i) {
    JSValueRef slice = JSObjectGetPropertyAtIndex(ctx, list, i, &exception);
    if (exception != nullptr || !JSValueIsString(ctx, slice)) return fail("the parse script answered a write that is no text");
    JsString slice_text(JSValueToStringCopy(ctx, slice, nullptr));
    indexed.write_slices.push_back(utf8_of(slice_text.get()));
  }
  if (indexed.write_slices.empty()) return fail("the parse script answered no writes");
  return indexed;
}

void ParseScript::collect() { JSSynchronousGarbageCollectForDebugging(engine_->ctx()); }

Result<ParseScript*> thread_parse_script() {
  thread_local std::unique_ptr<ParseScript> script;
  thread_local std::optional<std::string> load_error;
  if (script) return script.get();
  if (load_error) return fail(*load_error);
  GBytes* bytes = g_resource_lookup_data(tk_core_script_get_resource(), "/org/threadkeep/core/parse.js",
                                         G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) {
    load_error = "the parse script is missing from this build";
    return fail(*load_error);
  }
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  auto loaded = ParseScript::load(std::string_view(data, size));
  g_bytes_unref(bytes);
  if (!loaded) {
    load_error = loaded.error();
    return fail(*load_error);
  }
  script = std::move(loaded).value();
  return script.get();
}

}  // namespace tk::scan
