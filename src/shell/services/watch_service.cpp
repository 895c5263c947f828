#include "shell/services/watch_service.hpp"

#include <cstdlib>

#include "shell/runtime/main_loop.hpp"

#include <nlohmann/json.hpp>

#include "shell/window/test_hooks.hpp"
#include "watch/tree.hpp"

namespace tk::shell {

namespace {

// An open request is answered empty after this long.
constexpr guint kKeepaliveSeconds = 25;

watch::WatcherOptions watcher_options() {
  watch::WatcherOptions options;
  options.watch_budget = watch::system_watch_budget();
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

namespace {

// Runs `task` on `context` (the watcher thread's) soon.
void run_on(GMainContext* context, std::function<void()> task) {
  auto* owned = new std::function<void()>(std::move(task));
  g_main_context_invoke_full(
      context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

WatchService::~WatchService() {
  *alive_ = false;
  if (keepalive_ != 0) g_source_remove(keepalive_);
  if (thread_.joinable()) {
    run_on(context_, [loop = loop_] { g_main_loop_quit(loop); });
    thread_.join();
  }
  if (loop_ != nullptr) g_main_loop_unref(loop_);
  if (context_ != nullptr) g_main_context_unref(context_);
}

void WatchService::install() {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  thread_ = std::thread([this, &pool = app_.worker_pool(), context = context_, loop = loop_, alive = alive_] {
    g_main_context_push_thread_default(context);
    {
      watch::SourceWatcher watcher(
          [&pool, context](std::function<void()> work, std::function<void()> done) {
            // Walks run on the pool; their results come back to this thread.
            // A walk that fails leaves that part unwatched until the next poll.
            pool.submit(std::move(work), [context, done = std::move(done)] { run_on(context, done); }, [](std::string) {});
          },
          [this, alive](std::vector<std::string> scopes) {
            post_to_event_loop([this, alive, scopes = std::move(scopes)]() mutable {
              if (*alive) on_changes(std::move(scopes));
            });
          },
          watcher_options(),
          [this, alive](bool polling) {
            post_to_event_loop([this, alive, polling] {
              if (*alive) on_polling(polling);
            });
          });
      watcher.start();
      g_main_loop_run(loop);
    }
    g_main_context_pop_thread_default(context);
  });

  app_.page_server().add_service("watch_changes", [this](const std::string&, std::function<void(Answer)> reply) {
    if (waiting_) waiting_(Answer::success(nlohmann::json{{"scopes", nlohmann::json::array()}, {"polling", polling_}}.dump()));
    waiting_ = std::move(reply);
    if (!unread_.empty()) {
      answer_waiting();
    } else {
      arm_keepalive();
    }
  });
}

void WatchService::on_changes(std::vector<std::string> scopes) {
  unread_.add_all(scopes);
  if (waiting_) answer_waiting();
}

void WatchService::on_polling(bool polling) {
  polling_ = polling;
  // The page learns it at once, not with the next change.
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
  nlohmann::json answer = {{"scopes", unread_.take()}, {"polling", polling_}};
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
