/*
 * Implements construction, lookup and text output for the ordered JSON value. The active
 * alternative of the variant tells the kind, and the numeric indices used here follow the order of
 * `Storage`, so reordering its types means changing these functions as well. `render` starts an
 * empty string and `write` fills it by recursion through nested values.
 */
#include "audit/certificate/json.hpp"

#include <cmath>

#include "core/contract/serialise.hpp"
#include "core/util/assert.hpp"
#include "core/util/float_format.hpp"

namespace korvalin::audit {

Json Json::id(std::string id) { return object().set("@id", text(std::move(id))); }

const Json::Array& Json::items() const {
    KORVALIN_ASSERT(value_.index() == 4, "json value is not an array");
    return std::get<4>(value_);
}

const Json::Object& Json::pairs() const {
    KORVALIN_ASSERT(value_.index() == 5, "json value is not an object");
    return std::get<5>(value_);
}

Json& Json::push(Json item) & {
    KORVALIN_ASSERT(value_.index() == 4, "json value is not an array");
    std::get<4>(value_).push_back(std::move(item));
    return *this;
}

// Does not look for an existing key: setting "a" twice keeps both pairs, and `find` then returns
// the first.
Json& Json::set(std::string_view key, Json value) & {
    KORVALIN_ASSERT(value_.index() == 5, "json value is not an object");
    std::get<5>(value_).emplace_back(std::string(key), std::move(value));
    return *this;
}

// Linear search. The pointer leads into this object and may dangle after a later `set`.
const Json* Json::find(std::string_view key) const {
    for (const auto& [name, value] : pairs()) {
        if (name == key) return &value;
    }
    return nullptr;
}

void Json::write(std::string& out) const {
    switch (value_.index()) {
        case 0: out += "null"; return;
        case 1: out += std::get<1>(value_) ? "true" : "false"; return;
        case 2: {
            double number = std::get<2>(value_);
            // JSON has no form for NaN or infinity, so these become null.
            if (std::isfinite(number)) {
                core::append_float(out, number);
            } else {
                out += "null";
            }
            return;
        }
        case 3: core::contract::serialise::json_string(out, std::get<3>(value_)); return;
        case 4: {
            out += '[';
            bool first = true;
            for (const Json& item : std::get<4>(value_)) {
                // The comma goes before every item but the first, so an empty array is just "[]".
                if (!first) out += ',';
                first = false;
                item.write(out);
            }
            out += ']';
            return;
        }
        case 5: {
            out += '{';
            bool first = true;
            for (const auto& [key, value] : std::get<5>(value_)) {
                if (!first) out += ',';
                first = false;
                // Keys go through the same string writer as text values.
                core::contract::serialise::json_string(out, key);
                out += ':';
                value.write(out);
            }
            out += '}';
            return;
        }
    }
}

std::string Json::render() const {
    std::string out;
    write(out);
    return out;
}

}  // namespace korvalin::audit
