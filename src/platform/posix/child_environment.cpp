#include "platform/posix/child_environment.h"

#include <unistd.h>

namespace velnosta {

ChildEnvironment::ChildEnvironment() {
    for (char** entry = environ; *entry != nullptr; ++entry) entries_.emplace_back(*entry);
}

void ChildEnvironment::set(std::string_view name, std::string_view value) {
    const std::string prefix = std::string(name) + "=";
    std::erase_if(entries_, [&](const std::string& entry) { return entry.starts_with(prefix); });
    entries_.push_back(prefix + std::string(value));
}

char* const* ChildEnvironment::pointers() {
    pointers_.clear();
    for (std::string& entry : entries_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
    return pointers_.data();
}

}  // namespace velnosta
