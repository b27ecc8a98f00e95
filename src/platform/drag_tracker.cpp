/*
 * Builds the JSON payloads of the four drag events and keeps the state machine that DragDrop
 * drives with GTK's signals. entered_ holds from the first known paths until reset, leaving_ from
 * left() until a motion, a drop or leave_settled, and finished_ from a drop until the next motion.
 * pending_drop_ keeps a drop that came before its data.
 */
#include "platform/drag_tracker.h"

#include <glib.h>

#include "platform/gobject_ptr.h"
#include "util/json_writer.h"
#include "util/path_text.h"

namespace sorvane::platform {

namespace {

void write_position(util::JsonWriter& json, DragPosition position) {
    // Writes "position":{"x":10,"y":20} into the object that is currently open.
    json.key("position").begin_object().key("x").value(position.x).key("y").value(position.y).end_object();
}

// For example {"paths":["/music/a.mp3"],"position":{"x":10,"y":20}}.
PageEvent with_paths(const char* name, const std::vector<std::string>& paths, DragPosition position) {
    util::JsonWriter json;
    json.begin_object().key("paths").begin_array();
    for (const auto& path : paths) json.value(path);
    json.end_array();
    write_position(json, position);
    json.end_object();
    return {name, std::move(json).take()};
}

}  // namespace

std::optional<PageEvent> DragTracker::data_received(std::vector<std::string> paths, DragPosition position) {
    // Data that arrives after the drop, while finished_ is set, is ignored.
    if (paths.empty() || finished_) return std::nullopt;
    paths_ = std::move(paths);
    // The held drop is completed at its own position, not at `position`.
    if (pending_drop_) return finish(*pending_drop_);
    // GTK resends the data on every motion; after the first time this only refreshes paths_.
    if (entered_) return std::nullopt;
    entered_ = true;
    return with_paths("drag-enter", paths_, position);
}

std::optional<PageEvent> DragTracker::moved(DragPosition position) {
    finished_ = false;
    if (!entered_) return std::nullopt;
    // A motion after a leave means the pointer is back inside, so the pending leave is cancelled.
    leaving_ = false;
    util::JsonWriter json;
    json.begin_object();
    write_position(json, position);
    json.end_object();
    return PageEvent{"drag-over", std::move(json).take()};
}

bool DragTracker::left() {
    if (!entered_) return false;
    leaving_ = true;
    return true;
}

std::optional<PageEvent> DragTracker::leave_settled() {
    if (!leaving_) return std::nullopt;
    reset();
    // The payload is the JSON text null.
    return PageEvent{"drag-leave", "null"};
}

std::optional<PageEvent> DragTracker::dropped(DragPosition position) {
    // No paths yet: the drop is held until data_received completes it. Clearing leaving_ stops the
    // leave that GTK emits just before the drop from becoming a drag-leave.
    if (paths_.empty()) {
        pending_drop_ = position;
        leaving_ = false;
        return std::nullopt;
    }
    return finish(position);
}

PageEvent DragTracker::finish(DragPosition position) {
    auto drop = with_paths("drag-drop", paths_, position);
    reset();
    // Set after reset, which does not touch finished_.
    finished_ = true;
    return drop;
}

void DragTracker::reset() {
    entered_ = false;
    leaving_ = false;
    paths_.clear();
    pending_drop_.reset();
}

std::vector<std::string> file_paths_from_uris(const std::vector<std::string>& uris) {
    std::vector<std::string> paths;
    for (const auto& uri : uris) {
        // g_filename_from_uri returns null for URIs that are not file URIs, so those entries are
        // skipped.
        GCharPtr path(g_filename_from_uri(uri.c_str(), nullptr, nullptr));
        if (path) paths.push_back(util::path_to_text(path.get()));
    }
    return paths;
}

}  // namespace sorvane::platform
