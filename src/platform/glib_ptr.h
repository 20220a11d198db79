#pragma once
// Owning pointers for GLib values: a unique_ptr with the matching release function.
#include <glib-object.h>

#include <memory>

namespace marglets::platform {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* e) const {
    if (e != nullptr) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
// A string GLib allocated (released with g_free).
using GCharPtr = std::unique_ptr<char, GFree>;

}  // namespace marglets::platform
