// The settings key in the user's default keyring through the Secret Service. Nothing here may
// unlock a collection or create one: either would show a password prompt, and the commands run on
// the main thread. A locked keyring is reported instead, and every call is bounded by a deadline.
#include <fmt/format.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <stop_token>
#include <thread>

#include "platform/glib_ptr.h"
#include "secrets/secrets.h"

namespace marglets::secrets {
namespace {

constexpr const char* kItemLabel = "Marglets settings encryption key";

const SecretSchema* settings_key_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.freedesktop.Secret.Generic";
    // Items made by other tools with the same two attributes are found too.
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

using platform::GObjectPtr;
using ErrorPtr = platform::GErrorPtr;

struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};

struct SecretValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};

struct ItemListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};

// Cancels its GCancellable when the time runs out before the scope ends.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds timeout)
      : timeout_(timeout), cancellable_(g_cancellable_new()), timer_([this](std::stop_token stop) { run(stop); }) {}

  GCancellable* cancellable() const { return cancellable_.get(); }
  bool expired() const { return g_cancellable_is_cancelled(cancellable_.get()); }

  // The cause for a failed call: the deadline when it fired, else the library's message.
  std::string cause(GError* error) const {
    if (expired()) return fmt::format("the Secret Service did not answer within {} ms", timeout_.count());
    return error != nullptr ? error->message : "unknown error";
  }

 private:
  void run(std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    cv.wait_for(lock, stop, timeout_, [] { return false; });
    if (!stop.stop_requested()) g_cancellable_cancel(cancellable_.get());
  }

  std::chrono::milliseconds timeout_;
  GObjectPtr<GCancellable> cancellable_;
  std::jthread timer_;  // last: stopped and joined before the cancellable goes
};

std::unique_ptr<GHashTable, HashTableUnref> item_attributes() {
  std::unique_ptr<GHashTable, HashTableUnref> attrs(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attrs.get(), const_cast<char*>("service"), const_cast<char*>(kKeychainService.data()));
  g_hash_table_insert(attrs.get(), const_cast<char*>("account"), const_cast<char*>(kKeychainAccount.data()));
  return attrs;
}

StoreError unavailable(std::string cause) {
  return {StoreError::Kind::Unavailable, std::move(cause)};
}

class KeychainStore final : public KeyStore {
 public:
  explicit KeychainStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  StoreResult<std::optional<SecretText>> get() override {
    Deadline deadline(timeout_);
    auto service = connect(deadline);
    if (!service) return std::unexpected(std::move(service).error());
    GError* raw = nullptr;
    // Locked items are listed too (SECRET_SEARCH_ALL), but nothing is unlocked (no SECRET_SEARCH_UNLOCK).
    std::unique_ptr<GList, ItemListFree> items(secret_service_search_sync(service->get(), settings_key_schema(),
                                                                          item_attributes().get(), SECRET_SEARCH_ALL,
                                                                          deadline.cancellable(), &raw));
    ErrorPtr error(raw);
    if (error) return std::unexpected(unavailable(deadline.cause(error.get())));

    // The oldest unlocked item wins, so a duplicate made by a racing process never changes the key.
    SecretItem* chosen = nullptr;
    bool any_locked = false;
    for (GList* l = items.get(); l != nullptr; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      if (secret_item_get_locked(item)) {
        any_locked = true;
        continue;
      }
      if (chosen == nullptr || secret_item_get_created(item) < secret_item_get_created(chosen)) chosen = item;
    }
    if (chosen == nullptr) {
      if (any_locked) return std::unexpected(unavailable("the keyring holding the key is locked"));
      return std::optional<SecretText>{};
    }
    if (!secret_item_load_secret_sync(chosen, deadline.cancellable(), &raw)) {
      error.reset(raw);
      return std::unexpected(unavailable(deadline.cause(error.get())));
    }
    std::unique_ptr<SecretValue, SecretValueUnref> value(secret_item_get_secret(chosen));
    if (!value) return std::unexpected(unavailable("the key item has no secret"));
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::optional<SecretText>(SecretText(std::string(bytes, length)));
  }

  StoreResult<void> set(const SecretText& password) override {
    Deadline deadline(timeout_);
    auto service = connect(deadline);
    if (!service) return std::unexpected(std::move(service).error());
    GError* raw = nullptr;
    // The default collection as it is: never created here, since that asks for a new password.
    GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service->get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.cancellable(), &raw));
    ErrorPtr error(raw);
    if (error) return std::unexpected(unavailable(deadline.cause(error.get())));
    if (!collection) return std::unexpected(unavailable("there is no default keyring"));
    if (secret_collection_get_locked(collection.get())) {
      return std::unexpected(unavailable("the default keyring is locked"));
    }
    std::unique_ptr<SecretValue, SecretValueUnref> value(
        secret_value_new(password.str().data(), static_cast<gssize>(password.str().size()), "text/plain"));
    GObjectPtr<SecretItem> item(secret_item_create_sync(collection.get(), settings_key_schema(),
                                                        item_attributes().get(), kItemLabel, value.get(),
                                                        SECRET_ITEM_CREATE_NONE, deadline.cancellable(), &raw));
    error.reset(raw);
    if (!item) return std::unexpected(StoreError{StoreError::Kind::WriteFailed, deadline.cause(error.get())});
    return {};
  }

 private:
  // A session is opened so that secrets travel encrypted on the bus.
  static StoreResult<GObjectPtr<SecretService>> connect(const Deadline& deadline) {
    GError* raw = nullptr;
    GObjectPtr<SecretService> service(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.cancellable(), &raw));
    ErrorPtr error(raw);
    if (!service) return std::unexpected(unavailable(deadline.cause(error.get())));
    return service;
  }

  std::chrono::milliseconds timeout_;
};

}  // namespace

std::shared_ptr<KeyStore> make_keychain_store(std::chrono::milliseconds timeout) {
  return std::make_shared<KeychainStore>(timeout);
}

}  // namespace marglets::secrets
