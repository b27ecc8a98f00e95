/*
 * Keeps, per event name, the set of ids handed out by listen; has_listeners only asks whether the
 * name is still a key.
 */
#include "platform/listener_registry.h"

namespace sorvane::platform {

std::int64_t ListenerRegistry::listen(std::string event) {
    auto id = next_id_++;
    listeners_[std::move(event)].insert(id);
    return id;
}

void ListenerRegistry::unlisten(std::string_view event, std::int64_t id) {
    auto found = listeners_.find(event);
    if (found == listeners_.end()) return;
    found->second.erase(id);
    // Dropping the emptied set keeps has_listeners true only while some id remains.
    if (found->second.empty()) listeners_.erase(found);
}

bool ListenerRegistry::has_listeners(std::string_view event) const { return listeners_.contains(event); }

void ListenerRegistry::clear() { listeners_.clear(); }

}  // namespace sorvane::platform
