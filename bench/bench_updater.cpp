// Installing an update of the program's size: signature verification (both
// minisign forms, with the trusted comment's release check) against a
// BLAKE2b pass over the same bytes, and the atomic replacement (write,
// fsync, rename) against a plain write of the same file.
// Prints medians and their ratios to the baselines measured in this run.

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "shell/updates/minisign.hpp"
#include "shell/updates/update_manifest.hpp"
#include "shell/updates/updater.hpp"

namespace {

// The length sodium reports includes the terminating NUL: 3 bytes need 4 characters plus 1, so the
// buffer starts at 5 and the last resize cuts it to 4. Left in, that NUL would end up inside the
// signature and key texts.
std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// A signing pair in libsodium's sizes. Both arrays are uninitialised until crypto_sign_keypair
// fills them, so neither method may run before that. The id must stay 8 bytes long, because it is
// packed without a length.
struct Key {
  unsigned char pk[32];
  unsigned char sk[64];
  std::string id = "benchkey";
  // Builds the four-line signature text. The prehashed form signs a 64-byte BLAKE2b digest of the
  // message, the legacy form signs the message itself; the tag "ED" or "Ed" tells the verifier
  // which it has.
  std::string signature(std::string_view message, bool prehashed) const {
    unsigned char sig[64];
    unsigned char hash[64];
    if (prehashed) {
      crypto_generichash(hash, 64, reinterpret_cast<const unsigned char*>(message.data()), message.size(), nullptr, 0);
      crypto_sign_detached(sig, nullptr, hash, 64, sk);
    } else {
      crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
    }
    const std::string s(reinterpret_cast<const char*>(sig), 64);
    // The release tooling's trusted comment, checked with the signature.
    const std::string comment = "timestamp:1\tfile:threadkeep\tversion:0.3.0";
    unsigned char global[64];
    // The second signature covers the first one's 64 bytes followed by the comment, so a comment
    // cannot be altered or moved to another signature without failing the check.
    const std::string covered = s + comment;
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(covered.data()), covered.size(), sk);
    // The first encoded block is 2 tag bytes, 8 id bytes and 64 signature bytes: 74 in all, or 100
    // base64 characters.
    return "untrusted comment: x\n" + base64((prehashed ? "ED" : "Ed") + id + s) + "\ntrusted comment: " + comment +
           "\n" + base64(std::string(reinterpret_cast<const char*>(global), 64)) + "\n";
  }
  // The key text carries the tag "Ed" for both signature forms. Its id is the one put in the
  // signatures, which ties them to this key.
  std::string public_key() const {
    return "untrusted comment: k\n" + base64("Ed" + id + std::string(reinterpret_cast<const char*>(pk), 32)) + "\n";
  }
};

// Takes the element at half the count after sorting: the fourth of 7 runs, or the upper of the
// middle two for an even count. It needs at least one run, as an empty list has no middle.
double median_ms(int runs, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // A negative result is the failure; 1 means the library was already initialised. This must come
  // before the random bytes and the key pair.
  if (sodium_init() < 0) return 1;
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 32;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  std::string package(mib * 1024 * 1024, '\0');
  // The ELF magic then overwrites the first four random bytes. Its literal is split in two because
  // the hex escape would otherwise swallow the E as another digit.
  randombytes_buf(package.data(), package.size());
  package.replace(0, 4, "\x7f" "ELF");

  Key key;
  crypto_sign_keypair(key.pk, key.sk);
  auto public_key = tk::shell::minisign::parse_public_key(key.public_key());
  if (!public_key) return 1;
  // Both signatures are made up front, so that signing stays out of the timings.
  const std::string prehashed = key.signature(package, true);
  const std::string legacy = key.signature(package, false);

  unsigned char hash[64];
  const double blake = median_ms(runs, [&] {
    crypto_generichash(hash, 64, reinterpret_cast<const unsigned char*>(package.data()), package.size(), nullptr, 0);
  });
  bool ok = true;
  // The version and the file name at the end of the URL repeat those in the trusted comment that
  // Key::signature writes; change them together.
  tk::shell::UpdateManifest release;
  release.version = "0.3.0";
  release.package_url = "https://example.org/releases/threadkeep";
  const auto verify = [&](const std::string& signature) {
    auto comment = tk::shell::minisign::verify(package, signature, *public_key);
    // The flag is sticky: one failed run among many leaves it false. The && keeps a failed
    // verification's comment from being dereferenced.
    ok &= comment.ok() && tk::shell::check_signed_release(*comment, release, "0.2.5").ok();
  };
  const double verify_ed = median_ms(runs, [&] { verify(prehashed); });
  const double verify_legacy = median_ms(runs, [&] { verify(legacy); });

  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tk-bench-updater-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string target = (dir / "threadkeep").string();
  const std::string plain = (dir / "plain").string();
  // The temporary stream closes at the end of the statement, so flushing to the kernel is timed,
  // but no fsync is. The target lies in the same folder, so both writes meet the same filesystem.
  const double write_plain = median_ms(runs, [&] { std::ofstream(plain, std::ios::binary) << package; });
  const double replace = median_ms(runs, [&] { ok &= tk::shell::replace_file_atomically(target, package).ok(); });
  // Cleaning up comes before the check of ok, so a failed run leaves no folder behind either.
  std::filesystem::remove_all(dir);
  if (!ok) {
    std::fprintf(stderr, "verification or replacement failed\n");
    return 1;
  }

  std::printf("package %zu MiB, medians of %d runs\n", mib, runs);
  std::printf("  baseline BLAKE2b-512 pass      %8.1f ms\n", blake);
  std::printf("  verify prehashed (ED)          %8.1f ms  %5.2fx baseline\n", verify_ed, verify_ed / blake);
  std::printf("  verify legacy (Ed)             %8.1f ms  %5.2fx baseline\n", verify_legacy, verify_legacy / blake);
  std::printf("  baseline plain write           %8.1f ms\n", write_plain);
  std::printf("  atomic replace (fsync, rename) %8.1f ms  %5.2fx baseline\n", replace, replace / write_plain);
  return 0;
}
