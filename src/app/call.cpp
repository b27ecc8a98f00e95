/*
 * Settles one interface call once and only once.
 */
#include "app/call.h"

#include "util/json_writer.h"

namespace sorvane::app {

void Responder::reject(std::string_view error_text) const {
    util::JsonWriter json;
    json.value(error_text);
    settle(false, std::move(json).take());
}

void Responder::settle(bool ok, std::string json) const {
    // Only the first caller sees false, even across threads.
    if (state_->settled.exchange(true)) return;
    state_->settle(ok, std::move(json));
}

}  // namespace sorvane::app
