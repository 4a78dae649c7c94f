#pragma once
// Inside the manifest loader: the mapping of a TOML or JSON document onto the
// manifest's records, with the messages both readers share. Not for other
// components.

#include <bitset>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/data/manifest.hpp"

namespace korvalin::engine::data::syntax {

// The keys of one entry, in declaration order.
enum class Field : std::uint8_t { Name, Version, Url, Licence, Sha256, Extension, Source, Converter, Append };

std::optional<Field> field_named(std::string_view key) noexcept;

// The shapes named in type mismatches.
inline constexpr std::string_view kText = "a string";
inline constexpr std::string_view kList = "a sequence";
inline constexpr std::string_view kEntryShape = "struct Entry";
inline constexpr std::string_view kFileShape = "struct File";

// "unknown field `{}`, expected one of `name`, ..., `append`" in an entry;
// "unknown field `{}`, expected `entry`" at the top level.
std::string unknown_field(std::string_view key, bool in_entry);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// "invalid type: {found}, expected {shape}".
std::string invalid_type(std::string_view found, std::string_view shape);
// "{message} at line {line} column {column}".
std::string at_position(std::string message, std::uint64_t line, std::uint64_t column);

// The shape a value of the field must have.
std::string_view shape_of(Field field) noexcept;

// One entry under decoding: which keys were seen and their values.
class EntryBuilder {
public:
    // Marks the key as seen; false when it was seen before.
    bool claim(Field field);
    void set_text(Field field, std::string value);
    void add_append(std::string path) { entry_.append.push_back(std::move(path)); }
    // The entry, or "missing field `{}`" for the first required key not seen.
    std::expected<Entry, std::string> finish() &&;

private:
    Entry entry_;
    std::bitset<9> seen_;
};

// The documents, mapped onto the entries in file order; a failure is the
// reader's message (with its position where it has one).
std::expected<std::vector<Entry>, std::string> decode_toml(std::string_view text);
std::expected<std::vector<Entry>, std::string> decode_json(std::string_view text);

}  // namespace korvalin::engine::data::syntax
