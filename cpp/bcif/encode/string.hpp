#pragma once
// Encoding one text column as a BinaryCIF StringArray: the distinct texts in
// order of first occurrence, concatenated, with their offsets, and one
// dictionary index per row. Offsets and indices each get their smallest
// integer encoding. Texts are compared byte for byte.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bcif/codec/decode.hpp"
#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::bcif::encode {

// E1401 "string dictionary is too large".
core::Diagnostic length_error();

class StringColumnEncoder {
public:
    // An empty encoder with room for `rows` indices.
    static StringColumnEncoder with_capacity(std::size_t rows);

    // Appends one row; the empty text is an ordinary value.
    void push(std::string_view text);

    // [StringArray] with the encoded indices as data. The encoder is
    // consumed.
    std::expected<codec::EncodedData, core::Diagnostic> finish() &&;

    std::size_t rows() const noexcept { return indices_.size(); }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    using Dictionary = std::unordered_map<std::string, std::int64_t, Hash, std::equal_to<>>;

    Dictionary lookup_;
    std::vector<const std::string*> texts_;  // dictionary keys by index
    std::vector<std::int64_t> indices_;
    bool overflow_ = false;
};

}  // namespace korvalin::bcif::encode
