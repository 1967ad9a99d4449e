#pragma once

#include <nlohmann/json.hpp>

#include "mqtt/InvocationContext.h"

// The page's invocation contexts: whatever JSON value the page sent rides along with the
// request and comes back unchanged in its answer.
namespace PageContext {

inline InvocationContext fromPage(nlohmann::ordered_json value) { return InvocationContext::fromJson(std::move(value)); }

// A text stays a text; an object context (a send's MqttClient) has no JSON form and gives null.
inline nlohmann::ordered_json toJson(const InvocationContext& context) {
    if (const auto* json = context.json()) return *json;
    if (const auto* text = context.text()) return *text;
    return nullptr;
}

}  // namespace PageContext
