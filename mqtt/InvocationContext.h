#pragma once

#include <memory>
#include <string>
#include <typeinfo>
#include <variant>

#include <nlohmann/json.hpp>

// The caller's value that rides along with a request and comes back unchanged in its answer:
// nothing, a text, a JSON value, or a shared object. Cheap to copy; objects are shared, not cloned.
class InvocationContext {
public:
    enum class Kind { None, Text, Json, Object };

    InvocationContext() = default;

    static InvocationContext fromText(std::string text);
    static InvocationContext fromJson(nlohmann::ordered_json json);
    // typeName names the object in log lines; by default the demangled C++ type name.
    template <typename T>
    static InvocationContext fromObject(std::shared_ptr<T> object, std::string typeName = {});

    Kind kind() const;
    bool isNone() const { return kind() == Kind::None; }

    // Each accessor gives nothing when the context holds another kind.
    const std::string* text() const;
    const nlohmann::ordered_json* json() const;
    // The object when it was stored as exactly T, else null.
    template <typename T>
    std::shared_ptr<T> object() const;
    std::shared_ptr<void> objectPointer() const;
    const std::string& objectTypeName() const;

    // For log lines: text as is, JSON compact, an object as "<TypeName: 0x...>", nothing as "(null)".
    std::string description() const;

    // Texts and JSON compare by value, objects by identity.
    bool operator==(const InvocationContext& other) const;

private:
    struct ObjectRef {
        std::shared_ptr<void> pointer;
        const std::type_info* type = nullptr;
        std::string typeName;
    };

    static std::string demangledName(const std::type_info& type);

    std::variant<std::monostate, std::string, nlohmann::ordered_json, ObjectRef> value_;
};

template <typename T>
InvocationContext InvocationContext::fromObject(std::shared_ptr<T> object, std::string typeName) {
    InvocationContext context;
    if (!object) return context;
    if (typeName.empty()) typeName = demangledName(typeid(T));
    context.value_ = ObjectRef{std::static_pointer_cast<void>(std::const_pointer_cast<std::remove_const_t<T>>(object)),
                               &typeid(std::remove_const_t<T>), std::move(typeName)};
    return context;
}

template <typename T>
std::shared_ptr<T> InvocationContext::object() const {
    const auto* ref = std::get_if<ObjectRef>(&value_);
    if (!ref || *ref->type != typeid(std::remove_const_t<T>)) return nullptr;
    return std::static_pointer_cast<T>(ref->pointer);
}
