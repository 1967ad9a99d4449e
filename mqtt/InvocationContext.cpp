/*
 * Implements the value carried from a request to its answer, held in a four-way variant whose
 * index alone decides its kind. The factories move the given text or JSON into the variant. The
 * accessors use get_if, so asking for the wrong kind yields null, or an empty type name.
 * description and operator== switch on that kind, and demangledName gives the readable type name
 * that fromObject stores by default.
 */
#include "mqtt/InvocationContext.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>

InvocationContext InvocationContext::fromText(std::string text) {
    InvocationContext context;
    context.value_ = std::move(text);
    return context;
}

InvocationContext InvocationContext::fromJson(nlohmann::ordered_json json) {
    InvocationContext context;
    context.value_ = std::move(json);
    return context;
}

InvocationContext::Kind InvocationContext::kind() const {
    // The indexes follow the order of the variant's alternatives (monostate, string, JSON,
    // ObjectRef), so reordering them changes every kind reported.
    switch (value_.index()) {
        case 1: return Kind::Text;
        case 2: return Kind::Json;
        case 3: return Kind::Object;
        default: return Kind::None;
    }
}

const std::string* InvocationContext::text() const { return std::get_if<std::string>(&value_); }

const nlohmann::ordered_json* InvocationContext::json() const { return std::get_if<nlohmann::ordered_json>(&value_); }

std::shared_ptr<void> InvocationContext::objectPointer() const {
    const auto* ref = std::get_if<ObjectRef>(&value_);
    return ref ? ref->pointer : nullptr;
}

const std::string& InvocationContext::objectTypeName() const {
    // A function-local static, so the returned reference stays valid when the context holds no
    // object.
    static const std::string none;
    const auto* ref = std::get_if<ObjectRef>(&value_);
    return ref ? ref->typeName : none;
}

std::string InvocationContext::description() const {
    switch (kind()) {
        case Kind::Text: return *text();
        case Kind::Json:
            // Compact output with -1 indent; the replace handler puts a replacement character in
            // place of invalid UTF-8 rather than throwing.
            return json()->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        case Kind::Object: {
            char address[32];
            std::snprintf(address, sizeof address, "%p", objectPointer().get());
            return "<" + objectTypeName() + ": " + address + ">";
        }
        case Kind::None: break;
    }
    return "(null)";
}

bool InvocationContext::operator==(const InvocationContext& other) const {
    if (kind() != other.kind()) return false;
    switch (kind()) {
        case Kind::Text: return *text() == *other.text();
        case Kind::Json: return *json() == *other.json();
        // Identity of the shared pointer only: two contexts of one object with different type
        // names are equal.
        case Kind::Object: return objectPointer() == other.objectPointer();
        case Kind::None: break;
    }
    // Reached only when both are None, which compare equal.
    return true;
}

std::string InvocationContext::demangledName(const std::type_info& type) {
    int status = 0;
    // The demangler returns a malloc'd buffer, released here with std::free; on failure status is
    // nonzero and the raw mangled name is returned instead.
    const std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                           &std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}
