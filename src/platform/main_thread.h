// Hands work to the GTK main thread: every GTK and WebKit call must run there.
#pragma once

#include <functional>

namespace sorvane::platform {

// Queues `work` on the default main context and returns at once, from any thread. It never
// runs inline, not even on the main thread: g_main_context_invoke would run it on a worker
// that happens to acquire the context while the loop is not iterating (before gtk_main).
void post_to_main_thread(std::function<void()> work);

}  // namespace sorvane::platform
