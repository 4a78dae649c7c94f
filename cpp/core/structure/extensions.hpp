#pragma once

#include <concepts>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace korvalin::core {

// A typed value attached to a structure under a versioned key. Every concrete
// type derives from this and names its one key as
//     static constexpr std::string_view kExtensionKey = "korvalin.<area>.<name>.v1";
// Values are immutable once attached and may be read from any thread.
class ExtensionValue {
public:
    virtual ~ExtensionValue() = default;

protected:
    ExtensionValue() = default;
    ExtensionValue(const ExtensionValue&) = default;
    ExtensionValue& operator=(const ExtensionValue&) = default;
};

template <typename T>
concept ExtensionType = std::derived_from<T, ExtensionValue> && requires {
    { T::kExtensionKey } -> std::convertible_to<std::string_view>;
};

// Extension values by key, iterated in byte order of the keys. Copies share
// the values.
class ExtensionStore {
public:
    using Map = std::map<std::string, std::shared_ptr<const ExtensionValue>, std::less<>>;

    // Stores a value under a key, releasing any previous value there.
    void insert(std::string key, std::shared_ptr<const ExtensionValue> value) {
        entries_.insert_or_assign(std::move(key), std::move(value));
    }
    // The value under a key, or null.
    std::shared_ptr<const ExtensionValue> find(std::string_view key) const {
        auto it = entries_.find(key);
        return it == entries_.end() ? nullptr : it->second;
    }
    // The value of type T under T's key; null when the key is absent or holds
    // another type.
    template <ExtensionType T>
    std::shared_ptr<const T> get() const {
        return std::dynamic_pointer_cast<const T>(find(T::kExtensionKey));
    }
    bool contains(std::string_view key) const { return entries_.find(key) != entries_.end(); }
    void clear() noexcept { entries_.clear(); }
    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    Map::const_iterator begin() const noexcept { return entries_.begin(); }
    Map::const_iterator end() const noexcept { return entries_.end(); }

private:
    Map entries_;
};

}  // namespace korvalin::core
