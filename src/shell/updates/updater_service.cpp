/*
 * Connects the page to the updater through four services that share a map from resource number to
 * release, queued events and waiting poll. A check first settles who owns the program's file, then
 * stores the release it finds under a new number. Installing queues download events on that
 * resource, and flush joins them into the answer to a waiting poll. Closing erases the resource
 * even while a download runs, so the download callbacks keep the number and look it up afresh.
 */
#include "shell/updates/updater_service.hpp"

#include <cstdlib>
#include <memory>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "config.hpp"
#include "shell/window/test_hooks.hpp"
#include "shell/updates/updater_ownership.hpp"
#include "updater_config.hpp"

namespace tk::shell {

namespace {

using json = nlohmann::json;

std::optional<int> resource_id(const std::string& body) {
  // With exceptions turned off, malformed text yields a discarded value, which is not an object
  // either. Such a body, or a rid like "3" or 3.5, gives no id and is answered as an unknown
  // resource.
  json args = json::parse(body, nullptr, false);
  if (!args.is_object()) return std::nullopt;
  auto it = args.find("rid");
  if (it == args.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int>();
}

Answer unknown_resource() { return Answer::error("unknown update resource"); }

}  // namespace

UpdaterConfig UpdaterService::configured(std::string install_path) {
  UpdaterConfig config;
  config.endpoints.assign(std::begin(config::kUpdateEndpoints), std::end(config::kUpdateEndpoints));
  config.public_key = config::kUpdatePublicKey;
  config.target = config::kUpdateTarget;
  config.current_version = config::kVersion;
  config.check_timeout_ms = config::kUpdateCheckTimeoutMs;
  config.install_path = std::move(install_path);
  config.release_page = config::kReleasePage;
  config.dpkg_info = kDpkgInfoDir;
  if constexpr (test_hooks::kAutomation) {
    // Only the test build reads these, so tests can run a release server on
    // a free loopback port with a key pair they generate.
    if (const char* endpoints = std::getenv("THREADKEEP_TEST_UPDATE_ENDPOINTS")) {
      // The build's own endpoints must not remain as fallbacks. The variable is split at white
      // space; if it is set but blank, the list stays empty and a check fails at once.
      config.endpoints.clear();
      std::istringstream words(endpoints);
      for (std::string url; words >> url;) config.endpoints.push_back(url);
    }
    if (const char* key = std::getenv("THREADKEEP_TEST_UPDATE_PUBKEY")) config.public_key = key;
    // A package database in which a test can make the program's file owned.
    if (const char* dpkg = std::getenv("THREADKEEP_TEST_DPKG_INFO")) config.dpkg_info = dpkg;
  }
  return config;
}

UpdaterService::UpdaterService(Application& app, UpdaterConfig config) : app_(app), updater_(std::move(config)) {}

void UpdaterService::flush(Resource& resource) {
  // An answer needs both a waiting poll and something to tell: queued events or the end. Otherwise
  // the events stay queued for the next poll.
  if (!resource.waiting || (resource.events.empty() && !resource.done)) return;
  std::string events = "[";
  for (std::size_t i = 0; i < resource.events.size(); ++i) {
    if (i > 0) events += ',';
    events += resource.events[i];
  }
  events += ']';
  resource.events.clear();
  // Taken out before it is called, so one poll gets exactly one answer.
  auto reply = std::move(resource.waiting);
  resource.waiting = nullptr;
  reply(Answer::success("{\"events\":" + events + ",\"done\":" + (resource.done ? "true" : "false") + "}"));
}

void UpdaterService::push_event(int rid, std::string event) {
  auto it = resources_.find(rid);
  // The page may have closed the resource during the download; its later events are then dropped.
  if (it == resources_.end()) return;
  it->second.events.push_back(std::move(event));
  flush(it->second);
}

void UpdaterService::with_ownership(std::function<void()> then) {
  // Once the answer is known, `then` runs immediately, before this function returns. Until then
  // callers queue up, and only the first one starts a lookup.
  if (package_managed_) return then();
  awaiting_ownership_.push_back(std::move(then));
  if (awaiting_ownership_.size() > 1) return;  // a lookup is under way
  // The worker gets copies of both paths and writes only to this shared flag, so it does not touch
  // the service itself.
  auto managed = std::make_shared<bool>(false);
  const auto settle = [this, managed](bool known) {
    package_managed_ = known && *managed;
    // The answer is stored before the queue runs, so a callback that asks again is served
    // directly. The exchange empties the member first, and the loop walks a separate list.
    for (auto& waiting : std::exchange(awaiting_ownership_, {})) waiting();
  };
  app_.worker_pool().submit(
      [managed, path = updater_.config().install_path, dpkg = updater_.config().dpkg_info] {
        *managed = is_package_managed(path, dpkg);
      },
      [settle] { settle(true); },
      // A lookup that failed finds no owner; installing then fails on its own
      // if the file cannot be written.
      [settle](const std::string&) { settle(false); });
}

std::string UpdaterService::release_page(const std::string& version) const {
  std::string page = updater_.config().release_page;
  for (std::size_t at = page.find("{version}"); at != std::string::npos; at = page.find("{version}", at)) {
    // 9 is the length of "{version}". Moving past the inserted text keeps a version that itself
    // contains the placeholder from being replaced without end.
    page.replace(at, 9, version);
    at += version.size();
  }
  return page;
}

void UpdaterService::install() {
  PageServer& server = app_.page_server();

  server.add_service("updater_check", [this](const std::string&, std::function<void(Answer)> reply) {
    with_ownership([this, reply = std::move(reply)]() mutable {
      updater_.check([this, reply = std::move(reply)](Result<std::optional<UpdateManifest>> result) {
        if (!result) return reply(Answer::error(result.error()));
        // The outer test is for failure, this one for a successful check that found nothing newer;
        // no resource is created for either.
        if (!*result) return reply(Answer::success("null"));
        const int rid = next_id_++;
        const UpdateManifest& release = **result;
        const bool managed = package_managed_.value_or(false);
        json answer = {{"rid", rid},
                       {"currentVersion", updater_.config().current_version},
                       {"version", release.version},
                       {"date", release.pub_date ? json(*release.pub_date) : json(nullptr)},
                       {"body", release.notes ? json(*release.notes) : json(nullptr)},
                       {"rawJson", json::parse(release.json, nullptr, false)},
                       {"packageManaged", managed},
                       {"releasePage", managed ? json(release_page(release.version)) : json(nullptr)}};
        // The page gets only the number and the display fields; installing uses this stored copy,
        // not anything the page sends back.
        resources_[rid].release = release;
        // Without the replace handler, dump throws on text that is not valid UTF-8.
        reply(Answer::success(answer.dump(-1, ' ', false, json::error_handler_t::replace)));
      });
    });
  });

  server.add_service("updater_install", [this](const std::string& body, std::function<void(Answer)> reply) {
    auto rid = resource_id(body);
    // A missing or malformed id and an unknown one both become end(), so one test covers them.
    auto it = rid ? resources_.find(*rid) : resources_.end();
    if (it == resources_.end()) return reply(unknown_resource());
    // The package manager would find its file changed behind its back, and
    // the folder is not ours to write anyway.
    if (package_managed_.value_or(true)) {
      return reply(Answer::error("this copy of Threadkeep was installed by the package manager; update it there"));
    }
    if (it->second.started) return reply(Answer::error("this update is already being installed"));
    // Never reset, so after a failed install the page needs a new check and its new resource to
    // try again.
    it->second.started = true;
    const int id = *rid;
    DownloadEvents events;
    events.started = [this, id](std::optional<std::uint64_t> length) {
      push_event(id, "{\"event\":\"Started\",\"contentLength\":" + (length ? std::to_string(*length) : "null") + "}");
    };
    events.progress = [this, id](std::uint64_t chunk) {
      push_event(id, "{\"event\":\"Progress\",\"chunkLength\":" + std::to_string(chunk) + "}");
    };
    events.finished = [this, id] { push_event(id, "{\"event\":\"Finished\"}"); };
    updater_.download_and_install(it->second.release, std::move(events), [this, id, reply = std::move(reply)](Status s) {
      if (auto r = resources_.find(id); r != resources_.end()) {
        // Set before the flush so that a waiting poll learns of the end even when no events are
        // left. The install request itself is answered below even if the resource has been closed.
        r->second.done = true;
        flush(r->second);
      }
      reply(s ? Answer::success("null") : Answer::error(s.error()));
    });
  });

  server.add_service("updater_events", [this](const std::string& body, std::function<void(Answer)> reply) {
    auto rid = resource_id(body);
    auto it = rid ? resources_.find(*rid) : resources_.end();
    if (it == resources_.end()) return reply(unknown_resource());
    // One poll waits at a time; an older one is answered with nothing new.
    if (it->second.waiting) it->second.waiting(Answer::success("{\"events\":[],\"done\":false}"));
    it->second.waiting = std::move(reply);
    // Events queued between two polls are delivered at once. After the end, each further poll is
    // also answered at once, with `done` true.
    flush(it->second);
  });

  server.add_service("updater_close", [this](const std::string& body, std::function<void(Answer)> reply) {
    auto rid = resource_id(body);
    auto it = rid ? resources_.find(*rid) : resources_.end();
    if (it != resources_.end()) {
      // Marking it done forces flush to answer a waiting poll, whose reply would otherwise be
      // destroyed unanswered with the resource. A running download is not stopped.
      it->second.done = true;
      flush(it->second);
      resources_.erase(it);
    }
    // An unknown number gets the same answer, so closing twice is not an error.
    reply(Answer::success("null"));
  });
}

}  // namespace tk::shell
