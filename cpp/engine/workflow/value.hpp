#pragma once
// The values that flow along a workflow graph: shared, immutable and
// type-erased, each tagged with the identity of its type, so that graphs,
// inputs and node functions can test types at run time without knowing them.

#include <compare>
#include <cstdint>
#include <memory>
#include <string_view>
#include <typeinfo>
#include <utility>

namespace korvalin::engine::workflow {

// A 128-bit identity of a value type, stable within a process (two hashes of
// the type's mangled name); compared for equality only.
struct TypeIdentity {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    friend bool operator==(const TypeIdentity&, const TypeIdentity&) = default;
    friend auto operator<=>(const TypeIdentity&, const TypeIdentity&) = default;
};

// A value type as graphs record it: its identity and the name shown in
// messages.
struct ValueType {
    TypeIdentity identity;
    std::string_view name;
};

// The name of every type that may flow along a graph. Deliberately left
// undefined: each value type names itself with a specialisation holding
// `static constexpr std::string_view value` (engine/workflow/value_types.hpp
// for the engine's own), so a type without one does not compile.
template <class T>
struct ValueName;

TypeIdentity identity_of_mangled_name(std::string_view mangled) noexcept;

template <class T>
const ValueType& value_type() {
    static const ValueType type{identity_of_mangled_name(typeid(T).name()), ValueName<T>::value};
    return type;
}

// One shared, read-only value of any type with its type identity. Copying a
// Value shares the payload.
class Value {
public:
    Value() = default;

    template <class T>
    static Value make(T value) {
        return Value(std::make_shared<const T>(std::move(value)), value_type<T>());
    }
    template <class T>
    static Value share(std::shared_ptr<const T> value) {
        return Value(std::move(value), value_type<T>());
    }

    bool has_value() const noexcept { return data_ != nullptr; }
    const TypeIdentity& type() const noexcept { return type_.identity; }
    std::string_view type_name() const noexcept { return type_.name; }
    // The payload's address: equal for two Values sharing one payload.
    const void* address() const noexcept { return data_.get(); }

    template <class T>
    bool holds() const noexcept {
        return data_ != nullptr && type_.identity == value_type<T>().identity;
    }
    // The payload when it is a T; null otherwise.
    template <class T>
    const T* get() const noexcept {
        return holds<T>() ? static_cast<const T*>(data_.get()) : nullptr;
    }
    template <class T>
    std::shared_ptr<const T> shared() const noexcept {
        return holds<T>() ? std::static_pointer_cast<const T>(data_) : nullptr;
    }

private:
    Value(std::shared_ptr<const void> data, const ValueType& type) : data_(std::move(data)), type_(type) {}

    std::shared_ptr<const void> data_;
    ValueType type_{};
};

}  // namespace korvalin::engine::workflow
