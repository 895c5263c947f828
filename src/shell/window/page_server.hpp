#pragma once
// Serves the program's own page under its custom scheme, every response under
// the content-security policy, and routes the bridge's requests.
//
//   GET  threadkeep://app/<file>            the embedded page files
//   POST threadkeep://app/__invoke/<name>   a command (commands.hpp)
//   POST threadkeep://app/__service/<name>  a shell service (folder picker, opener, ...)
//
// Message content is hostile, and a form, a link, an image or a style sheet
// in it can make the view request any URL of our own origin. So a command or
// a service is answered only for a POST that carries the bridge header and a
// JSON body, which only the page's own script can send; anything else on
// those routes is refused with 403, and the file route never answers them.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "commands.hpp"
#include "util/glib_handles.hpp"
#include "shell/runtime/loop_bound.hpp"
#include "shell/runtime/worker_pool.hpp"
#include "util/result.hpp"

namespace tk::shell {

// The header every call of the page's bridge carries; a form cannot set it.
inline constexpr const char* kBridgeHeader = "X-Threadkeep-Bridge";

// Answers one scheme request from the event-loop thread. Large bodies are
// handed over without copying; the stream is consumed by WebKit off the loop.
void respond(WebKitURISchemeRequest* request, int status, std::string_view content_type, std::string body);
void respond_answer(WebKitURISchemeRequest* request, const Answer& answer);

// A shell service: runs on the event-loop thread with the request body and
// answers once through `reply` (possibly later, e.g. after a dialog).
using ServiceHandler = std::function<void(std::string body, std::function<void(Answer)> reply)>;

class PageServer {
 public:
  PageServer(WorkerPool& pool, CommandContext& context) : pool_(pool), context_(context) {}

  void register_scheme(WebKitWebContext* context);
  void add_service(std::string name, ServiceHandler handler) { services_[std::move(name)] = std::move(handler); }
  // Only requests from this view are served; set once the view exists.
  void set_view(WebKitWebView* view) { view_ = view; }

 private:
  static void on_request(WebKitURISchemeRequest* request, gpointer self);
  void handle(WebKitURISchemeRequest* request);
  void serve_file(WebKitURISchemeRequest* request, std::string_view path);
  void invoke(WebKitURISchemeRequest* request, std::string_view name);
  void call_service(WebKitURISchemeRequest* request, std::string_view name);

  WorkerPool& pool_;
  CommandContext& context_;
  std::map<std::string, ServiceHandler, std::less<>> services_;
  WebKitWebView* view_ = nullptr;
};

// Reads a request body stream to its end; a null stream is an empty body.
// Blocking: commands' bodies can be many megabytes, so their streams are
// taken from the request on the event loop and read on a worker.
Result<std::string> read_body(GInputStream* stream);

}  // namespace tk::shell
