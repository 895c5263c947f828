#pragma once
// The updater as page services. A check answers null or an update resource
// (a number) with what the page shows; the resource is downloaded and
// installed, its download events are collected by long polling, and the page
// closes every resource it obtained.
//
//   updater_check    {}      -> null | {rid, currentVersion, version, date, body, rawJson}
//   updater_install  {rid}   -> null once installed, or the error text
//   updater_events   {rid}   -> {events: [{event: "Started", contentLength} | {event: "Progress",
//                                chunkLength} | {event: "Finished"}], done}, waiting for news
//   updater_close    {rid}   -> null

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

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

  Application& app_;
  Updater updater_;
  std::map<int, Resource> resources_;
  int next_id_ = 1;
};

}  // namespace tk::shell
