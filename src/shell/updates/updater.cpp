/*
 * Fetches an update manifest, and later a package, over HTTP without blocking the event loop, then
 * swaps the verified package in for the installed program. Both downloads take the same path:
 * start() prepares a fetch, the caller sets its callbacks, send() begins it, and on_sent and
 * on_read pass it along until finish_fetch hands over one result. A check walks its endpoints in
 * order, sharing one cancellable and one timer through CheckRun. An install leaves the loop after
 * the last byte: a worker thread verifies the package and replaces the file, and a GTask brings
 * the answer back.
 */
#include "shell/updates/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <libsoup/soup.h>

#include "config.hpp"
#include "util/glib_handles.hpp"
#include "shell/updates/minisign.hpp"

namespace tk::shell {

namespace {

constexpr gsize kChunk = 64 * 1024;

std::string os_error(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// One HTTP GET, read in chunks on the event loop, with a size cap.
struct Fetch {
  GObjectPtr<SoupMessage> message;
  GObjectPtr<GCancellable> cancellable;
  GObjectPtr<GInputStream> stream;
  std::size_t max_bytes = 0;
  std::string body;
  // Called once before the first read, with the declared Content-Length, or with nothing when the
  // response declares none.
  std::function<void(std::optional<std::uint64_t>)> on_start;
  // Receives the size of the chunk just stored, not a running total.
  std::function<void(std::uint64_t)> on_chunk;
  // The status and the body, or why there is none.
  std::function<void(Result<std::pair<guint, std::string>>)> done;
  std::function<std::string(const char*)> describe_error;
};

// Dropping the stream aborts what is left of the response; the cancellable
// belongs to the caller's whole operation and is not touched here.
void finish_fetch(std::shared_ptr<Fetch> fetch, Result<std::pair<guint, std::string>> result) {
  fetch->stream.reset();
  // The callback is moved out before it runs, so a second finish finds nothing to call and
  // whatever the callback captured is released with it.
  auto done = std::move(fetch->done);
  fetch->done = nullptr;
  if (done) done(std::move(result));
}

void read_next(std::shared_ptr<Fetch> fetch);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  // The heap-allocated shared_ptr is how ownership travels through the C callback's pointer. It is
  // taken over and deleted first, so every early return below leaves nothing behind.
  std::shared_ptr<Fetch> fetch = std::move(*static_cast<std::shared_ptr<Fetch>*>(data));
  delete static_cast<std::shared_ptr<Fetch>*>(data);
  GErrorSlot error;
  GBytesPtr bytes(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error.out()));
  if (!bytes) return finish_fetch(fetch, fail(fetch->describe_error(error.message())));
  const gsize size = g_bytes_get_size(bytes.get());
  // An empty chunk is the end of the stream, not an error. A response with no body, such as a 204,
  // gets here on its first read and delivers an empty string.
  if (size == 0) {
    const guint status = soup_message_get_status(fetch->message.get());
    return finish_fetch(fetch, std::pair<guint, std::string>(status, std::move(fetch->body)));
  }
  // Tested before appending, so the body never grows past the cap. With a cap of 100000 and 65536
  // bytes held, a chunk of 40000 would make 105536 and fails; landing exactly on the cap is
  // accepted.
  if (fetch->body.size() + size > fetch->max_bytes) {
    return finish_fetch(fetch, fail("the download is larger than allowed"));
  }
  fetch->body.append(static_cast<const char*>(g_bytes_get_data(bytes.get(), nullptr)), size);
  if (fetch->on_chunk) fetch->on_chunk(size);
  read_next(std::move(fetch));
}

void read_next(std::shared_ptr<Fetch> fetch) {
  // Both pointers are read before the call below, because that call moves `fetch` away and the
  // order in which arguments are evaluated is unspecified. The pending read then owns the fetch.
  GInputStream* stream = fetch->stream.get();
  GCancellable* cancellable = fetch->cancellable.get();
  g_input_stream_read_bytes_async(stream, kChunk, G_PRIORITY_DEFAULT, cancellable, on_read,
                                  new std::shared_ptr<Fetch>(std::move(fetch)));
}

void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
  std::shared_ptr<Fetch> fetch = std::move(*static_cast<std::shared_ptr<Fetch>*>(data));
  delete static_cast<std::shared_ptr<Fetch>*>(data);
  GErrorSlot error;
  fetch->stream.reset(soup_session_send_finish(SOUP_SESSION(source), result, error.out()));
  if (!fetch->stream) return finish_fetch(fetch, fail(fetch->describe_error(error.message())));
  SoupMessage* message = fetch->message.get();
  const guint status = soup_message_get_status(message);
  // Any 2xx status goes on to the body, so a 204 reaches the caller as a success and the caller
  // decides what it means.
  if (status < 200 || status >= 300) {
    const char* reason = soup_message_get_reason_phrase(message);
    return finish_fetch(fetch, fail("the server answered " + std::to_string(status) +
                                    (reason != nullptr && *reason != '\0' ? std::string(" ") + reason : "")));
  }
  SoupMessageHeaders* headers = soup_message_get_response_headers(message);
  std::optional<std::uint64_t> length;
  // A declared length allows refusing an oversized download before reading any of it. A response
  // without one, such as a chunked one, is stopped by the running check in on_read.
  if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
    length = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
    if (*length > fetch->max_bytes) {
        return finish_fetch(fetch, fail("the download is larger than allowed"));
    }
  }
  if (fetch->on_start) fetch->on_start(length);
  read_next(std::move(fetch));
}

bool looks_like_program(std::string_view content) {
  // The literal is split because a hex escape takes every hex digit that follows: in one piece,
  // the E of ELF would become part of the escape.
  return content.starts_with("\x7f" "ELF") || content.starts_with("#!");
}

// Nothing is written before the signature verifies and its trusted comment
// names this release, newer than the running one.
Status install_verified(const std::string& package, const UpdateManifest& release, const std::string& current,
                        const minisign::PublicKey& key, const std::string& target) {
  // The order matters: the comment can be relied on only after verify has accepted the package,
  // and the file is replaced only after every check has passed. This runs on a worker thread and
  // works from its arguments alone.
  auto comment = minisign::verify(package, release.signature, key);
  if (!comment) return comment.failure();
  // A valid signature alone would also admit a different package signed with the same key; this
  // ties the package to the release that was asked for.
  if (Status named = check_signed_release(*comment, release, current); !named) return named;
  if (!looks_like_program(package)) return fail("the package is not a program for this system");
  if (target.empty()) return fail("cannot find the program's file");
  return replace_file_atomically(target, package);
}

}  // namespace

struct Updater::Impl {
  GObjectPtr<SoupSession> session;

  // Only prepares the request. Nothing is sent until send(), which leaves the caller time to set
  // the callbacks.
  Result<std::shared_ptr<Fetch>> start(const std::string& url, GCancellable* cancellable, std::size_t max_bytes) {
    SoupMessage* message = soup_message_new("GET", url.c_str());
    if (message == nullptr) return fail("not a valid URL: " + url);
    auto fetch = std::make_shared<Fetch>();
    fetch->message.reset(message);
    fetch->cancellable = ref_object(cancellable);
    fetch->max_bytes = max_bytes;
    fetch->describe_error = [](const char* text) { return std::string(text); };
    return fetch;
  }

  void send(std::shared_ptr<Fetch> fetch) {
    SoupMessage* message = fetch->message.get();
    GCancellable* cancellable = fetch->cancellable.get();
    soup_session_send_async(session.get(), message, G_PRIORITY_DEFAULT, cancellable, on_sent,
                            new std::shared_ptr<Fetch>(std::move(fetch)));
  }
};

Updater::Updater(UpdaterConfig config) : config_(std::move(config)), impl_(std::make_shared<Impl>()) {
  const std::string agent = std::string(config::kProductName) + "/" + config_.current_version;
  // The option list is variadic, so the timeout must be passed as exactly a guint and the list
  // must end with a null pointer.
  impl_->session.reset(soup_session_new_with_options("timeout", static_cast<guint>(config_.io_timeout_s), "user-agent",
                                                     agent.c_str(), nullptr));
}

Updater::~Updater() = default;

// The state of one check, kept alive by the callbacks of the request under way. `next` is the
// index of the endpoint to try after the current one, and `errors` gathers the reason each one
// failed.
struct CheckRun {
  std::vector<std::string> endpoints;
  std::size_t next = 0;
  std::string errors;
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  guint timer = 0;
  bool timed_out = false;
  int timeout_ms = 0;
  std::string current;
  std::string target;
  Updater::CheckDone done;
};

static void finish_check(const std::shared_ptr<CheckRun>& run, Result<std::optional<UpdateManifest>> result) {
  // Removing the source also runs its destroy function, which frees the timer's weak pointer.
  if (run->timer != 0) {
    g_source_remove(run->timer);
    run->timer = 0;
  }
  auto done = std::move(run->done);
  run->done = nullptr;
  if (done) done(std::move(result));
}

// `done` may run before this returns, for instance when no endpoint is configured.
void Updater::check(CheckDone done) {
  auto run = std::make_shared<CheckRun>();
  run->endpoints = config_.endpoints;
  run->current = config_.current_version;
  run->target = config_.target;
  run->timeout_ms = config_.check_timeout_ms;
  run->done = std::move(done);
  if (run->endpoints.empty()) return finish_check(run, fail("no update endpoint is configured"));

  // One limit for the whole check, across both endpoints.
  auto* timer_run = new std::weak_ptr<CheckRun>(run);
  run->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(run->timeout_ms),
      +[](gpointer data) -> gboolean {
        if (auto r = static_cast<std::weak_ptr<CheckRun>*>(data)->lock()) {
          // Returning G_SOURCE_REMOVE ends this source, so its id is cleared first; otherwise
          // finish_check would try to remove a source that is already gone.
          r->timer = 0;
          r->timed_out = true;
          // Cancelling makes the pending send or read finish with an error, and that error path
          // reports the timeout; the timer does not answer the caller itself.
          g_cancellable_cancel(r->cancellable.get());
        }
        return G_SOURCE_REMOVE;
      },
      timer_run, +[](gpointer data) { delete static_cast<std::weak_ptr<CheckRun>*>(data); });

  try_next_endpoint(run, impl_);
}

// Static, with the session holder passed in, so a check under way does not need the Updater
// object: its callbacks hold both the run and the session.
void Updater::try_next_endpoint(const std::shared_ptr<CheckRun>& run, const std::shared_ptr<Impl>& impl) {
  if (run->next >= run->endpoints.size()) return finish_check(run, fail(run->errors));
  const std::string url = run->endpoints[run->next++];
  const auto failed = [run, impl](const std::string& why) {
    // Tested before moving on, because the endpoints share the cancellable and the next request
    // would be cancelled too. A limit of 30000 ms is reported as 30 seconds.
    if (run->timed_out) {
      return finish_check(run, fail("the update check took longer than " + std::to_string(run->timeout_ms / 1000) +
                                    " seconds"));
    }
    // Two failing endpoints give one text such as "first: reason; second: reason", which becomes
    // the final error once the list runs out.
    if (!run->errors.empty()) run->errors += "; ";
    run->errors += why;
    try_next_endpoint(run, impl);
  };
  auto fetch = impl->start(url, run->cancellable.get(), kMaxManifestBytes);
  if (!fetch) return failed(fetch.error());
  (*fetch)->done = [run, failed, url](Result<std::pair<guint, std::string>> response) {
    if (!response) return failed(url + ": " + response.error());
    // 204 is the release host's way of saying there is nothing newer.
    if (response->first == 204) return finish_check(run, std::optional<UpdateManifest>());
    auto manifest = parse_update_manifest(response->second, run->current, run->target);
    if (!manifest) return failed(url + ": " + manifest.error());
    finish_check(run, std::move(*manifest));
  };
  impl->send(std::move(*fetch));
}

void Updater::download_and_install(const UpdateManifest& release, DownloadEvents events, InstallDone done) {
  // The key and the package URL are checked before any request, so a release that could not be
  // installed is not downloaded.
  auto key = minisign::parse_public_key(config_.public_key);
  if (!key) {
    done(fail(config_.public_key.empty() ? "this build has no update key, so no update can be installed"
                                         : key.error()));
    return;
  }
  if (!is_allowed_package_url(release.package_url)) {
    done(fail("the release's package URL is not allowed"));
    return;
  }
  GObjectPtr<GCancellable> cancellable(g_cancellable_new());
  auto fetch = impl_->start(release.package_url, cancellable.get(), config_.max_package_bytes);
  if (!fetch) {
    done(fetch.failure());
    return;
  }
  (*fetch)->on_start = events.started;
  (*fetch)->on_chunk = events.progress;
  (*fetch)->done = [done, finished = events.finished, release, current = config_.current_version,
                    target = config_.install_path, key = *key](Result<std::pair<guint, std::string>> response) {
    if (!response) return done(fail("download failed: " + response.error()));
    // This reports the end of the download only. Verification and replacement come afterwards, and
    // their outcome goes to `done`.
    if (finished) finished();
    // Hashing a large package and writing it to disk would hold the window,
    // so both run on a thread; the answer comes back on the event loop.
    struct Job {
      std::string package;
      UpdateManifest release;
      std::string current;
      std::string target;
      minisign::PublicKey key;
      InstallDone done;
      Status result = ok_status();
    };
    // The job carries its own copies of the settings, so the thread never reads the Updater. The
    // package is moved in, which avoids a second copy of a large buffer.
    auto* job = new Job{std::move(response->second), release, current, target, key, done, ok_status()};
    GTask* task = g_task_new(
        nullptr, nullptr,
        +[](GObject*, GAsyncResult* result, gpointer) {
          auto* j = static_cast<Job*>(g_task_get_task_data(G_TASK(result)));
          j->done(j->result);
        },
        nullptr);
    g_task_set_task_data(task, job, +[](gpointer data) { delete static_cast<Job*>(data); });
    g_task_run_in_thread(task, +[](GTask* t, gpointer, gpointer data, GCancellable*) {
      auto* j = static_cast<Job*>(data);
      // The result is stored before the task returns, since returning is what schedules the
      // callback that reads it.
      j->result = install_verified(j->package, j->release, j->current, j->key, j->target);
      g_task_return_boolean(t, TRUE);
    });
    // The running task holds its own reference, so the one from g_task_new can be dropped here.
    g_object_unref(task);
  };
  impl_->send(std::move(*fetch));
}

Status replace_file_atomically(const std::string& path, std::string_view content) {
  const std::size_t slash = path.rfind('/');
  // For "/opt/app/tool" the directory is "/opt/app" and the name "tool"; for "/tool" the directory
  // is "/", and for a bare "tool" it is ".".
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  mode_t mode = 0755;
  struct stat old {};
  if (stat(path.c_str(), &old) == 0) mode = old.st_mode & 07777;

  // The temporary file sits in the target's own directory because rename cannot cross file
  // systems. mkstemp replaces the X's in place, so `temp` then holds the real name.
  std::string temp = dir + "/." + name + ".update-XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return fail(os_error("cannot write next to " + path, errno));
  const auto abandon = [&](const std::string& why) {
    // close and unlink may overwrite errno, so the cause is saved first.
    const int saved = errno;
    close(fd);
    unlink(temp.c_str());
    return fail(os_error(why, saved));
  };
  std::size_t written = 0;
  while (written < content.size()) {
    // write may store fewer bytes than asked, so the loop continues from `written`; an interrupted
    // call is simply repeated.
    const ssize_t n = write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon("cannot write the update");
    }
    written += static_cast<std::size_t>(n);
  }
  // mkstemp creates the file readable and writable by its owner only, so the mode has to be set
  // explicitly.
  if (fchmod(fd, mode) != 0) return abandon("cannot make the update executable");
  // The content must reach the disk before the rename, or a crash could leave the program's name
  // on an incomplete file.
  if (fsync(fd) != 0) return abandon("cannot write the update");
  // `abandon` is not used from here on, because it would close the descriptor a second time.
  if (close(fd) != 0) {
    const int saved = errno;
    unlink(temp.c_str());
    return fail(os_error("cannot write the update", saved));
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    unlink(temp.c_str());
    return fail(os_error("cannot replace " + path, saved));
  }
  // The rename itself reaches the disk with the directory.
  if (const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY); dir_fd >= 0) {
    fsync(dir_fd);
    close(dir_fd);
  }
  return ok_status();
}

}  // namespace tk::shell
