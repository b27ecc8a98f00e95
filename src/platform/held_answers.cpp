/*
 * Keeps the answers in a deque in order of arrival under one mutex, so eviction removes the oldest
 * and take searches the deque linearly.
 */
#include "platform/held_answers.h"

#include <algorithm>

namespace sorvane::platform {

std::string HeldAnswers::hold(std::string text) {
    auto answer = std::make_shared<const std::string>(std::move(text));
    const std::lock_guard lock(mutex_);
    // The counter is incremented before use, so the first name is "1".
    std::string name = std::to_string(++last_name_);
    held_bytes_ += answer->size();
    held_.emplace_back(name, std::move(answer));
    // The size() > 1 condition keeps the newest answer even when it alone is larger than
    // max_held_bytes.
    while (held_.size() > 1 && (held_.size() > max_held || held_bytes_ > max_held_bytes)) {
        held_bytes_ -= held_.front().second->size();
        held_.pop_front();
    }
    return name;
}

std::shared_ptr<const std::string> HeldAnswers::take(std::string_view name) {
    const std::lock_guard lock(mutex_);
    const auto found = std::ranges::find(held_, name, [](const auto& entry) { return std::string_view(entry.first); });
    if (found == held_.end()) return nullptr;
    // The caller's shared pointer keeps the text alive after the entry is erased.
    auto answer = std::move(found->second);
    held_bytes_ -= answer->size();
    held_.erase(found);
    return answer;
}

}  // namespace sorvane::platform
