// Turns GTK's drag signals on the web view into the page's four drag events.
//
// GTK's order is awkward: the dragged data arrives ("drag-data-received") only after the
// first motion, again on every motion, and "drag-leave" is emitted just before "drag-drop".
// So the paths are kept from the data, the drag counts as entered once they are known, and a
// leave is only confirmed later (leave_settled, from an idle callback) unless a drop came first.
// Data that arrives after the drop belongs to the finished drag and starts nothing; the next
// drag announces itself with a motion.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sorvane::platform {

struct DragPosition {
    int x;
    int y;
};

struct PageEvent {
    std::string name;
    std::string payload_json;
};

class DragTracker {
public:
    // The dragged files became known (or known again). Empty paths: not a drag of files.
    std::optional<PageEvent> data_received(std::vector<std::string> paths, DragPosition position);
    std::optional<PageEvent> moved(DragPosition position);
    // Returns true when a drag-leave may follow: call leave_settled once the pending
    // signals of this event are handled.
    bool left();
    std::optional<PageEvent> leave_settled();
    std::optional<PageEvent> dropped(DragPosition position);

private:
    void reset();
    PageEvent finish(DragPosition position);

    bool entered_ = false;
    bool leaving_ = false;
    bool finished_ = false;
    std::vector<std::string> paths_;
    // A drop that came before its data: sent when the data arrives.
    std::optional<DragPosition> pending_drop_;
};

// Local file paths of a text/uri-list; entries that are not file: URIs are skipped.
std::vector<std::string> file_paths_from_uris(const std::vector<std::string>& uris);

}  // namespace sorvane::platform
