#include "shell/watch_service.hpp"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "shell/test_hooks.hpp"

namespace tk::shell {

namespace {

// An open request is answered empty after this long.
constexpr guint kKeepaliveSeconds = 25;

watch::WatcherOptions watcher_options() {
  watch::WatcherOptions options;
#if THREADKEEP_TEST_BUILD
  // End-to-end tests run out of watches on purpose and poll quickly.
  if (const char* budget = std::getenv("THREADKEEP_TEST_WATCH_BUDGET"); budget != nullptr && *budget != '\0') {
    options.watch_budget = static_cast<std::size_t>(std::strtoull(budget, nullptr, 10));
  }
  if (const char* poll = std::getenv("THREADKEEP_TEST_WATCH_POLL_MS"); poll != nullptr && *poll != '\0') {
    options.poll = std::chrono::milliseconds(std::strtoll(poll, nullptr, 10));
  }
#endif
  return options;
}

}  // namespace

WatchService::WatchService(Application& app) : app_(app) {}

WatchService::~WatchService() {
  if (keepalive_ != 0) g_source_remove(keepalive_);
}

void WatchService::install() {
  WorkerPool& pool = app_.worker_pool();
  watcher_ = std::make_unique<watch::SourceWatcher>(
      [&pool](std::function<void()> work, std::function<void()> done) {
        // A walk that fails leaves that part unwatched; the next poll tries again.
        pool.submit(std::move(work), std::move(done), [](std::string) {});
      },
      [this](std::vector<std::string> scopes) { on_changes(std::move(scopes)); }, watcher_options());

  app_.page_server().add_service("watch_changes", [this](const std::string&, std::function<void(Answer)> reply) {
    if (waiting_) waiting_(Answer::success("{\"scopes\":[]}"));
    waiting_ = std::move(reply);
    if (!unread_.empty()) {
      answer_waiting();
    } else {
      arm_keepalive();
    }
  });
  watcher_->start();
}

void WatchService::on_changes(std::vector<std::string> scopes) {
  unread_.add_all(scopes);
  if (waiting_) answer_waiting();
}

void WatchService::answer_waiting() {
  if (keepalive_ != 0) {
    g_source_remove(keepalive_);
    keepalive_ = 0;
  }
  auto reply = std::move(waiting_);
  waiting_ = nullptr;
  if (!reply) return;
  nlohmann::json answer = {{"scopes", unread_.take()}};
  // Paths are bytes; a name that is not UTF-8 is written with U+FFFD, as discovery writes it.
  reply(Answer::success(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

void WatchService::arm_keepalive() {
  if (keepalive_ != 0) g_source_remove(keepalive_);
  keepalive_ = g_timeout_add_seconds(kKeepaliveSeconds, [](gpointer self) -> gboolean {
    auto* service = static_cast<WatchService*>(self);
    service->keepalive_ = 0;
    service->answer_waiting();
    return G_SOURCE_REMOVE;
  }, this);
}

}  // namespace tk::shell
