#pragma once
// RAII owners of the GLib values the plugins use. Only included by plugin sources.
#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>

namespace quillbox::shell::plugins {

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GObjectDeleter {
  void operator()(void* p) const { g_object_unref(p); }
};
struct GVariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};

using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;

// A GError** out-parameter that owns what it receives.
class GErrorOut {
 public:
  GErrorOut() = default;
  GErrorOut(const GErrorOut&) = delete;
  GErrorOut& operator=(const GErrorOut&) = delete;
  ~GErrorOut() {
    if (e_ != nullptr) g_error_free(e_);
  }
  GError** out() { return &e_; }
  explicit operator bool() const { return e_ != nullptr; }
  std::string message() const { return e_ != nullptr && e_->message != nullptr ? e_->message : "unknown error"; }

 private:
  GError* e_ = nullptr;
};

}  // namespace quillbox::shell::plugins
