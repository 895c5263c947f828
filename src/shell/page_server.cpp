/*
 * Answers the requests the web view makes under the page's scheme. handle() refuses those from
 * another view or origin, then picks by path prefix between a command, a service and an embedded
 * file. Commands run either at once on the event loop or in the worker pool, whose completion
 * callbacks bring the answer back to the event loop; services answer through a callback that may
 * come later. The replies all end in finish_stream, which puts the same security headers on each.
 * Until set_view has been called, each request gets 403.
 */
#include "shell/page_server.hpp"

#include <cstring>
#include <memory>
#include <stdexcept>

#include <gio/gio.h>
#include <libsoup/soup.h>

#include "config.hpp"
#include "shell/answer_stream.hpp"

namespace tk::shell {

namespace {

// Both prefixes end in a slash, so cutting off their length leaves the bare name: "/__invoke/list"
// gives "list". A path without that last slash is looked up as a page file.
constexpr std::string_view kInvokePrefix = "/__invoke/";
constexpr std::string_view kServicePrefix = "/__service/";

// The match is case-sensitive, and anything unlisted goes out as application/octet-stream. Because
// responses also carry "nosniff", the engine won't guess a better type, so a new kind of page file
// needs its own line here.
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

// An unlisted status keeps its number but gets the phrase "Internal Server Error", so a new status
// needs a case here.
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

// `size` is announced as the content length and must be the exact number of bytes the stream
// yields. The response takes its own reference to the stream, so ours can be dropped on return.
void finish_stream(WebKitURISchemeRequest* request, int status, std::string_view content_type, GObjectPtr<GInputStream> stream,
                   gsize size) {
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason_for(status));
  // The view need not end in a null byte, which the C calls below rely on.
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
  // Taken before the move, after which the string no longer tells its length.
  const gsize size = body.size();
  finish_stream(request, status, content_type, GObjectPtr<GInputStream>(new_answer_stream(std::move(body))), size);
}

void respond_answer(WebKitURISchemeRequest* request, const Answer& answer) {
  // Copying the answer here would hold the event loop for large results;
  // callers that own the answer use the moving overload below.
  respond(request, answer.ok ? 200 : 500, answer.ok ? "application/json" : "text/plain; charset=utf-8", answer.text);
}

// A request without a body gives an empty string, not an error. One read may return fewer bytes
// than asked for, so the loop goes on until a read returns 0; a failed read discards what was
// gathered.
Result<std::string> read_request_body(WebKitURISchemeRequest* request) {
  std::string body;
  GObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return body;
  char buffer[65536];
  for (;;) {
    // A new slot each round, since GLib expects the error pointer to be null on entry.
    GErrorSlot error;
    const gssize n = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, error.out());
    if (n < 0) return fail(std::string("cannot read the request: ") + error.message());
    if (n == 0) break;
    body.append(buffer, static_cast<std::size_t>(n));
  }
  return body;
}

// WebKit keeps the bare `this` with no destroy callback, so the server must outlive the requests
// of this context.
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
    respond(request, 403, "text/plain; charset=utf-8", "forbidden");
    return;
  }
  // This view borrows the request's own string, so work that outlives the call must not keep it;
  // invoke's callbacks capture the command instead of the name.
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  if (path.starts_with(kInvokePrefix)) {
    // Commands and services may answer after this callback returns, so they get a reference of
    // their own. serve_file answers before returning and uses the lent pointer.
    invoke(ref_object(request), path.substr(kInvokePrefix.size()));
  } else if (path.starts_with(kServicePrefix)) {
    call_service(ref_object(request), path.substr(kServicePrefix.size()));
  } else {
    serve_file(request, path);
  }
}

void PageServer::serve_file(WebKitURISchemeRequest* request, std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  // "/app.js" is looked up as "/page/app.js" among the program's registered resources, not on the
  // disk.
  const std::string resource = "/page" + std::string(path);
  GErrorSlot error;
  GBytesPtr bytes(g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, error.out()));
  if (!bytes) {
    respond(request, 404, "text/plain; charset=utf-8", "not found");
    return;
  }
  finish(request, 200, content_type_for(path), std::move(bytes));
}

void PageServer::invoke(GObjectPtr<WebKitURISchemeRequest> request, std::string_view name) {
  const Command* command = find_command(name);
  if (command == nullptr) {
    respond(request.get(), 404, "text/plain; charset=utf-8", unknown_command_error(name));
    return;
  }
  if (std::strcmp(webkit_uri_scheme_request_get_http_method(request.get()), "POST") != 0) {
    respond(request.get(), 405, "text/plain; charset=utf-8", "commands are called with POST");
    return;
  }
  if (command->placement == Placement::event_loop) {
    // Event-loop commands carry tiny arguments.
    auto body = read_request_body(request.get());
    respond_answer(request.get(), body ? run_command(*command, *body, context_) : Answer::error(body.error()));
    return;
  }
  struct Call {
    GObjectPtr<WebKitURISchemeRequest> request;
    Answer answer;
  };
  // Shared because std::function needs copyable callbacks and the owning request pointer can only
  // be moved. The job writes the answer and a completion callback runs only after it, so the two
  // never touch it at once.
  auto call = std::make_shared<Call>(Call{std::move(request), {}});
  pool_.submit(
      // Worker commands never touch the context; it only serves set_tray_locale.
      [call, command] {
        auto body = read_request_body(call->request.get());
        call->answer = body ? run_command(*command, *body, CommandContext{}) : worker_failure(*command, body.error());
      },
      [call] {
        Answer& a = call->answer;
        respond(call->request.get(), a.ok ? 200 : 500, a.ok ? "application/json" : "text/plain; charset=utf-8",
                std::move(a.text));
      },
      [call, command](const std::string& cause) { respond_answer(call->request.get(), worker_failure(*command, cause)); });
}

void PageServer::call_service(GObjectPtr<WebKitURISchemeRequest> request, std::string_view name) {
  auto it = services_.find(name);
  if (it == services_.end()) {
    respond(request.get(), 404, "text/plain; charset=utf-8", "unknown service: " + std::string(name));
    return;
  }
  auto body = read_request_body(request.get());
  if (!body) {
    respond(request.get(), 500, "text/plain; charset=utf-8", body.error());
    return;
  }
  // Copies of the reply callback share this one pointer. The first reply empties it, so a second
  // does nothing instead of finishing the request twice.
  auto shared = std::make_shared<GObjectPtr<WebKitURISchemeRequest>>(std::move(request));
  it->second(std::move(*body), [shared](const Answer& answer) {
    if (*shared) respond_answer(shared->get(), answer);
    shared->reset();
  });
}

}  // namespace tk::shell
