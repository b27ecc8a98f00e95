// Files dragged onto the window, reported to the page as "drag-enter", "drag-over",
// "drag-drop" and "drag-leave". WebKit keeps handling the drag itself, so the page sees its
// own DOM drag events too (and must prevent their default on dragover and drop).
#pragma once

#include "platform/drag_tracker.h"
#include "platform/page_events.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkDragContext GdkDragContext;
typedef struct _GtkSelectionData GtkSelectionData;

namespace sorvane::platform {

// Main thread only; the view and the events must outlive it.
class DragDrop {
public:
    DragDrop(GtkWidget* view, PageEvents& events);
    DragDrop(const DragDrop&) = delete;
    DragDrop& operator=(const DragDrop&) = delete;
    ~DragDrop();

private:
    static int on_motion(GtkWidget*, GdkDragContext*, int x, int y, unsigned time, void* self);
    static void on_data(GtkWidget*, GdkDragContext*, int x, int y, GtkSelectionData* data, unsigned info,
                        unsigned time, void* self);
    static void on_leave(GtkWidget*, GdkDragContext*, unsigned time, void* self);
    static int on_drop(GtkWidget*, GdkDragContext*, int x, int y, unsigned time, void* self);
    static int on_leave_settled(void* self);
    void send(const std::optional<PageEvent>& event);

    GtkWidget* view_;
    PageEvents& events_;
    DragTracker tracker_;
    DragPosition last_position_{0, 0};
    unsigned leave_source_ = 0;
    unsigned long handlers_[4] = {};
};

}  // namespace sorvane::platform
