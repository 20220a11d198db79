/*
 * Runs the encrypt, decrypt and availability commands through a headless application over an
 * in-memory key store, then checks the answers, the error texts and the store traffic they caused.
 * Fixture ties one store to one application, so a test can send a command and afterwards ask the
 * store how often it was read or written. Where the bridge would be in the way, tests call encrypt
 * and decrypt on a KeyService directly. The two Keychain tests use the real keychain store instead
 * and point the session bus address at a socket path that is absent or silent.
 */
#include "secrets/secrets.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/unique_fd.h"
#include "shell/headless.h"
#include "shell/log.h"
#include "support/log_capture.h"
#include "support/module_app.h"
#include "support/temp_dir.h"

namespace marglets::secrets {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Built on first use and kept in a static, so the reference and the iterators taken from it stay
// valid for the whole run.
const std::vector<core::Command>& command_table() {
  static const auto table = testing::module_commands({append_secrets_commands});
  return table;
}

// The result tells the shell whether the name was taken, so it has to be passed on unchanged.
bool dispatch_command(const shell::AppHandle& app, shell::InvokeRequest& request) {
  return core::dispatch(command_table(), app, request);
}

// The KeyService must be managed before the build, because the commands look it up in the
// application; without it they answer "Keychain unavailable: no key store". Any KeyStore will do,
// so the memory store and the real keychain store share this wiring.
std::unique_ptr<shell::HeadlessApp> make_app(std::shared_ptr<KeyStore> store) {
  shell::Builder builder(std::make_shared<shell::Runtime>(2));
  builder.manage(std::make_shared<KeyService>(std::move(store)));
  builder.invoke_handler(dispatch_command);
  shell::AppConfig config;
  config.window.label = "main";
  config.product_name = "Marglets";
  return builder.build_headless(std::move(config));
}

// Base64 of `size` bytes of a fixed pattern.
std::string payload_of(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  // The cast keeps the low eight bits, so a long pattern wraps: index 36 gives 253 and index 37
  // gives 4. No key ever sealed these bytes, so a payload long enough to be opened must fail
  // authentication.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return base64_encode(bytes.data(), bytes.size());
}

// Gives text in the form the store holds a key: 32 bytes become 44 characters ending in one "=".
// Other sizes are still valid Base64, so they get past decoding and fail only on the length of the
// key.
std::string key_text(std::size_t size, std::uint8_t fill = 0x42) {
  std::vector<std::uint8_t> bytes(size, fill);
  return base64_encode(bytes.data(), bytes.size());
}

// The store is declared before app because members are initialised in that order and
// make_app(store) reads it. The fixture keeps its own reference, so the counters can be read while
// the application uses the same store.
struct Fixture {
  std::shared_ptr<MemoryKeyStore> store;
  std::unique_ptr<shell::HeadlessApp> app;

  // No password means a store without an item. An empty string is different: an item that exists
  // and holds nothing, which counts as corrupt and not as absent.
  explicit Fixture(std::optional<std::string> password = std::nullopt)
      : store(std::make_shared<MemoryKeyStore>(std::move(password))), app(make_app(store)) {}

  // The first half tells a resolved answer from a rejected one; the second is the sealed text or
  // the error text.
  std::pair<bool, Json> encrypt(const std::string& value) { return app->invoke("secrets_encrypt", {{"value", value}}); }
  std::pair<bool, Json> decrypt(const std::string& payload) {
    return app->invoke("secrets_decrypt", {{"payload", payload}});
  }
  // Drops the success flag, since this command answers with a plain true or false even when the
  // store fails.
  Json available() { return app->invoke("secrets_is_available", Json::object()).second; }
};

TEST(Commands, RunAsTheTableSays) {
  const std::pair<std::string_view, core::RunMode> expected[] = {
      {"secrets_encrypt", core::RunMode::Inline},
      {"secrets_decrypt", core::RunMode::Inline},
      {"secrets_is_available", core::RunMode::Inline},
  };
  for (const auto& [name, mode] : expected) {
    auto it = std::ranges::find_if(command_table(), [&](const core::Command& c) { return c.name == name; });
    // ASSERT and not EXPECT, because the next line dereferences the iterator and must not do so at
    // end().
    ASSERT_NE(it, command_table().end()) << name;
    EXPECT_EQ(it->mode, mode) << name;
  }
  Fixture f;
  // The table entry alone would not prove inline running, so a request is started without waiting
  // for it and must already be answered when start returns.
  auto pending = f.app->start("secrets_encrypt", Json{{"value", "x"}});
  std::lock_guard lock(pending->mutex);
  EXPECT_TRUE(pending->done);  // answered on the calling thread, inside dispatch_command
}

TEST(Commands, MissingArgumentsAreRefusedByTheBridge) {
  Fixture f;
  EXPECT_EQ(f.app->invoke("secrets_encrypt", Json::object()).second,
            "invalid args `value` for command `secrets_encrypt`: command secrets_encrypt missing required key value");
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with".
  // The tail, which describes the wrong JSON type, is left open.
  EXPECT_EQ(f.app->invoke("secrets_decrypt", Json{{"payload", 5}})
                .second.get<std::string>()
                .rfind("invalid args `payload` for command `secrets_decrypt`: ", 0),
            0u);
  // Arguments are read before the key is asked for, so a malformed call never reaches the store.
  EXPECT_EQ(f.store->gets(), 0);
}

TEST(RoundTrip, ValuesComeBackUnchangedAndTheSealIsTwentyEightBytesLonger) {
  Fixture f;
  // Covers the empty text, plain ASCII, UTF-8 sequences of two to four bytes, an embedded NUL and
  // a long text. The NUL is added as a counted string because a literal converted to std::string
  // would end there.
  const std::string values[] = {"", "sk-proj-abc123", "clé ключ 鍵 🔑", std::string(1, '\0') + "nul inside",
                                std::string(5000, 'k')};
  for (const auto& value : values) {
    auto [ok, sealed] = f.encrypt(value);
    ASSERT_TRUE(ok) << sealed;
    // The extra 28 bytes are a 12-byte nonce and a 16-byte tag. Base64 then turns each started
    // group of three bytes into four characters: 14 bytes of text make 42 raw bytes and 56
    // characters, and the empty text makes 28 and 40.
    const std::size_t raw = value.size() + 28;
    EXPECT_EQ(sealed.get<std::string>().size(), 4 * ((raw + 2) / 3)) << value.size();
    auto [opened_ok, opened] = f.decrypt(sealed.get<std::string>());
    ASSERT_TRUE(opened_ok) << opened;
    EXPECT_EQ(opened.get<std::string>(), value);
  }
  EXPECT_EQ(f.encrypt("").second.get<std::string>().size(), 40u);

  // A fresh nonce each time.
  const auto first = f.encrypt("same").second;
  const auto second = f.encrypt("same").second;
  EXPECT_NE(first, second);
  EXPECT_EQ(f.decrypt(second.get<std::string>()).second, "same");
  EXPECT_EQ(f.store->sets(), 1);  // one key for the whole run
}

TEST(Decrypt, AnyChangedByteFailsAuthentication) {
  Fixture f;
  const auto sealed = f.encrypt("sk-1").second.get<std::string>();
  auto bytes = base64_decode(sealed).value();
  ASSERT_EQ(bytes.size(), 32u);  // nonce 0-11, ciphertext 12-15, tag 16-31
  // Each round starts from the intact bytes and flips one bit, so a failure names the byte at
  // fault. Going over all 32 positions shows that the nonce and the tag are protected as well as
  // the ciphertext.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto changed = bytes;
    changed[i] ^= 0x01;
    auto [ok, error] = f.decrypt(base64_encode(changed.data(), changed.size()));
    EXPECT_FALSE(ok) << i;
    EXPECT_EQ(error.get<std::string>().rfind("Decryption failed: ", 0), 0u) << i << ": " << error;
  }
}

TEST(Decrypt, PayloadLengthsAtTheEdges) {
  Fixture f;
  EXPECT_EQ(f.decrypt("").second, "Invalid encrypted payload: too short");
  // Twelve bytes would be a nonce with nothing after it. Both refusals come from the length alone,
  // hence no read of the store.
  EXPECT_EQ(f.decrypt(payload_of(12)).second, "Invalid encrypted payload: too short");
  EXPECT_EQ(f.store->gets(), 0);
  // From 13 bytes on something follows the nonce, so the length check lets the payload through.
  // Sizes 13 to 27 cannot hold a whole tag and 28 holds a wrong one; all must end in the same
  // authentication error.
  for (std::size_t size = 13; size <= 28; ++size) {
    auto [ok, error] = f.decrypt(payload_of(size));
    EXPECT_FALSE(ok) << size;
    EXPECT_EQ(error.get<std::string>().rfind("Decryption failed: ", 0), 0u) << size << ": " << error;
  }
  // 28 bytes is exactly a sealed empty text.
  const auto empty = f.encrypt("").second.get<std::string>();
  EXPECT_EQ(base64_decode(empty)->size(), 28u);
  EXPECT_EQ(f.decrypt(empty), std::make_pair(true, Json("")));
}

TEST(Decrypt, BadBase64IsRefusedBeforeTheKeychainIsTouched) {
  Fixture f;
  const auto good = f.encrypt("sk-x").second.get<std::string>();  // 44 characters, one "=" at the end
  ASSERT_EQ(good.back(), '=');
  // The encrypt call above has already read the store, so the final check compares with this count
  // and not with zero.
  const int gets_before = f.store->gets();
  const std::string cut = good.substr(0, good.size() - 1);
  struct Case {
    std::string payload;
    std::string error;
  };
  // The length text appears when one symbol is left over after groups of four: 45 and 5 both leave
  // 1. Lengths 43 and 46 leave 3 and 2 and are reported as padding. In "QR==" the R has the value
  // 17, binary 010001; only its top two bits belong to the decoded byte, and the low four must be
  // zero but are not. Offsets count characters from the start of the payload.
  const Case cases[] = {
      {cut, "Invalid encrypted payload: Invalid padding"},                     // filling missing
      {good + "=", "Invalid encrypted payload: Invalid input length: 45"},     // extra filling
      {good + "==", "Invalid encrypted payload: Invalid padding"},             // extra group of filling
      {"QR==", "Invalid encrypted payload: Invalid last symbol at offset 1"},  // trailing bits set
      {"QUJ=QUJD", "Invalid encrypted payload: Invalid padding"},              // data after filling
      {"QU!D", "Invalid encrypted payload: Invalid symbol at offset 2"},       // outside the alphabet
      {good.substr(0, 20) + "\n" + good.substr(20), "Invalid encrypted payload: Invalid symbol at offset 20"},
      {"QUJDR", "Invalid encrypted payload: Invalid input length: 5"},
      {"QUJD-_==", "Invalid encrypted payload: Invalid symbol at offset 4"},  // URL-safe alphabet
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.decrypt(c.payload), std::make_pair(false, Json(c.error))) << c.payload;
  }
  EXPECT_EQ(f.store->gets(), gets_before);
}

TEST(Decrypt, PlaintextThatIsNotUtf8IsRefused) {
  auto store = std::make_shared<MemoryKeyStore>();
  KeyService keys(store);
  // encrypt seals the bytes without checking them, so authentication passes and the refusal comes
  // from the check on the opened text. Index 2 is the 0xff behind "o" and "k".
  const auto sealed = encrypt(keys, "ok\xff").value();
  EXPECT_EQ(decrypt(keys, sealed).error(),
            "Decrypted payload not UTF-8: invalid utf-8 sequence of 1 bytes from index 2");
}

TEST(Utf8, StrictAboutOverlongSurrogatesAndRange) {
  // C0 80 and E0 80 80 are overlong forms of NUL, ED A0 80 encodes the surrogate U+D800, and F4 90
  // 80 80 is U+110000, one past the last code point. The byte count covers the part that was still
  // a valid beginning: E2 82 followed by "x" gives 2. When the text simply ends there, the
  // sequence is called incomplete instead.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"plain", std::nullopt},
      {"\u00e9\u20ac\U0001D11E\U0010FFFF", std::nullopt},
      {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"a\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xE2\x82", "incomplete utf-8 byte sequence from index 0"},
      {"\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& [bytes, error] : cases) EXPECT_EQ(utf8_error(bytes), error) << bytes;
}

TEST(Key, CreatedOnceAndReadAfterwards) {
  Fixture f;
  // Asking for availability fetches the key and creates it when there is none, so the encrypt call
  // below finds one and the write count stays at 1.
  EXPECT_EQ(f.available(), true);
  const auto stored = f.store->password();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 44u);
  EXPECT_EQ(base64_decode(*stored)->size(), kKeyBytes);

  // A sealed value opens under a new service over the same store: the key is read, not made again.
  const auto sealed = f.encrypt("sk-survives").second.get<std::string>();
  // This store starts with the text taken from the first one but has counters of its own, so zero
  // writes shows that the key was read.
  Fixture later(*stored);
  EXPECT_EQ(later.decrypt(sealed), std::make_pair(true, Json("sk-survives")));
  EXPECT_EQ(later.store->sets(), 0);
  EXPECT_EQ(f.store->sets(), 1);
}

TEST(Key, WithoutAnItemDecryptCreatesOneAndThenFails) {
  Fixture writer;
  const auto sealed = writer.encrypt("sk-old").second.get<std::string>();
  Fixture fresh;
  auto [ok, error] = fresh.decrypt(sealed);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error.get<std::string>().rfind("Decryption failed: ", 0), 0u) << error;
  // Decrypt shares the read-or-create step with encrypt. A store without an item therefore ends up
  // with a new random key, and the old value fails authentication instead of reporting that no key
  // was found.
  EXPECT_EQ(fresh.store->sets(), 1);
  EXPECT_NE(fresh.store->password(), writer.store->password());
}

TEST(Key, CorruptItemIsReportedNeverReplacedAndNeverQuoted) {
  struct Case {
    std::string stored;
    std::string error;
  };
  const std::string secretish = "c2SsliF9GQcbhF5lVEYccypjwP=" + std::string("!");
  // The first three decode and fail on length; the empty item decodes to zero bytes. Cutting
  // key_text(32) to 43 characters removes its "=", and in the last case offset 27 is the "!". The
  // error gives a position, never the character.
  const Case cases[] = {
      {key_text(16), "Corrupt encryption key in keychain: wrong length"},
      {key_text(33), "Corrupt encryption key in keychain: wrong length"},
      {"", "Corrupt encryption key in keychain: wrong length"},
      {key_text(32).substr(0, 43), "Corrupt encryption key in keychain: Invalid padding"},
      {secretish, "Corrupt encryption key in keychain: Invalid symbol at offset 27"},
  };
  // Sealed under a good key in a separate fixture, so the payload passes its own checks and
  // decrypt gets as far as the corrupt key.
  const auto sealed = Fixture().encrypt("v").second.get<std::string>();
  for (const auto& c : cases) {
    Fixture f(c.stored);
    EXPECT_EQ(f.encrypt("sk-1"), std::make_pair(false, Json(c.error))) << c.stored;
    EXPECT_EQ(f.decrypt(sealed), std::make_pair(false, Json(c.error))) << c.stored;
    EXPECT_EQ(f.available(), false);
    // Overwriting a damaged item would make every value sealed under the old key unreadable, so it
    // has to stay exactly as it was.
    EXPECT_EQ(f.store->password(), c.stored);
    EXPECT_EQ(f.store->sets(), 0);
    // Searching for the first eight characters also catches a partial quote. The empty item is
    // skipped because an empty string is found in any text.
    if (!c.stored.empty()) {
      EXPECT_EQ(c.error.find(c.stored.substr(0, 8)), std::string::npos);
    }
  }
}

TEST(Key, StoreFailuresGiveTheirTexts) {
  const auto sealed = Fixture().encrypt("v").second.get<std::string>();
  {
    Fixture f;
    f.store->fail_get("no secret service");
    EXPECT_EQ(f.encrypt("sk"), std::make_pair(false, Json("Keychain unavailable: no secret service")));
    EXPECT_EQ(f.decrypt(sealed), std::make_pair(false, Json("Keychain unavailable: no secret service")));
    EXPECT_EQ(f.available(), false);
  }
  {
    Fixture f;
    // The read succeeds and finds no item, then the write of the new key fails. Encrypt must fail
    // as well: a value sealed under a key that was not kept could never be opened again.
    f.store->fail_set("collection is read-only");
    EXPECT_EQ(f.encrypt("sk"), std::make_pair(false, Json("Failed to store encryption key: collection is read-only")));
    EXPECT_EQ(f.available(), false);
    EXPECT_FALSE(f.store->password());
  }
  {
    // An application without the key service answers, it does not abort.
    shell::Builder builder(std::make_shared<shell::Runtime>(1));
    builder.invoke_handler(dispatch_command);
    shell::AppConfig config;
    config.window.label = "main";
    auto bare = builder.build_headless(std::move(config));
    EXPECT_EQ(bare->invoke("secrets_encrypt", {{"value", "x"}}).second, "Keychain unavailable: no key store");
    EXPECT_EQ(bare->invoke("secrets_is_available", Json::object()).second, false);
  }
}

TEST(Key, TwoFirstCallsMakeOneKey) {
  auto store = std::make_shared<MemoryKeyStore>();
  // Both callers would see "no item" if the read and the write were not one step.
  store->on_get([] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
  KeyService keys(store);
  std::optional<Result<std::string>> a, b;
  {
    // Each thread writes only its own optional, and both jthreads join at the end of this block,
    // so the results can be read below without a lock.
    std::jthread ta([&] { a = encrypt(keys, "from a"); });
    std::jthread tb([&] { b = encrypt(keys, "from b"); });
  }
  ASSERT_TRUE(a && *a && b && *b);
  EXPECT_EQ(store->sets(), 1);
  // With two keys, the value sealed under the overwritten one would no longer open.
  EXPECT_EQ(decrypt(keys, **a).value(), "from a");
  EXPECT_EQ(decrypt(keys, **b).value(), "from b");
}

TEST(Key, NoValueOrKeyMaterialReachesTheLog) {
  std::string captured;
  Fixture f;
  {
    testing::LogCapture log;
    const auto sealed = f.encrypt("sk-very-secret-value").second.get<std::string>();
    EXPECT_EQ(f.decrypt(sealed).second, "sk-very-secret-value");
    captured = log.text();
  }
  // Shows that the capture was working and that the key was created inside it; without this the
  // two absence checks could pass on an empty log.
  EXPECT_NE(captured.find("Created a new settings encryption key"), std::string::npos);
  EXPECT_EQ(captured.find("sk-very-secret-value"), std::string::npos);
  EXPECT_EQ(captured.find(f.store->password().value()), std::string::npos);
}

TEST(Keychain, UnreachableSecretServiceFailsFast) {
  TempDir dir;
  const std::string address = "unix:path=" + (dir.path() / "no-bus").string();
  // Set before the store is made and declared before app, so the application is destroyed before
  // the old address comes back.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address.c_str());
  auto app = make_app(make_keychain_store());
  const auto started = std::chrono::steady_clock::now();
  auto [ok, error] = app->invoke("secrets_encrypt", {{"value", "sk"}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(error.get<std::string>().rfind("Keychain unavailable: ", 0), 0u) << error;
  EXPECT_EQ(app->invoke("secrets_is_available", Json::object()).second, false);
  // Both calls together stay below the timeout of the store, so the failure came from the
  // connection and not from waiting for the deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - started, kKeychainTimeout);
}

// A bus that accepts the connection and then never speaks stands in for a service that hangs
// (or waits on a password prompt): every store call gives up at its deadline.
TEST(Keychain, SilentSecretServiceTimesOut) {
  TempDir dir;
  const auto socket_path = dir.path() / "silent-bus";
  platform::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(listener);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The kernel completes connections into the backlog without any accept call, so the client
  // connects, sends its greeting and waits for a reply that never comes.
  ASSERT_EQ(::listen(listener.get(), 8), 0);
  const std::string address = "unix:path=" + socket_path.string();
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address.c_str());

  auto store = make_keychain_store(std::chrono::milliseconds(300));
  // Reads first and writes second on the same store, so the second round also shows that a
  // timed-out call leaves the store usable and that the next one gets a full deadline of its own.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto started = std::chrono::steady_clock::now();
    std::optional<StoreError> error;
    if (attempt == 0) {
      if (auto got = store->get(); !got) error = got.error();
    } else {
      if (auto put = store->set(SecretText("k")); !put) error = put.error();
    }
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, StoreError::Kind::Unavailable);
    EXPECT_EQ(error->cause, "the Secret Service did not answer within 300 ms");
    // The lower bound proves that the call waited for its deadline and did not fail at once. The
    // upper one leaves room for a slow machine but still catches a call that hangs.
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::seconds(3));
  }
}

}  // namespace
}  // namespace marglets::secrets
