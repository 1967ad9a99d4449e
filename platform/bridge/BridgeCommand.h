#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform::bridge {

// One command from the page: which service and action, the argument array exactly as the
// page sent it (a JSON null stays a null element) and the page's callback id (none when the
// page sent null).
class BridgeCommand {
public:
    BridgeCommand(std::string service, std::string action, nlohmann::ordered_json args,
                  std::optional<std::string> callbackId);

    const std::string& service() const { return service_; }
    const std::string& action() const { return action_; }
    const nlohmann::ordered_json& args() const { return args_; }
    const std::optional<std::string>& callbackId() const { return callbackId_; }

private:
    std::string service_;
    std::string action_;
    nlohmann::ordered_json args_;  // always an array
    std::optional<std::string> callbackId_;
};

}  // namespace platform::bridge
