#pragma once
// Owners of GLib references, so every GObject the shell holds is released exactly once.
#include <glib-object.h>

#include <memory>

namespace quillbox::shell {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

}  // namespace quillbox::shell
