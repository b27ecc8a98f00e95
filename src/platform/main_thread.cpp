#include "platform/main_thread.h"

#include <glib.h>

namespace sorvane::platform {

void post_to_main_thread(std::function<void()> work) {
    auto* queued = new std::function<void()>(std::move(work));
    GSource* source = g_idle_source_new();
    // Default priority: replies and events must not wait behind redraws and layout.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        queued, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

}  // namespace sorvane::platform
