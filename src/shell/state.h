#pragma once
// Managed state: one value per type for the whole run.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

namespace marglets::shell {

// Registered on the main thread during start-up, read from any thread afterwards; `mutex_` guards the map.
class StateRegistry {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = values_.emplace(std::type_index(typeid(T)), std::move(value));
    if (!inserted) {
      // Two owners of one kind of state would split the program's view of it.
      std::fprintf(stderr, "state for type '%s' is already being managed\n", typeid(T).name());
      std::abort();
    }
  }

  template <class T>
  T* try_get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  template <class T>
  T& get() const {
    T* value = try_get<T>();
    if (value == nullptr) {
      std::fprintf(stderr, "state for type '%s' is not managed\n", typeid(T).name());
      std::abort();
    }
    return *value;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace marglets::shell
