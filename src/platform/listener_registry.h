// Which events the page listens to. The shell only evaluates script in the page for an event
// somebody listens to, so a busy worker does not flood the page with unwanted calls.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace sorvane::platform {

class ListenerRegistry {
public:
    // A fresh id, never given out before in this run.
    std::int64_t listen(std::string event);
    // An id that is unknown, or registered for another event, changes nothing.
    void unlisten(std::string_view event, std::int64_t id);
    bool has_listeners(std::string_view event) const;
    // A new page starts with no listeners: the old page's callbacks are gone with it.
    void clear();

private:
    std::int64_t next_id_ = 1;
    std::map<std::string, std::set<std::int64_t>, std::less<>> listeners_;
};

}  // namespace sorvane::platform
