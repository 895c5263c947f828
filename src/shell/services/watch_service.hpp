#pragma once
// The live archive's page service: the source watcher's changes, collected
// by long polling. The watcher runs on a thread of its own with its own main
// context: its hundreds of monitors are sources there, so the window's event
// loop neither wakes for them nor walks them on every turn. The page asks again after every answer; an answer comes
// as soon as changes are ready, or empty after a while so that no request
// stays open for ever. Only the newest request waits; an older one is
// answered empty.
//
//   watch_changes {} -> {scopes: [text], polling: bool}
//       scopes: paths of changed files and folders, "opencode://" and "copilot://";
//       polling: some agent folder is polled for want of file watches (an
//       answer comes at once when that changes)

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/window/application.hpp"
#include "watch/change_set.hpp"
#include "watch/source_watcher.hpp"

namespace tk::shell {

class WatchService {
 public:
  explicit WatchService(Application& app);
  ~WatchService();
  WatchService(const WatchService&) = delete;
  WatchService& operator=(const WatchService&) = delete;

  // Registers the service and starts watching.
  void install();

 private:
  void on_changes(std::vector<std::string> scopes);
  void on_polling(bool polling);
  void answer_waiting();
  void arm_keepalive();

  Application& app_;
  GMainContext* context_ = nullptr;  // the watcher thread's, owned
  GMainLoop* loop_ = nullptr;        // owned
  std::thread thread_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  watch::ChangeSet unread_;
  std::function<void(Answer)> waiting_;
  guint keepalive_ = 0;
  bool polling_ = false;
};

}  // namespace tk::shell
