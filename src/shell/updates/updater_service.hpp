#pragma once
// The updater as page services. A check answers null or an update resource
// (a number) with what the page shows; the resource is downloaded and
// installed, its download events are collected by long polling, and the page
// closes every resource it obtained.
//
//   updater_check    {}      -> null | {rid, currentVersion, version, date, body, rawJson,
//                                packageManaged, releasePage}
//   updater_install  {rid}   -> null once installed, or the error text
//
// When the package manager owns the program's file, the check says so
// (`packageManaged` with the version's `releasePage`) and nothing installs.
//   updater_events   {rid}   -> {events: [{event: "Started", contentLength} | {event: "Progress",
//                                chunkLength} | {event: "Finished"}], done}, waiting for news
//   updater_close    {rid}   -> null

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/window/application.hpp"
#include "shell/updates/updater.hpp"

namespace tk::shell {

class UpdaterService {
 public:
  UpdaterService(Application& app, UpdaterConfig config);
  void install();

  // The build's configuration; the test build may take loopback endpoints
  // and a test key from its environment.
  static UpdaterConfig configured(std::string install_path);

 private:
  struct Resource {
    UpdateManifest release;
    std::deque<std::string> events;  // JSON objects
    bool started = false;
    bool done = false;
    std::function<void(Answer)> waiting;
  };
  void push_event(int rid, std::string event);
  void flush(Resource& resource);
  // Runs `then` once it is known whether the package manager owns the
  // program's file; the lists are read once, on a worker.
  void with_ownership(std::function<void()> then);
  std::string release_page(const std::string& version) const;

  Application& app_;
  Updater updater_;
  std::map<int, Resource> resources_;
  int next_id_ = 1;
  std::optional<bool> package_managed_;
  std::vector<std::function<void()>> awaiting_ownership_;
};

}  // namespace tk::shell
