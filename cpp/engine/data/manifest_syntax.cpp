/*
 * Turns manifest keys into `Field` values, builds the error texts for bad documents and gathers
 * one entry at a time. A reader looks a key up, claims it on an `EntryBuilder`, stores its value
 * and calls `finish` once the entry's keys are used up. `Field` values double as positions in the
 * name table and in the builder's set of seen keys.
 */
#include "engine/data/manifest_syntax.hpp"

#include <array>
#include <utility>

namespace korvalin::engine::data::syntax {

namespace {

// The order must match `Field`, since positions are cast to fields and back: "url" at position 2
// is `Field::Url`.
constexpr std::array<std::string_view, 9> kFieldNames = {"name",      "version", "url",       "licence", "sha256",
                                                         "extension", "source",  "converter", "append"};

std::size_t index(Field field) noexcept { return static_cast<std::size_t>(field); }

}  // namespace

std::optional<Field> field_named(std::string_view key) noexcept {
    for (std::size_t i = 0; i < kFieldNames.size(); ++i)
        if (kFieldNames[i] == key) return static_cast<Field>(i);
    return std::nullopt;
}

std::string unknown_field(std::string_view key, bool in_entry) {
    std::string out = "unknown field `" + std::string(key) + "`, expected ";
    if (!in_entry) return out + "`entry`";
    out += "one of ";
    for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
        if (i > 0) out += ", ";
        out.append("`").append(kFieldNames[i]).append("`");
    }
    return out;
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

std::string invalid_type(std::string_view found, std::string_view shape) {
    return "invalid type: " + std::string(found) + ", expected " + std::string(shape);
}

std::string at_position(std::string message, std::uint64_t line, std::uint64_t column) {
    return std::move(message) + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string_view shape_of(Field field) noexcept { return field == Field::Append ? kList : kText; }

bool EntryBuilder::claim(Field field) {
    if (seen_.test(index(field))) return false;
    seen_.set(index(field));
    return true;
}

// Storing a value doesn't mark its key as seen; without a `claim`, `finish` still reports a
// required key as missing.
void EntryBuilder::set_text(Field field, std::string value) {
    switch (field) {
        case Field::Name: entry_.name = std::move(value); break;
        case Field::Version: entry_.version = std::move(value); break;
        case Field::Url: entry_.url = std::move(value); break;
        case Field::Licence: entry_.licence = std::move(value); break;
        case Field::Sha256: entry_.sha256 = std::move(value); break;
        case Field::Extension: entry_.extension = std::move(value); break;
        case Field::Source: entry_.source = std::move(value); break;
        case Field::Converter: entry_.converter = std::move(value); break;
        // List items arrive one by one through `add_append`, so a single text has no place here.
        case Field::Append: break;
    }
}

// Positions 0 to 5, `Name` to `Extension`, are required; source, converter and append may be
// absent. Presence alone counts, so an empty string passes. The entry is moved out, which uses the
// builder up.
std::expected<Entry, std::string> EntryBuilder::finish() && {
    for (std::size_t i = 0; i <= index(Field::Extension); ++i)
        if (!seen_.test(i)) return std::unexpected(missing_field(kFieldNames[i]));
    return std::move(entry_);
}

}  // namespace korvalin::engine::data::syntax
