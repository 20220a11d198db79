// Against a real Secret Service: run under scripts/with-keyring (ctest does), skipped elsewhere so a
// developer's own keyring is never written or locked.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "secrets/secrets.h"

namespace marglets::secrets {
namespace {

bool under_keyring_helper() {
  const char* flag = std::getenv("MARGLETS_KEYRING");
  return flag != nullptr && std::string(flag) == "1";
}

// Locks the default collection as the desktop would after a while; locking never prompts.
void lock_default_collection() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr) << error->message;
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr);
  GList* objects = g_list_append(nullptr, collection);
  const gint locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);
  ASSERT_EQ(locked, 1) << (error != nullptr ? error->message : "");
}

// One scenario in order, since the keyring is shared by the whole run.
TEST(Keychain, KeyIsCreatedOnceReadBackAndALockedKeyringFailsWithoutAPrompt) {
  if (!under_keyring_helper()) GTEST_SKIP() << "needs a private Secret Service: run under scripts/with-keyring";

  auto store = make_keychain_store();
  auto none = store->get();
  ASSERT_TRUE(none) << none.error().cause;
  EXPECT_FALSE(*none);

  KeyService first(store);
  const auto sealed = encrypt(first, "sk-real-keyring");
  ASSERT_TRUE(sealed) << sealed.error();
  auto item = store->get();
  ASSERT_TRUE(item && *item);
  EXPECT_EQ((*item)->str().size(), 44u);

  // Another service, as after a restart: the same key is read, not a new one made.
  KeyService second(make_keychain_store());
  EXPECT_EQ(decrypt(second, *sealed), Result<std::string>("sk-real-keyring"));
  EXPECT_EQ(second.store().get().value()->str(), (*item)->str());

  lock_default_collection();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(decrypt(second, *sealed),
            Result<std::string>(fail("Keychain unavailable: the keyring holding the key is locked")));
  EXPECT_FALSE(is_available(second));
  auto refused = store->set(SecretText("another"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().cause, "the default keyring is locked");
  EXPECT_LT(std::chrono::steady_clock::now() - started, kKeychainTimeout);
}

}  // namespace
}  // namespace marglets::secrets
