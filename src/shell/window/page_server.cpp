#include "shell/window/page_server.hpp"

#include <cstring>
#include <memory>
#include <stdexcept>

#include <gio/gio.h>
#include <libsoup/soup.h>

#include "config.hpp"
#include "shell/window/answer_stream.hpp"
#include "shell/window/test_hooks.hpp"

namespace tk::shell {

namespace {

constexpr std::string_view kInvokePrefix = "/__invoke/";
constexpr std::string_view kServicePrefix = "/__service/";
constexpr const char* kText = "text/plain; charset=utf-8";

enum class RouteKind { file, command, service, refused };
struct Route {
  RouteKind kind;
  std::string_view name;
};

// True when any segment of the decoded path starts with "__", the mark of the
// bridge's routes: "/__service", "//__invoke/x" or "/%5F%5Fservice/x" are not
// page files and must never reach the file route. A path that does not
// decode (a bad escape, an escaped NUL) is nobody's file either.
bool names_a_bridge_route(std::string_view path) {
  GCharPtr decoded(g_uri_unescape_string(std::string(path).c_str(), nullptr));
  if (!decoded) return true;
  std::string_view rest = decoded.get();
  for (;;) {
    const std::size_t slash = rest.find('/');
    if (rest.substr(0, slash).starts_with("__")) return true;
    if (slash == std::string_view::npos) return false;
    rest.remove_prefix(slash + 1);
  }
}

Route route_for(std::string_view path) {
  if (path.starts_with(kInvokePrefix)) return {RouteKind::command, path.substr(kInvokePrefix.size())};
  if (path.starts_with(kServicePrefix)) return {RouteKind::service, path.substr(kServicePrefix.size())};
  return {names_a_bridge_route(path) ? RouteKind::refused : RouteKind::file, {}};
}

// A call of the page's bridge: a POST with the bridge header and a JSON body.
// A form can only send a urlencoded, multipart or text/plain body and no
// header of its own; a link, an image or a style sheet sends a GET.
bool is_bridge_call(WebKitURISchemeRequest* request, const char* method) {
  if (method == nullptr || std::strcmp(method, "POST") != 0) return false;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (headers == nullptr) return false;
  const char* mark = soup_message_headers_get_one(headers, kBridgeHeader);
  const char* type = soup_message_headers_get_content_type(headers, nullptr);
  return mark != nullptr && std::strcmp(mark, "1") == 0 && type != nullptr &&
         g_ascii_strcasecmp(type, "application/json") == 0;
}

std::string_view content_type_for(std::string_view path) {
  const auto ends_with = [&](std::string_view suffix) {
    return path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix;
  };
  if (ends_with(".html")) return "text/html; charset=utf-8";
  if (ends_with(".js") || ends_with(".mjs")) return "text/javascript; charset=utf-8";
  if (ends_with(".css")) return "text/css; charset=utf-8";
  if (ends_with(".json")) return "application/json";
  if (ends_with(".png")) return "image/png";
  if (ends_with(".svg")) return "image/svg+xml";
  if (ends_with(".woff2")) return "font/woff2";
  if (ends_with(".ico")) return "image/x-icon";
  return "application/octet-stream";
}

const char* reason_for(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    default: return "Internal Server Error";
  }
}

void finish_stream(WebKitURISchemeRequest* request, int status, std::string_view content_type, GObjectPtr<GInputStream> stream,
                   gsize size) {
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason_for(status));
  const std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  // The response takes ownership of the headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", config::kContentSecurityPolicy);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The page's own files are small and already in memory.
void finish(WebKitURISchemeRequest* request, int status, std::string_view content_type, GBytesPtr bytes) {
  const gsize size = g_bytes_get_size(bytes.get());
  finish_stream(request, status, content_type, GObjectPtr<GInputStream>(g_memory_input_stream_new_from_bytes(bytes.get())),
                size);
}

}  // namespace

void respond(WebKitURISchemeRequest* request, int status, std::string_view content_type, std::string body) {
  const gsize size = body.size();
  finish_stream(request, status, content_type, GObjectPtr<GInputStream>(new_answer_stream(std::move(body))), size);
}

void respond_answer(WebKitURISchemeRequest* request, const Answer& answer) {
  // Copies the text: only small answers come here (event-loop commands,
  // failures, services). A worker's answer, which may be large, is moved
  // into respond() by its caller instead.
  respond(request, answer.ok ? 200 : 500, answer.ok ? "application/json" : kText, answer.text);
}

Result<std::string> read_body(GInputStream* stream) {
  std::string body;
  if (stream == nullptr) return body;
  char buffer[65536];
  for (;;) {
    GErrorSlot error;
    const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, error.out());
    if (n < 0) return fail(std::string("cannot read the request: ") + error.message());
    if (n == 0) break;
    body.append(buffer, static_cast<std::size_t>(n));
  }
  return body;
}

void PageServer::register_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, config::kPageScheme, &PageServer::on_request, this, nullptr);
}

void PageServer::on_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<PageServer*>(self)->handle(request);
}

void PageServer::handle(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const std::string_view origin = config::kPageOrigin;
  // Only our own view, and only our own host, are ever answered.
  if (view_ == nullptr || webkit_uri_scheme_request_get_web_view(request) != view_ || uri == nullptr ||
      std::strncmp(uri, origin.data(), origin.size()) != 0 || (uri[origin.size()] != '/' && uri[origin.size()] != '\0')) {
    respond(request, 403, kText, "forbidden");
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const std::string_view path = raw_path != nullptr ? raw_path : "";
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const Route route = route_for(path);
  if (route.kind == RouteKind::file) {
    // Page files are only ever read: everything the page loads is a GET.
    if (method != nullptr && std::strcmp(method, "GET") != 0) {
      respond(request, 405, kText, "page files are read with GET");
      return;
    }
    serve_file(request, path);
    return;
  }
  const bool accepted = route.kind != RouteKind::refused && is_bridge_call(request, method);
  test_hooks::record_bridge_request(method != nullptr ? method : "", path, accepted);
  if (!accepted) {
    respond(request, 403, kText, "not a call of the page's bridge");
    return;
  }
  if (route.kind == RouteKind::command) {
    invoke(request, route.name);
  } else {
    call_service(request, route.name);
  }
}

void PageServer::serve_file(WebKitURISchemeRequest* request, std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  const std::string resource = "/page" + std::string(path);
  GErrorSlot error;
  GBytesPtr bytes(g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, error.out()));
  if (!bytes) {
    respond(request, 404, kText, "not found");
    return;
  }
  finish(request, 200, content_type_for(path), std::move(bytes));
}

void PageServer::invoke(WebKitURISchemeRequest* request, std::string_view name) {
  const Command* command = find_command(name);
  if (command == nullptr) {
    respond(request, 404, kText, unknown_command_error(name));
    return;
  }
  if (command->placement == Placement::event_loop) {
    // Event-loop commands carry tiny arguments.
    const LoopBound<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
    auto body = read_body(stream.get());
    respond_answer(request, body ? run_command(*command, *body, context_) : Answer::error(body.error()));
    return;
  }
  // The request and its body stream are taken here, on the event loop; the
  // worker only reads the stream. Whichever thread drops the call last, both
  // are released on the event loop.
  struct Call {
    LoopBound<WebKitURISchemeRequest> request;
    LoopBound<GInputStream> body;
    Answer answer;
  };
  auto call = std::make_shared<Call>();
  call->request = bind_to_loop(request);
  call->body = LoopBound<GInputStream>(webkit_uri_scheme_request_get_http_body(request));
  pool_.submit(
      // Worker commands never touch the context; it only serves set_tray_locale.
      [call, command] {
        auto body = read_body(call->body.get());
        call->answer = body ? run_command(*command, *body, CommandContext{}) : worker_failure(*command, body.error());
      },
      [call] {
        call->body.reset();
        Answer& a = call->answer;
        respond(call->request.get(), a.ok ? 200 : 500, a.ok ? "application/json" : kText, std::move(a.text));
      },
      [call, command](const std::string& cause) {
        call->body.reset();
        respond_answer(call->request.get(), worker_failure(*command, cause));
      });
}

void PageServer::call_service(WebKitURISchemeRequest* request, std::string_view name) {
  auto it = services_.find(name);
  if (it == services_.end()) {
    respond(request, 404, kText, "unknown service: " + std::string(name));
    return;
  }
  // Services' arguments are tiny: read them here.
  const LoopBound<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  auto body = read_body(stream.get());
  if (!body) {
    respond(request, 500, kText, body.error());
    return;
  }
  // A service may keep the reply (a dialog, a download) and drop it on any
  // thread; the request is still released on the event loop.
  auto shared = std::make_shared<LoopBound<WebKitURISchemeRequest>>(bind_to_loop(request));
  it->second(std::move(*body), [shared](const Answer& answer) {
    if (*shared) respond_answer(shared->get(), answer);
    shared->reset();
  });
}

}  // namespace tk::shell
