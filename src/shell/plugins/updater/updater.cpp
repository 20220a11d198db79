/*
 * Runs the updater's commands as background tasks and answers each through its responder. A check
 * fetches the manifest and, when it names a newer version, files an Offer under a new id; download
 * and install then look that offer up by id and move it through its stages. The offers are shared
 * between tasks under one mutex, which is held for stage changes but released during transfers and
 * installation, so the stage itself is what keeps two tasks off the same offer. A failed download
 * or installation puts the offer back to Offered, from where it can be downloaded again.
 */
#include "shell/plugins/updater/updater.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/text.h"
#include "platform/fs.h"
#include "platform/unique_fd.h"
#include "shell/log.h"
#include "shell/plugins/updater/install.h"
#include "shell/plugins/updater/manifest.h"
#include "shell/plugins/updater/minisign.h"
#include "shell/plugins/updater/version.h"

namespace marglets::shell {
namespace fs = std::filesystem;
using namespace updater;

namespace {

constexpr std::string_view kTarget = "linux";
#if defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#else
#error "no update feed exists for this architecture"
#endif

constexpr std::string_view kBadSignature = "The update signature is not valid.";
constexpr std::string_view kDownloadName = "update.tar.gz";

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty, or the loop would never run out of matches.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A private folder for one download, removed unless kept.
class DownloadFolder {
 public:
  ~DownloadFolder() {
    // Empty when create failed early or keep has handed the folder over.
    if (!path_.empty()) remove(path_);
  }
  Result<void> create() {
    std::error_code ec;
    const fs::path tmp = fs::temp_directory_path(ec);
    if (ec) return fail(ec.message());
    std::string pattern = (tmp / "marglets-update-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return fail(platform::os_error_text(errno));  // mode 0700
    path_ = pattern;
    return {};
  }
  fs::path file() const { return path_ / kDownloadName; }
  // Ownership passes to the caller, who must delete the folder. The exchange leaves path_ empty
  // for certain, which a plain move would not promise.
  fs::path keep() { return std::exchange(path_, {}); }

  // Static because folders already handed over by keep are deleted through it as well.
  static void remove(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
  }

 private:
  fs::path path_;
};

// Ed25519 over the whole file needs it in memory: mapped, not read.
bool verify_legacy(const PublicKey& key, const Signature& signature, int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  const auto size = static_cast<std::size_t>(st.st_size);
  // mmap refuses a length of zero, so an empty file is checked as an empty span.
  if (size == 0) return verify_signature(key, signature, {});
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (data == MAP_FAILED) return false;
  const bool ok = verify_signature(key, signature, {static_cast<const std::uint8_t*>(data), size});
  ::munmap(data, size);
  return ok;
}

class UpdaterPlugin final : public Plugin {
 public:
  explicit UpdaterPlugin(UpdaterOptions options) : options_(std::move(options)) {}

  std::string_view name() const override { return "updater"; }

  Result<void> init(const AppHandle& app) override {
    // Both arms of the conditional meet in a temporary Json, and binding it to the reference keeps
    // it alive until the function ends.
    const Json& settings = app.config().plugins.contains("updater") ? app.config().plugins["updater"] : Json();
    if (settings.is_object()) {
      const Json& endpoints = settings.contains("endpoints") ? settings["endpoints"] : Json();
      // Missing or mistyped settings do not fail the start; the member stays empty and check
      // reports the feed as not configured.
      if (endpoints.is_array() && !endpoints.empty() && endpoints.front().is_string()) {
        endpoint_ = std::string(text::trim(endpoints.front().get<std::string>()));
      }
      if (settings.contains("pubkey") && settings["pubkey"].is_string()) {
        pubkey_ = std::string(text::trim(settings["pubkey"].get<std::string>()));
      }
    }
    current_version_ = app.config().version;
    user_agent_ = fmt::format("{}/{}", app.config().product_name, app.config().version);
    return {};
  }

  bool handle(const AppHandle& app, std::string_view command, InvokeRequest& req) override {
    // True means the command was taken, even if it is later rejected; false leaves it unhandled.
    // The tasks capture `this`, so the plugin has to outlive them.
    if (command == "check") {
      app.runtime().spawn([this, responder = req.responder] { responder->answer(check()); });
      return true;
    }
    // "download_and_install" sets both flags, and the task then runs the two steps in order.
    const bool download = command == "download" || command == "download_and_install";
    const bool install = command == "install" || command == "download_and_install";
    if (!download && !install) return false;
    auto rid = args::required<std::uint32_t>(req, "rid");
    if (!rid) {
      req.responder->reject(rid.error());
      return true;
    }
    app.runtime().spawn([this, rid = *rid, download, install, responder = req.responder] {
      Result<void> done;
      // `this->` is needed because the captured flags hide the methods of the same name.
      if (download) done = this->download(rid);
      // `done` starts out as success, so a plain "install" gets here directly, while a failed
      // download skips the installation and is what gets reported.
      if (done && install) done = this->install(rid);
      if (done)
        responder->resolve(nullptr);
      else
        responder->reject(done.error());
    });
    return true;
  }

  void on_run_event(const AppHandle&, const RunEvent& event) override {
    if (event.kind != RunEventKind::Exit) return;
    // Set before the lock is taken, which closes the race with a finishing download: either it
    // stored its folder earlier and the loop below removes it, or it takes the lock later, sees
    // the flag and removes the folder itself.
    stop_ = true;  // a transfer still running ends at its next chance, removing its own folder
    std::lock_guard lock(mutex_);
    for (auto& [rid, update] : updates_) {
      // In the other stages the folder is not in the map: a running download or installation holds
      // it in its own task.
      if (update.stage == Stage::Downloaded) DownloadFolder::remove(std::exchange(update.folder, {}));
    }
  }

 private:
  // The normal path runs from left to right. Downloading and Installing mark an offer as taken by
  // one task, and Installed is final.
  enum class Stage { Offered, Downloading, Downloaded, Installing, Installed };
  struct Offer {
    Manifest manifest;
    Stage stage = Stage::Offered;
    fs::path folder;  // the verified download, while Downloaded
  };

  // Hands out the address of stop_, so one flag reaches every transfer.
  GetOptions get_options(const GetLimits& limits) const {
    return GetOptions{limits, options_.ca_file, user_agent_, &stop_};
  }

  Result<Json> check() {
    if (endpoint_.empty() || pubkey_.empty()) {
      log::info(kUpdaterLogTarget, "this build has no update feed; nothing was checked");
      return Json{{"configured", false}};
    }
    // A build whose key cannot be read could never accept an update: say so before contacting the feed.
    if (auto key = parse_public_key(pubkey_); !key) return fail(key.error());
    const auto current = parse_version(current_version_);
    if (!current) return fail(fmt::format("The program's version {} is not a semantic version.", current_version_));

    // On an x86_64 build, "{{target}}/{{arch}}" becomes "linux/x86_64".
    const std::string url = replace_all(replace_all(endpoint_, "{{target}}", kTarget), "{{arch}}", kArch);
    std::string body;
    const auto got = https_get(url, get_options(options_.manifest_limits), [&](std::string_view piece) {
      body.append(piece);
      return std::optional<std::string>();
    });
    if (!got) return fail(fmt::format("Could not read the update manifest: {}", got.error()));
    // Has to come before the parsing, which would report the empty body of such an answer as a
    // broken manifest.
    if (got->status == 204) return Json{{"configured", true}, {"available", false}};  // the feed's "nothing new"
    auto manifest = parse_manifest(body);
    if (!manifest) return fail(fmt::format("Could not read the update manifest: {}", manifest.error()));
    // Equal counts as nothing new, so a feed that differs in build metadata alone is not offered.
    // Nor is 1.28.0-rc.1 to a running 1.28.0, since it compares as -1.
    if (compare_versions(manifest->version, *current) <= 0) {
      log::info(kUpdaterLogTarget, "no newer release than {} (the feed offers {})", current_version_,
                manifest->version_text);
      return Json{{"configured", true}, {"available", false}};
    }

    // Built before the manifest is moved into the map, as it copies its texts. The 0 is filled in
    // once an id has been drawn under the lock.
    Json answer{{"configured", true},
                {"available", true},
                {"rid", 0},
                {"currentVersion", current_version_},
                {"version", manifest->version_text},
                {"date", manifest->pub_date ? Json(*manifest->pub_date) : Json(nullptr)},
                {"body", manifest->notes ? Json(*manifest->notes) : Json(nullptr)}};
    log::info(kUpdaterLogTarget, "release {} is available", manifest->version_text);
    std::lock_guard lock(mutex_);
    const std::uint32_t rid = next_rid_++;
    // The index creates the offer, in stage Offered. Each successful check adds one, even for a
    // release offered before.
    updates_[rid].manifest = std::move(*manifest);
    answer["rid"] = rid;
    return answer;
  }

  // Works in three steps: claim the offer under the lock, transfer without it, then lock again to
  // record the outcome.
  Result<void> download(std::uint32_t rid) {
    Manifest manifest;
    {
      std::lock_guard lock(mutex_);
      const auto it = updates_.find(rid);
      if (it == updates_.end()) return fail("Could not download the update: no update was offered under that id");
      switch (it->second.stage) {
        // A repeated download succeeds at once, which lets "download_and_install" follow an
        // earlier "download" without a second transfer.
        case Stage::Downloaded:
          return {};
        case Stage::Offered:
          break;
        case Stage::Installed:
          return fail("Could not download the update: it is already installed");
        default:
          return fail("Could not download the update: it is already being downloaded or installed");
      }
      // From here on a second download of this id falls into the default case above, and install
      // refuses it too.
      it->second.stage = Stage::Downloading;
      // Copied, so that the transfer can read it without holding the lock.
      manifest = it->second.manifest;
    }
    auto folder = fetch_verified(manifest);
    std::lock_guard lock(mutex_);
    // The entry is still there after the unlocked stretch, because offers are never erased.
    Offer& offer = updates_[rid];
    if (!folder) {
      offer.stage = Stage::Offered;
      return fail(folder.error());
    }
    if (stop_) {  // the exit came first: nothing is kept
      DownloadFolder::remove(*folder);
      offer.stage = Stage::Offered;
      return fail("Could not download the update: the program is closing");
    }
    offer.stage = Stage::Downloaded;
    offer.folder = std::move(*folder);
    return {};
  }

  // Downloads the archive into a private folder and verifies it before anything else may use it.
  Result<fs::path> fetch_verified(const Manifest& manifest) {
    const PublicKey key = MARGLETS_TRY(parse_public_key(pubkey_));
    const auto signature = parse_signature(manifest.signature);
    // A signature by another key is refused before any byte of the archive is fetched.
    if (!signature || signature->key_id != key.key_id) return fail(std::string(kBadSignature));
    if (sodium_init() < 0) return fail("Could not download the update: libsodium did not start");

    // Declared before the file, so on an early return the descriptor is closed first and the
    // folder removed after it. Every return before keep() deletes the download.
    DownloadFolder folder;
    if (auto made = folder.create(); !made) return fail(fmt::format("Could not download the update: {}", made.error()));
    // Opened for reading as well as writing because verify_legacy maps this same descriptor.
    platform::UniqueFd file(::open(folder.file().c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return fail(fmt::format("Could not download the update: {}", platform::os_error_text(errno)));

    const bool prehashed = signature->algorithm == SignatureAlgorithm::Prehashed;
    crypto_generichash_state hash;
    crypto_generichash_init(&hash, nullptr, 0, kPrehashBytes);
    std::uint64_t bytes = 0;
    const auto got = https_get(manifest.url, get_options(options_.download_limits), [&](std::string_view piece) {
      // Hashing the pieces as they arrive spares a second pass over the file. A Legacy signature
      // covers the file itself and leaves the hash state unused.
      if (prehashed) {
        crypto_generichash_update(&hash, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
      }
      bytes += piece.size();
      // write may take less than it was given: if it takes 10000 of 16384 bytes, the remaining
      // 6384 go round again. An interrupted call is simply repeated, and any other error is handed
      // back as text.
      while (!piece.empty()) {
        const ssize_t written = ::write(file.get(), piece.data(), piece.size());
        if (written < 0) {
          if (errno == EINTR) continue;
          return std::optional<std::string>(platform::os_error_text(errno));
        }
        piece.remove_prefix(static_cast<std::size_t>(written));
      }
      return std::optional<std::string>();
    });
    if (!got) return fail(fmt::format("Could not download the update: {}", got.error()));

    bool valid;
    if (prehashed) {
      // Its 64 bytes are exactly the size verify_signature demands for a prehashed signature.
      std::array<std::uint8_t, kPrehashBytes> digest{};
      crypto_generichash_final(&hash, digest.data(), digest.size());
      valid = verify_signature(key, *signature, digest);
    } else {
      valid = verify_legacy(key, *signature, file.get());
    }
    if (!valid) {
      log::warn(kUpdaterLogTarget, "the download of release {} does not carry a valid signature; it was removed",
                manifest.version_text);
      return fail(std::string(kBadSignature));
    }
    log::info(kUpdaterLogTarget, "release {} downloaded ({} bytes) and verified", manifest.version_text, bytes);
    return folder.keep();
  }

  Result<void> install(std::uint32_t rid) {
    fs::path folder;
    {
      std::lock_guard lock(mutex_);
      const auto it = updates_.find(rid);
      if (it == updates_.end() || it->second.stage != Stage::Downloaded) {
        return fail("Could not install the update: no verified download is ready");
      }
      it->second.stage = Stage::Installing;
      // Moved out under the lock, so that an exit during the installation does not delete the
      // archive while it is being extracted.
      folder = std::exchange(it->second.folder, {});
    }
    const auto installed = options_.program.empty() ? Result<void>(fail("the program's path is not known"))
                                                    : install_archive(options_.program, folder / kDownloadName);
    DownloadFolder::remove(folder);  // used or refused, the download goes
    std::lock_guard lock(mutex_);
    // Back to Offered rather than Downloaded after a failure, since the archive has just been
    // deleted and has to be fetched again.
    updates_[rid].stage = installed ? Stage::Installed : Stage::Offered;
    if (!installed) {
      log::warn(kUpdaterLogTarget, "the update was not installed: {}", installed.error());
      return fail(fmt::format("Could not install the update: {}", installed.error()));
    }
    return {};
  }

  // The options never change and the four strings below are written in init alone, so tasks read
  // them without the mutex; init must have finished before the first command.
  const UpdaterOptions options_;
  std::string endpoint_;
  std::string pubkey_;
  std::string current_version_;
  std::string user_agent_;
  // Atomic because transfers watch it without holding the mutex.
  std::atomic<bool> stop_{false};

  std::mutex mutex_;  // guards updates_ and next_rid_
  std::map<std::uint32_t, Offer> updates_;
  std::uint32_t next_rid_ = 1;
};

}  // namespace

std::unique_ptr<Plugin> updater_plugin(UpdaterOptions options) {
  return std::make_unique<UpdaterPlugin>(std::move(options));
}

}  // namespace marglets::shell
