// The updater against a loopback release server (libsoup's own server on
// this thread's event loop), with a minisign key pair made by the test.

#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "shell/updates/minisign.hpp"
#include "shell/updates/update_manifest.hpp"
#include "shell/updates/updater.hpp"
#include "shell/updates/updater_ownership.hpp"

namespace fs = std::filesystem;
using namespace tk::shell;

namespace {

// The encoded length counts a terminating NUL: 3 bytes give 4 characters and a length of 5, so the
// string is cut back by one.
std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// A minisign key pair and signer, written from the format's description.
struct TestKey {
  // The raw Ed25519 pair. The constructor makes a random one each time, so two objects built with
  // the same id byte share an id but not a key.
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  std::string id;

  // sodium_init returns 1 when it has already run and a negative value only on failure, so
  // creating several keys in one process passes this check.
  explicit TestKey(char id_byte = 'k') : id(8, id_byte) {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
  }
  // The encoded bytes are a 2-byte algorithm mark, the 8-byte key id and the 32-byte public key:
  // 42 bytes, or 56 base64 characters.
  std::string key_line() const { return base64("Ed" + id + std::string(reinterpret_cast<const char*>(pk), 32)); }
  // The configured form: base64 of the whole public-key file.
  std::string config_value() const { return base64("untrusted comment: minisign public key\n" + key_line() + "\n"); }

  // Builds the four-line signature file. The prehashed form signs a BLAKE2b hash of the message
  // and is marked "ED"; the legacy form signs the message itself and is marked "Ed". A mark that
  // disagrees with what was signed would make a good signature fail.
  std::string signature_file(std::string_view message, bool prehashed, const std::string& comment = "timestamp:1") const {
    unsigned char sig[crypto_sign_BYTES];
    if (prehashed) {
      unsigned char hash[crypto_generichash_BYTES_MAX];
      crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         nullptr, 0);
      crypto_sign_detached(sig, nullptr, hash, sizeof hash, sk);
    } else {
      crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
    }
    const std::string sig_bytes(reinterpret_cast<const char*>(sig), sizeof sig);
    // The second signature covers the first one's bytes followed by the trusted comment, without
    // the "trusted comment: " label. This ties the comment to one signature, so it can be neither
    // edited nor moved to another.
    const std::string covered = sig_bytes + comment;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(covered.data()), covered.size(), sk);
    return "untrusted comment: signature from minisign secret key\n" + base64((prehashed ? "ED" : "Ed") + id + sig_bytes) +
           "\ntrusted comment: " + comment + "\n" + base64(std::string(reinterpret_cast<const char*>(global), 64)) + "\n";
  }
  // The form that goes into a manifest: the whole signature file encoded once more, although its
  // second and fourth lines are base64 already.
  std::string signature(std::string_view message, bool prehashed = true) const {
    return base64(signature_file(message, prehashed));
  }
  // What the release tooling signs: minisign's own fields and the release's.
  std::string release_signature(std::string_view message, const std::string& version, const std::string& file) const {
    // Fields are separated by tabs, so version 0.3.0 of file pkg gives "timestamp:1", "file:pkg"
    // and "version:0.3.0" on one line. The updater tests depend on these names and separators.
    return base64(signature_file(message, true, "timestamp:1\tfile:" + file + "\tversion:" + version));
  }
};

TEST(Minisign, VerifiesBothFormsAndRefusesEveryTampering) {
  const TestKey key;
  auto parsed = minisign::parse_public_key(key.config_value());
  ASSERT_TRUE(parsed) << parsed.error();
  // The literal is split because a hex escape takes every hex digit that follows, and the E of ELF
  // is one.
  const std::string message = "\x7f" "ELF the new program";
  for (bool prehashed : {true, false}) {
    EXPECT_TRUE(minisign::verify(message, key.signature(message, prehashed), *parsed)) << prehashed;
    // The signature file's text is accepted as well as its base64 form.
    EXPECT_TRUE(minisign::verify(message, key.signature_file(message, prehashed), *parsed)) << prehashed;
  }
  // The trusted comment is what the updater checks the release against.
  auto comment = minisign::verify(message, key.signature(message), *parsed);
  ASSERT_TRUE(comment) << comment.error();
  EXPECT_EQ(*comment, "timestamp:1");

  // The matching id gets this key past the id comparison, so only the signature check can refuse
  // it. The 'z' key below is refused by its id, with a different message.
  const TestKey other('k');  // same key id, other key
  const TestKey other_id('z');
  std::string tampered_comment = key.signature_file(message, true);
  // Replaces 11 characters by 11 others, leaving the first signature intact. The content still
  // verifies and only the signature over the comment fails.
  tampered_comment.replace(tampered_comment.find("timestamp:1"), 11, "timestamp:2");
  // Each case names a part of the error it expects, so a refusal for the wrong reason fails the
  // test too.
  struct Case {
    const char* name;
    std::string message;
    std::string signature;
    const char* error;
  } cases[] = {
      {"changed content", message + "!", key.signature(message), "does not verify"},
      {"changed content, legacy form", message + "!", key.signature(message, false), "does not verify"},
      {"other key", message, other.signature(message), "does not verify"},
      {"other key id", message, other_id.signature(message), "different key"},
      {"changed trusted comment", message, base64(tampered_comment), "trusted comment"},
      {"not base64", message, "%%%", "malformed"},
      {"empty", message, "", "malformed"},
      {"three lines", message, base64("untrusted comment: x\nabc\ntrusted comment: y\n"), "malformed"},
  };
  for (const Case& c : cases) {
    auto s = minisign::verify(c.message, c.signature, *parsed);
    // Fatal, unlike the check after it, because reading the error of a successful result would
    // make no sense.
    ASSERT_FALSE(s) << c.name;
    EXPECT_NE(s.error().find(c.error), std::string::npos) << c.name << ": " << s.error();
  }
}

TEST(Minisign, ReadsThePublicKeyInEachForm) {
  const TestKey key;
  const std::string file = "untrusted comment: minisign public key\n" + key.key_line() + "\n";
  // The same key as base64 of the whole file, as the file's plain text, and as the bare key line.
  for (const std::string& form : {key.config_value(), file, key.key_line()}) {
    auto parsed = minisign::parse_public_key(form);
    ASSERT_TRUE(parsed) << form;
    EXPECT_EQ(std::string(parsed->key_id.begin(), parsed->key_id.end()), key.id);
  }
  for (const char* bad : {"", "untrusted comment: x\n", "RWQ", "not a key at all"}) {
    EXPECT_FALSE(minisign::parse_public_key(bad)) << bad;
  }
}

TEST(UpdateManifest, VersionsOrderBySemanticPrecedence) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {{"0.2.5", "0.2.5", 0},  {"0.3.0", "0.2.5", 1},       {"0.2.10", "0.2.9", 1},
               {"v1.0.0", "0.9.9", 1}, {"1.0.0-beta", "1.0.0", -1}, {"1.0.0-alpha.2", "1.0.0-alpha.10", -1},
               {"1.0.0-alpha", "1.0.0-alpha.1", -1}, {"1.0.0+build.5", "1.0.0", 0}};
  for (const Case& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
  // A malformed version yields no order at all instead of 0, so a caller cannot take it for an
  // equal version.
  for (const char* bad : {"", "1.0", "1.0.0.0", "a.b.c", "1.0.0-", "1..0", "1.0.0-b@d", " 1.0.0"}) {
    EXPECT_EQ(compare_versions(bad, "1.0.0"), std::nullopt) << bad;
  }
}

// `platform_entry` and `extra` are pasted in as raw JSON, so tests can pass broken or hostile
// pieces. `extra` must bring its own leading comma, and may repeat a key that is already there.
std::string manifest_json(const std::string& version, const std::string& platform_entry,
                          const std::string& extra = "") {
  return R"({"version":")" + version + R"(","notes":"Fixes","pub_date":"2026-11-02T10:00:00Z")" + extra +
         R"(,"platforms":{"linux-x86_64":)" + platform_entry + "}}";
}

TEST(UpdateManifest, TreatsTheManifestAsUntrusted) {
  const std::string good_entry = R"({"url":"https://example.org/tk","signature":"c2ln"})";
  // The leading "v" of the manifest's version is dropped, as the comparison with "0.3.0" below
  // shows.
  auto newer = parse_update_manifest(manifest_json("v0.3.0", good_entry), "0.2.5", "linux-x86_64");
  ASSERT_TRUE(newer) << newer.error();
  // Two levels are checked: the result says whether the manifest could be read, the optional
  // inside it whether there is something newer to offer.
  ASSERT_TRUE(newer->has_value());
  EXPECT_EQ((*newer)->version, "0.3.0");
  EXPECT_EQ((*newer)->notes, "Fixes");
  EXPECT_EQ((*newer)->pub_date, "2026-11-02T10:00:00Z");
  EXPECT_EQ((*newer)->package_url, "https://example.org/tk");

  // Equal and older versions are a success with nothing inside, not an error. 0.2.5-rc.1 belongs
  // here because a pre-release ranks below 0.2.5.
  for (const char* version : {"0.2.5", "0.2.4", "0.2.5-rc.1"}) {
    auto same = parse_update_manifest(manifest_json(version, good_entry), "0.2.5", "linux-x86_64");
    ASSERT_TRUE(same) << version;
    EXPECT_FALSE(same->has_value()) << version;
  }

  // Every entry must end as an error, never as "no update". The oversized text is one byte over
  // the limit. The nested one has balanced brackets, so its depth alone is at fault, and the
  // expected message shows it is stopped by a depth limit of 512.
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  } cases[] = {
      {"not JSON", "<html>", "not a JSON object"},
      {"an array", "[]", "not a JSON object"},
      {"no version", R"({"platforms":{}})", "no version"},
      {"version a number", R"({"version":3})", "not a text"},
      {"version malformed", manifest_json("three", good_entry), "malformed"},
      {"notes an object", manifest_json("0.3.0", good_entry, R"(,"notes":{"a":1})"), "not a text"},
      {"no package for us", R"({"version":"0.3.0","platforms":{"windows-x86_64":{}}})", "no package for linux-x86_64"},
      {"platforms a list", R"({"version":"0.3.0","platforms":[]})", "no platforms"},
      {"plain http elsewhere", manifest_json("0.3.0", R"({"url":"http://example.org/tk","signature":"c2ln"})"), "not allowed"},
      {"file URL", manifest_json("0.3.0", R"({"url":"file:///etc/passwd","signature":"c2ln"})"), "not allowed"},
      {"loopback look-alike", manifest_json("0.3.0", R"({"url":"http://127.0.0.1.example.org/tk","signature":"c2ln"})"), "not allowed"},
      {"no signature", manifest_json("0.3.0", R"({"url":"https://example.org/tk"})"), "no signature"},
      {"too large", std::string(kMaxManifestBytes + 1, ' '), "too large"},
      {"nested 200 KB deep", manifest_json("0.3.0", good_entry, ",\"x\":" + std::string(100'000, '[') + std::string(100'000, ']')),
       "nests deeper than 512 levels"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_update_manifest(c.text, "0.2.5", "linux-x86_64");
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_NE(parsed.error().find(c.error), std::string::npos) << c.name << ": " << parsed.error();
  }
  EXPECT_TRUE(is_allowed_package_url("http://127.0.0.1:8080/pkg"));
  EXPECT_TRUE(is_allowed_package_url("http://localhost/pkg"));
  // Everything before the "@" is user information, so the host of this URL is example.org and not
  // localhost.
  EXPECT_FALSE(is_allowed_package_url("http://localhost@example.org/pkg"));
}

// The name is the last path segment, percent-decoded, without query or fragment. An empty result
// means no usable name: the path ends in a slash or is absent, or decoding brings in a slash (%2F)
// or a NUL (%00) that a file name cannot hold.
TEST(UpdateManifest, NamesThePackageFileTheWayItWasSigned) {
  struct Case {
    const char* url;
    const char* file;
  } cases[] = {
      {"https://example.org/r/v0.3.0/threadkeep-0.3.0-x86_64", "threadkeep-0.3.0-x86_64"},
      {"https://example.org/r/threadkeep?download=1#top", "threadkeep"},
      {"https://example.org/r/thread%20keep", "thread keep"},
      {"https://example.org/r/", ""},
      {"https://example.org", ""},
      {"https://example.org/r/a%2Fb", ""},
      {"https://example.org/r/a%00b", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(package_file_name(c.url), c.file) << c.url;
}

TEST(UpdaterOwnership, APackagedProgramIsLeftToThePackageManager) {
  // The process id in the name keeps parallel runs apart, and the removal that follows clears what
  // an aborted run with the same id may have left.
  const fs::path dpkg = fs::temp_directory_path() / ("tk-dpkg-" + std::to_string(getpid()));
  fs::remove_all(dpkg);
  fs::create_directories(dpkg);
  // The stream is a temporary, so the file is written and closed at the end of this statement,
  // before anything reads it.
  std::ofstream(dpkg / "threadkeep.list") << "/.\n/opt\n/opt/tk\n/opt/tk/threadkeep\n";
  std::ofstream(dpkg / "other.list") << "/srv/tool/threadkeep-helper";  // no final line break
  std::ofstream(dpkg / "stray.md5sums") << "/home/ana/bin/threadkeep\n";
  // Paths below /usr/ count as managed although no list names them, while "/usrlocal" shows that
  // the match respects the slash. Elsewhere a whole line of a .list file must equal the path:
  // neither a shorter nor a longer path will do.
  struct Case {
    const char* path;
    bool managed;
  } cases[] = {
      {"/usr/bin/threadkeep", true},
      {"/usr/local/bin/threadkeep", true},
      {"/opt/tk/threadkeep", true},
      {"/srv/tool/threadkeep-helper", true},
      {"/opt/tk/thread", false},               // part of a listed line
      {"/opt/tk/threadkeep-0.2.5", false},     // a listed line is part of it
      {"/home/ana/bin/threadkeep", false},     // only in a file that lists no package's files
      {"/usrlocal/threadkeep", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_package_managed(c.path, dpkg.string()), c.managed) << c.path;
  // The same path was managed a moment ago; without the folder of lists there is nothing to claim
  // it, and that is an answer and not a failure.
  EXPECT_FALSE(is_package_managed("/opt/tk/threadkeep", (dpkg / "missing").string()));
  fs::remove_all(dpkg);
}

// A release server on a free loopback port. Paths answer with fixed
// responses; "hang" paths never answer.
class ReleaseServer {
 public:
  // Tests fill this by position, so {200, "", true} is a path that hangs and {204, ""} an empty
  // answer. The order of the fields matters.
  struct Response {
    guint status = 200;
    std::string body;
    bool hang = false;
  };
  ReleaseServer() {
    server_ = soup_server_new(nullptr, nullptr);
    GError* error = nullptr;
    // Port 0 lets the system choose a free port, which is then read back from the server's own
    // URI.
    EXPECT_TRUE(soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error));
    GSList* uris = soup_server_get_uris(server_);
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    // The null path makes this one handler serve every request. It finds its routes through
    // `this`, so the object must stay at one address while the server runs.
    soup_server_add_handler(
        server_, nullptr,
        +[](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self_ptr) {
          auto* self = static_cast<ReleaseServer*>(self_ptr);
          // Counted before the route is looked up, so requests that end in 404 or never get an
          // answer are counted as well.
          ++self->hits_[path];
          auto it = self->routes_.find(path);
          if (it == self->routes_.end()) {
            soup_server_message_set_status(message, 404, nullptr);
            return;
          }
          if (it->second.hang) {
            // A paused message is not answered until it is resumed, which never happens here, so
            // the client's own time limit has to end the request.
            soup_server_message_pause(message);
            return;
          }
          soup_server_message_set_status(message, it->second.status, nullptr);
          // The body is copied into the response, so replacing the route while it is still being
          // sent does no harm.
          soup_server_message_set_response(message, "application/octet-stream", SOUP_MEMORY_COPY,
                                           it->second.body.data(), it->second.body.size());
        },
        this, nullptr);
  }
  ~ReleaseServer() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  void route(const std::string& path, Response response) { routes_[path] = std::move(response); }
  // A path that was never requested reads as 0, since the map adds a zero entry on first access.
  int hits(const std::string& path) { return hits_[path]; }

 private:
  SoupServer* server_ = nullptr;
  int port_ = 0;
  std::map<std::string, Response> routes_;
  std::map<std::string, int> hits_;
};

// Turns the default main context, which drives both the server and the updater, until a callback
// fills the slot. There is no deadline here: an updater that never calls back would hang the test.
// A callback that has already run is fine, as the slot is looked at first.
template <class T>
T wait_for(std::optional<T>& slot) {
  while (!slot) g_main_context_iteration(nullptr, TRUE);
  return std::move(*slot);
}

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name and the process id give each test a folder of its own, so counting its files
    // is meaningful.
    dir_ = fs::temp_directory_path() / ("tk-updater-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    program_ = (dir_ / "threadkeep").string();
    std::ofstream(program_) << "#!/bin/sh\necho old\n";
    // A mode that plain file creation would not produce, so the install test can tell whether the
    // old program's permissions were carried over.
    fs::permissions(program_, fs::perms(0750));
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A working setup at version 0.2.5 that trusts key_. Tests change just the field they are about.
  UpdaterConfig config(std::vector<std::string> endpoints) {
    UpdaterConfig c;
    c.endpoints = std::move(endpoints);
    c.public_key = key_.config_value();
    c.target = "linux-x86_64";
    c.current_version = "0.2.5";
    c.install_path = program_;
    return c;
  }
  std::string release(const std::string& version, const std::string& package_path, const std::string& signature) {
    // The signature is pasted in without escaping, which works because base64 has no character
    // that JSON needs escaped.
    return manifest_json(version, R"({"url":")" + server_.url(package_path) + R"(","signature":")" + signature + "\"}");
  }
  tk::Result<std::optional<UpdateManifest>> check(Updater& updater) {
    std::optional<tk::Result<std::optional<UpdateManifest>>> slot;
    // The callback writes to a local by reference; wait_for keeps this frame alive until that has
    // happened.
    updater.check([&](tk::Result<std::optional<UpdateManifest>> r) { slot.emplace(std::move(r)); });
    return wait_for(slot);
  }
  std::string program_content() {
    std::ifstream in(program_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The program is the only file SetUp creates, so a count of 1 after an install means no
  // temporary file was left behind.
  std::size_t files_in_dir() { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {})); }

  TestKey key_;
  ReleaseServer server_;
  fs::path dir_;
  std::string program_;
};

TEST_F(UpdaterTest, AsksTheSecondEndpointOnlyWhenTheFirstFails) {
  const std::string manifest = release("0.3.0", "/pkg", "c2ln");
  server_.route("/good.json", {200, manifest});
  server_.route("/broken.json", {500, "oops"});
  server_.route("/garbage.json", {200, "<html>"});
  // A loopback port where nothing is expected to listen, so the connection itself fails. The other
  // cases fail later: on status 500, or on a body that is not a manifest.
  const std::string down = "http://127.0.0.1:1/latest.json";
  struct Case {
    std::string first;
    bool second_asked;
  } cases[] = {{down, true}, {server_.url("/broken.json"), true}, {server_.url("/garbage.json"), true},
               {server_.url("/good.json"), false}};
  for (const Case& c : cases) {
    // The counter runs on through all the cases, so each one looks at the difference and not at
    // the total.
    const int before = server_.hits("/second.json");
    server_.route("/second.json", {200, manifest});
    Updater updater(config({c.first, server_.url("/second.json")}));
    auto result = check(updater);
    ASSERT_TRUE(result) << c.first << ": " << result.error();
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->version, "0.3.0");
    EXPECT_EQ(server_.hits("/second.json") - before, c.second_asked ? 1 : 0) << c.first;
  }

  // When no endpoint works, the error has to name both failures: the address that was down and the
  // status of the one that answered.
  Updater both_down(config({down, server_.url("/broken.json")}));
  auto failed = check(both_down);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("127.0.0.1:1"), std::string::npos) << failed.error();
  EXPECT_NE(failed.error().find("500"), std::string::npos) << failed.error();
}

// Both answers are final. The same version and an empty 204 reply mean "no update", so the second
// endpoint must not be asked, unlike after a failure.
TEST_F(UpdaterTest, NothingNewerIsNoUpdate) {
  server_.route("/same.json", {200, release("0.2.5", "/pkg", "c2ln")});
  server_.route("/none.json", {204, ""});
  for (const char* path : {"/same.json", "/none.json"}) {
    Updater updater(config({server_.url(path), server_.url("/unused.json")}));
    auto result = check(updater);
    ASSERT_TRUE(result) << path << ": " << result.error();
    EXPECT_FALSE(result->has_value()) << path;
  }
  EXPECT_EQ(server_.hits("/unused.json"), 0);
}

TEST_F(UpdaterTest, ACheckThatOutlastsItsLimitFails) {
  server_.route("/slow.json", {200, "", true});
  // Both endpoints hang, so moving on to the second cannot rescue the check, and the 300 ms limit
  // set below has to end it.
  UpdaterConfig c = config({server_.url("/slow.json"), server_.url("/slow.json")});
  c.check_timeout_ms = 300;
  Updater updater(c);
  auto result = check(updater);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("took longer than"), std::string::npos) << result.error();
}

// What one install reported. `finished` is a counter and not a flag, so a second call would be
// noticed; `length` stays empty if no size was announced.
struct Installed {
  tk::Status status = tk::ok_status();
  std::optional<std::uint64_t> length;
  bool started = false;
  std::uint64_t received = 0;
  int finished = 0;
};

// Runs one install to its end and records its events. The lambdas refer to locals of this
// function, which stay valid because wait_for returns only after the final status has arrived.
Installed install(Updater& updater, const UpdateManifest& release) {
  Installed out;
  std::optional<tk::Status> done;
  DownloadEvents events;
  events.started = [&](std::optional<std::uint64_t> length) {
    out.started = true;
    out.length = length;
  };
  events.progress = [&](std::uint64_t chunk) { out.received += chunk; };
  events.finished = [&] { ++out.finished; };
  updater.download_and_install(release, events, [&](tk::Status s) { done.emplace(std::move(s)); });
  out.status = wait_for(done);
  return out;
}

TEST_F(UpdaterTest, InstallsAVerifiedPackageInPlaceOfTheProgram) {
  // Large enough for several chunks.
  const std::string package = "\x7f" "ELF" + std::string(300 * 1024, 'x');
  server_.route("/pkg", {200, package});
  // The signed file name "pkg" has to match the last segment of the package URL, and the signed
  // version the one in the manifest. If either differs, the install is refused.
  server_.route("/latest.json", {200, release("0.3.0", "/pkg", key_.release_signature(package, "0.3.0", "pkg"))});
  Updater updater(config({server_.url("/latest.json"), server_.url("/latest.json")}));
  auto offer = check(updater);
  ASSERT_TRUE(offer && offer->has_value());

  Installed result = install(updater, **offer);
  ASSERT_TRUE(result.status) << result.status.error();
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.length, package.size());
  // The progress events carry chunk sizes and not running totals, so their sum must equal the
  // package size.
  EXPECT_EQ(result.received, package.size());
  EXPECT_EQ(result.finished, 1);
  EXPECT_EQ(program_content(), package);
  // The mask leaves only the permission bits for comparison with the 0750 that SetUp gave the old
  // program.
  EXPECT_EQ(fs::status(program_).permissions() & fs::perms::all, fs::perms(0750));
  EXPECT_EQ(files_in_dir(), 1u);
}

TEST_F(UpdaterTest, RefusesWhatDoesNotVerifyAndKeepsTheOldProgram) {
  const std::string package = "\x7f" "ELF new program";
  const std::string evil = "\x7f" "ELF other program";
  // Shares the id byte of key_, so its signature reaches the real check and is not turned away by
  // the id.
  const TestKey stranger('k');
  server_.route("/pkg", {200, package});
  server_.route("/evil", {200, evil});
  server_.route("/text", {200, "just text"});
  server_.route("/threadkeep-0.3.0", {200, package});
  // Always signs the content of `package`, whatever file name is given. That is why the "/evil"
  // case has the right name and version but a signature that does not fit the bytes served.
  const auto signed_as = [&](const std::string& version, const std::string& file) {
    return key_.release_signature(package, version, file);
  };
  // Each case spoils one thing and keeps the rest valid, so the expected error shows which check
  // refused it. `offered` comes last with a default, so only the final case sets it: there the
  // signed and the offered version agree on 0.2.5, and only the comparison with the running
  // version can object.
  struct Case {
    const char* name;
    std::string path;
    std::string signature;
    std::string public_key;
    const char* error;
    std::string offered = "0.3.0";
  } cases[] = {
      {"signature of other content", "/evil", signed_as("0.3.0", "evil"), key_.config_value(), "does not verify"},
      {"signed by a stranger", "/pkg", stranger.release_signature(package, "0.3.0", "pkg"), key_.config_value(),
       "does not verify"},
      {"signature garbage", "/pkg", "bm9wZQ==", key_.config_value(), "malformed"},
      {"signed, but not a program", "/text", key_.release_signature("just text", "0.3.0", "text"), key_.config_value(),
       "not a program"},
      {"package missing", "/gone", signed_as("0.3.0", "gone"), key_.config_value(), "404"},
      {"no key in this build", "/pkg", signed_as("0.3.0", "pkg"), "", "no update key"},
      // An older build, validly signed, offered under the manifest's newer number.
      {"signed as an older version", "/pkg", signed_as("0.2.4", "pkg"), key_.config_value(),
       "signed as version 0.2.4, not as the offered 0.3.0"},
      {"signed without a version", "/pkg", key_.signature(package), key_.config_value(), "does not name its version"},
      {"signed as another file", "/threadkeep-0.3.0", signed_as("0.3.0", "threadkeep-0.2.4"), key_.config_value(),
       "signed as the file \"threadkeep-0.2.4\""},
      {"version named twice", "/pkg",
       base64(key_.signature_file(package, true, "file:pkg\tversion:0.2.4\tversion:0.3.0")), key_.config_value(),
       "names its version twice"},
      // What the check would not offer is not installed either.
      {"the running version again", "/pkg", signed_as("0.2.5", "pkg"), key_.config_value(),
       "signed version 0.2.5 is not newer than the running 0.2.5", "0.2.5"},
  };
  const std::string old = program_content();
  for (const Case& c : cases) {
    // The manifest below is built by hand and no check is run, so these endpoints only fill the
    // configuration. The install must therefore make every test of the release itself, without
    // relying on an earlier check.
    UpdaterConfig cfg = config({server_.url("/unused.json"), server_.url("/unused.json")});
    cfg.public_key = c.public_key;
    Updater updater(cfg);
    UpdateManifest manifest;
    manifest.version = c.offered;
    manifest.package_url = server_.url(c.path);
    manifest.signature = c.signature;
    Installed result = install(updater, manifest);
    ASSERT_FALSE(result.status) << c.name;
    EXPECT_NE(result.status.error().find(c.error), std::string::npos) << c.name << ": " << result.status.error();
    // A refusal must leave no trace: the old program keeps its content, and the folder still holds
    // just that one file.
    EXPECT_EQ(program_content(), old) << c.name;
    EXPECT_EQ(files_in_dir(), 1u) << c.name;
  }
}

// The folder does not exist, so the new content cannot be placed beside the target. The failure
// comes back as an error that names the problem.
TEST(ReplaceFile, LeavesTheOldFileWhenTheFolderCannotBeWritten) {
  auto missing = replace_file_atomically("/nonexistent-dir-for-tk/threadkeep", "#!/bin/sh\n");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("cannot write next to"), std::string::npos) << missing.error();
}

}  // namespace
