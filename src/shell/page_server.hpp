#pragma once
// Serves the program's own page under its custom scheme, every response under
// the content-security policy, and routes the bridge's requests.
//
//   GET  threadkeep://app/<file>            the embedded page files
//   POST threadkeep://app/__invoke/<name>   a command (commands.hpp)
//   POST threadkeep://app/__service/<name>  a shell service (folder picker, opener, ...)

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "commands.hpp"
#include "shell/handles.hpp"
#include "shell/worker_pool.hpp"
#include "util/result.hpp"

namespace tk::shell {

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
  void invoke(GObjectPtr<WebKitURISchemeRequest> request, std::string_view name);
  void call_service(GObjectPtr<WebKitURISchemeRequest> request, std::string_view name);

  WorkerPool& pool_;
  CommandContext& context_;
  std::map<std::string, ServiceHandler, std::less<>> services_;
  WebKitWebView* view_ = nullptr;
};

// Reads a request body to its end (blocking; call off the event loop for
// commands, whose bodies can be many megabytes).
Result<std::string> read_request_body(WebKitURISchemeRequest* request);

}  // namespace tk::shell
