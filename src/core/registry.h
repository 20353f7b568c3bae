#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>
#include <utility>

namespace tessel {

// The shell's registry of long-lived objects: managed state (recorder state, media
// credentials) and platform adapters (secret store, save dialog, audio source). Objects are
// added at start-up and live as long as the registry; each guards its own data.
class Registry {
 public:
  template <class T, class... A>
  T& manage(A&&... a) {
    return put<T>(std::make_shared<T>(std::forward<A>(a)...));
  }

  // Registers `obj` under the type T (usually an interface it implements).
  template <class T>
  T& put(std::shared_ptr<T> obj) {
    std::lock_guard lock(mu_);
    T& ref = *obj;
    items_[std::type_index(typeid(T))] = std::move(obj);
    return ref;
  }

  // nullptr when nothing of that type was registered.
  template <class T>
  T* find() const {
    std::lock_guard lock(mu_);
    auto it = items_.find(std::type_index(typeid(T)));
    return it == items_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  mutable std::mutex mu_;
  std::map<std::type_index, std::shared_ptr<void>> items_;
};

}  // namespace tessel
