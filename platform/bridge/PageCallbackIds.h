#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

namespace platform::bridge {

// The callbacks one page load's commands named and that it still keeps: a result goes only to
// the page load whose callback it answers. Main thread only.
class PageCallbackIds {
public:
    void commandNamed(const std::string& callbackId) { ++open_[callbackId]; }
    bool isOpen(const std::string& callbackId) const { return open_.contains(callbackId); }
    // A result that the page does not keep its callback after.
    void answeredFinally(const std::string& callbackId) {
        const auto found = open_.find(callbackId);
        if (found != open_.end() && --found->second == 0) open_.erase(found);
    }

private:
    std::unordered_map<std::string, std::size_t> open_;  // with the commands still open under it
};

}  // namespace platform::bridge
