#pragma once
#include <any>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>

namespace quillbox::shell {

// Managed state: one value per type, looked up by type. Registering a type twice is a
// programming error and throws (fatal at start-up).
class StateRegistry {
 public:
  template <class T, class... A>
  T& manage(A&&... args) {
    auto p = std::make_shared<T>(std::forward<A>(args)...);
    std::lock_guard l(m_);
    auto [it, inserted] = values_.try_emplace(std::type_index(typeid(T)), p);
    if (!inserted) throw std::logic_error(std::string("state already managed: ") + typeid(T).name());
    return *p;
  }

  template <class T>
  T& get() {
    T* p = try_get<T>();
    if (p == nullptr) throw std::logic_error(std::string("state not managed: ") + typeid(T).name());
    return *p;
  }

  template <class T>
  T* try_get() {
    std::lock_guard l(m_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>&>(it->second).get();
  }

 private:
  std::mutex m_;
  std::unordered_map<std::type_index, std::any> values_;
};

}  // namespace quillbox::shell
