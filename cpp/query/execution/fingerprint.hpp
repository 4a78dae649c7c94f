#pragma once
// The query fingerprint: a 64-bit FNV-1a hash over a fixed byte stream of the
// syntax tree, so that every spelling of one tree hashes alike. Every byte,
// width and order of the stream is part of the format:
//   - each node writes its kind as one byte, then its own fields, then its
//     subtrees depth-first, left before right;
//   - columns, operators, macros, same-relations, lengths and counts are
//     words (8 bytes, little-endian); node kinds and geometric kinds bytes;
//   - floats are their raw IEEE-754 bits (0 and -0 differ), texts their
//     length as a word followed by their UTF-8 bytes.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/util/fnv.hpp"
#include "query/language/ast.hpp"

namespace korvalin::query {

// The byte sink of the fingerprint; SMARTS patterns hash through it too.
class Encoder {
public:
    void byte(std::uint8_t value) noexcept { hash_.update_byte(value); }
    void word(std::uint64_t value) noexcept;
    void u32(std::uint32_t value) noexcept;
    void i32(std::int32_t value) noexcept { u32(static_cast<std::uint32_t>(value)); }
    void f32(float value) noexcept;
    void f64(double value) noexcept;
    void floats(std::span<const float> values) noexcept;
    void text(std::string_view value) noexcept;
    void bytes(std::string_view raw) noexcept { hash_.update(raw); }

    // Feeds one node and everything below it. Any depth.
    void expression(const Expr& tree);

    std::uint64_t state() const noexcept { return hash_.value(); }

private:
    void fields(const Expr& node);

    core::Fnv1a64 hash_;
};

// The fingerprint of a tree.
std::uint64_t fingerprint_of(const Expr& tree);
// "query-fnv1a64:" and 16 lower-case hexadecimal digits, zero-padded.
std::string fingerprint_label(std::uint64_t fingerprint);

}  // namespace korvalin::query
