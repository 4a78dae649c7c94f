#pragma once
// A small ordered JSON value and its compact writer, for the audit
// certificate: objects keep their keys in insertion order (a repeated key is
// written as often as it occurs), numbers are 64-bit floats written in plain
// decimal without an exponent, non-finite numbers as null.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace korvalin::audit {

class Json {
public:
    using Array = std::vector<Json>;
    using Object = std::vector<std::pair<std::string, Json>>;
    using Storage = std::variant<std::monostate, bool, double, std::string, Array, Object>;

    // null.
    Json() = default;
    static Json boolean(bool value) { return Json(Storage(std::in_place_index<1>, value)); }
    static Json number(double value) { return Json(Storage(std::in_place_index<2>, value)); }
    static Json text(std::string value) { return Json(Storage(std::in_place_index<3>, std::move(value))); }
    static Json array(Array items = {}) { return Json(Storage(std::in_place_index<4>, std::move(items))); }
    static Json object(Object pairs = {}) { return Json(Storage(std::in_place_index<5>, std::move(pairs))); }
    // {"@id": id}, the reference to an entity.
    static Json id(std::string id);

    bool is_null() const noexcept { return value_.index() == 0; }
    const Storage& storage() const noexcept { return value_; }
    // The items of an array, the pairs of an object; each asserts the kind.
    const Array& items() const;
    const Object& pairs() const;

    // Appends an item to an array.
    Json& push(Json item) &;
    // Appends a (key, value) pair to an object, after the pairs already there.
    Json& set(std::string_view key, Json value) &;
    Json&& set(std::string_view key, Json value) && { return std::move(set(key, std::move(value))); }

    // The value of the first pair with `key`, or nullptr (objects only).
    const Json* find(std::string_view key) const;

    // Appends the compact text to `out`.
    void write(std::string& out) const;
    // The compact text.
    std::string render() const;

    friend bool operator==(const Json&, const Json&) = default;

private:
    explicit Json(Storage value) : value_(std::move(value)) {}
    Storage value_;
};

}  // namespace korvalin::audit
