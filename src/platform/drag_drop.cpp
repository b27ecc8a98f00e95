/*
 * Connects four GTK drag signals of the web view to a DragTracker and passes each event the
 * tracker returns to the page through PageEvents. Motion and drop record the pointer position,
 * which data arrival reuses. A leave is only scheduled here and confirmed later from an idle
 * callback, so a drop that follows it in the same round clears the tracker's leaving state and no
 * drag-leave is sent. The handler ids and the idle source are kept so the destructor can undo
 * them.
 */
#include "platform/drag_drop.h"

#include <gtk/gtk.h>

#include "platform/gobject_ptr.h"

namespace sorvane::platform {

DragDrop::DragDrop(GtkWidget* view, PageEvents& events) : view_(view), events_(events) {
    // The four ids are stored only so the destructor can disconnect them; their order in the array
    // does not matter there.
    handlers_[0] = g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), this);
    handlers_[1] = g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), this);
    handlers_[2] = g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), this);
    handlers_[3] = g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), this);
}

DragDrop::~DragDrop() {
    // Destroying the window already dropped the handlers of its view.
    for (auto handler : handlers_)
        if (g_signal_handler_is_connected(view_, handler)) g_signal_handler_disconnect(view_, handler);
    // A leave still waiting for its idle callback must be removed, or on_leave_settled would run
    // with a pointer to a destroyed object.
    if (leave_source_ != 0) g_source_remove(leave_source_);
}

// The handlers return FALSE: WebKit's own handling of the drag must go on.
int DragDrop::on_motion(GtkWidget*, GdkDragContext*, int x, int y, unsigned, void* self) {
    auto* drag = static_cast<DragDrop*>(self);
    drag->last_position_ = {x, y};
    // The tracker's moved clears its finished state, so a motion after a drop starts a new drag.
    drag->send(drag->tracker_.moved(drag->last_position_));
    return FALSE;
}

void DragDrop::on_data(GtkWidget*, GdkDragContext*, int, int, GtkSelectionData* data, unsigned, unsigned, void* self) {
    auto* drag = static_cast<DragDrop*>(self);
    // Null when the selection is not a URI list; GStrvPtr frees the array on every return below.
    GStrvPtr uris(gtk_selection_data_get_uris(data));
    if (!uris) return;
    std::vector<std::string> list;
    // The array ends with a null entry.
    for (gchar** uri = uris.get(); *uri != nullptr; ++uri) list.emplace_back(*uri);
    // The data's own coordinates are those of the request, not of the pointer: use the motion's.
    drag->send(drag->tracker_.data_received(file_paths_from_uris(list), drag->last_position_));
}

void DragDrop::on_leave(GtkWidget*, GdkDragContext*, unsigned, void* self) {
    auto* drag = static_cast<DragDrop*>(self);
    // Only one idle callback is pending at a time, however many leaves arrive before it runs.
    if (drag->tracker_.left() && drag->leave_source_ == 0) drag->leave_source_ = g_idle_add(on_leave_settled, drag);
}

int DragDrop::on_leave_settled(void* self) {
    auto* drag = static_cast<DragDrop*>(self);
    // Cleared before sending so that a later leave can schedule a new callback.
    drag->leave_source_ = 0;
    drag->send(drag->tracker_.leave_settled());
    // The idle source runs once and is then removed.
    return G_SOURCE_REMOVE;
}

int DragDrop::on_drop(GtkWidget*, GdkDragContext*, int x, int y, unsigned, void* self) {
    auto* drag = static_cast<DragDrop*>(self);
    drag->last_position_ = {x, y};
    drag->send(drag->tracker_.dropped(drag->last_position_));
    return FALSE;
}

void DragDrop::send(const std::optional<PageEvent>& event) {
    // An empty optional means the tracker had nothing to tell the page for this signal.
    if (event) events_.deliver(event->name, event->payload_json);
}

}  // namespace sorvane::platform
