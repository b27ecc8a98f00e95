// Owning pointers for GLib's reference-counted and allocated objects, so that every early
// return lets go of what it took.
#pragma once

#include <glib-object.h>

#include <memory>

namespace sorvane::platform {

// g_object_unref drops one reference, so the pointer must own a full reference, not a floating or
// borrowed one.
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// For memory from g_malloc and for GLib calls that return newly allocated strings, such as
// g_filename_from_uri.
struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GErrorFree {
    // For GError values that were filled in by failing GLib calls.
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GBytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GStrvFree {
    // For null-terminated string arrays: g_strfreev frees each string and then the array.
    void operator()(gchar** list) const { g_strfreev(list); }
};
using GStrvPtr = std::unique_ptr<gchar*, GStrvFree>;

struct GMainContextUnref {
    // Each of these two drops one reference to a main context or a main loop.
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
using GMainContextPtr = std::unique_ptr<GMainContext, GMainContextUnref>;

struct GMainLoopUnref {
    void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};
using GMainLoopPtr = std::unique_ptr<GMainLoop, GMainLoopUnref>;

}  // namespace sorvane::platform
