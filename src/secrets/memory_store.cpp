/*
 * Keeps the key text in memory behind one mutex, with injected faults, a hook and call counters
 * through which a test can steer and observe KeyService.
 */
#include "secrets/secrets.h"

namespace marglets::secrets {

StoreResult<std::optional<SecretText>> MemoryKeyStore::get() {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    ++gets_;
    hook = on_get_;
  }
  // Runs on a copy with the mutex released, so the hook may call this store without deadlocking.
  // Password and fault are read afterwards, so changes made by the hook show in this same get.
  if (hook) hook();
  std::lock_guard lock(mutex_);
  if (get_fault_) return std::unexpected(StoreError{StoreError::Kind::Unavailable, *get_fault_});
  if (!password_) return std::optional<SecretText>{};
  return std::optional<SecretText>(SecretText(*password_));
}

StoreResult<void> MemoryKeyStore::set(const SecretText& password) {
  std::lock_guard lock(mutex_);
  // Counted before the fault check, so failed attempts are included.
  ++sets_;
  if (set_fault_) return std::unexpected(StoreError{StoreError::Kind::WriteFailed, *set_fault_});
  password_ = password.str();
  return {};
}

void MemoryKeyStore::fail_get(std::string cause) {
  std::lock_guard lock(mutex_);
  get_fault_ = std::move(cause);
}

void MemoryKeyStore::fail_set(std::string cause) {
  std::lock_guard lock(mutex_);
  set_fault_ = std::move(cause);
}

void MemoryKeyStore::on_get(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  on_get_ = std::move(hook);
}

std::optional<std::string> MemoryKeyStore::password() const {
  std::lock_guard lock(mutex_);
  return password_;
}

int MemoryKeyStore::gets() const {
  std::lock_guard lock(mutex_);
  return gets_;
}

int MemoryKeyStore::sets() const {
  std::lock_guard lock(mutex_);
  return sets_;
}

}  // namespace marglets::secrets
