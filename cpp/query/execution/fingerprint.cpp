/*
 * Feeds a syntax tree, node by node, into one running 64-bit hash and prints that hash as a label.
 * Encoder::expression walks the tree and hands each node to fields, which writes through the small
 * number and text writers, so the hash inside the Encoder is the only state. The result depends on
 * the order of the writes: moving, adding or dropping one changes the fingerprint of the trees it
 * touches.
 */
#include "query/execution/fingerprint.hpp"

#include <bit>

#include "query/language/walk.hpp"

namespace korvalin::query {

void Encoder::word(std::uint64_t value) noexcept {
    // Shifting out the low byte first, instead of copying memory, gives the same stream on hosts
    // of either byte order: 0x0102 feeds 02, 01 and six zero bytes.
    for (int i = 0; i < 8; ++i) byte(static_cast<std::uint8_t>(value >> (8 * i)));
}

void Encoder::u32(std::uint32_t value) noexcept {
    for (int i = 0; i < 4; ++i) byte(static_cast<std::uint8_t>(value >> (8 * i)));
}

void Encoder::f32(float value) noexcept { u32(std::bit_cast<std::uint32_t>(value)); }

void Encoder::f64(double value) noexcept { word(std::bit_cast<std::uint64_t>(value)); }

void Encoder::floats(std::span<const float> values) noexcept {
    for (float v : values) f32(v);
}

void Encoder::text(std::string_view value) noexcept {
    // The length keeps neighbouring texts apart: without it "ab", "c" and "a", "bc" would feed the
    // same bytes.
    word(value.size());
    bytes(value);
}

void Encoder::fields(const Expr& tree) {
    // Kinds with no branch below, such as And, Or and Not, write this byte alone.
    byte(static_cast<std::uint8_t>(tree.kind()));
    std::visit(
        [this](const auto& n) {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, node::Same>) {
                word(static_cast<std::uint64_t>(n.key.relation()));
                if (auto column = n.key.column()) word(static_cast<std::uint64_t>(*column));
            } else if constexpr (std::is_same_v<T, node::Bonded>) {
                u32(n.count);
            } else if constexpr (std::is_same_v<T, GeometricExpr>) {
                byte(static_cast<std::uint8_t>(n.kind));
                floats(n.values());
            } else if constexpr (std::is_same_v<T, node::Compare>) {
                word(static_cast<std::uint64_t>(n.column));
                word(static_cast<std::uint64_t>(n.op));
                f64(n.value);
                byte(n.abs ? 1 : 0);
            } else if constexpr (std::is_same_v<T, node::Values>) {
                word(static_cast<std::uint64_t>(n.column));
                word(n.values.size());
                for (const std::string& v : n.values) text(v);
            } else if constexpr (std::is_same_v<T, node::Reference>) {
                text(n.name);
            } else if constexpr (std::is_same_v<T, node::Atom>) {
                text(n.segment);
                // Signed numbers keep their two's complement bits, so residue -1 feeds four FF
                // bytes.
                i32(n.residue);
                text(n.name);
            } else if constexpr (std::is_same_v<T, node::Macro>) {
                word(static_cast<std::uint64_t>(n.macro));
            } else if constexpr (std::is_same_v<T, node::Chirality>) {
                text(n.value);
            } else if constexpr (std::is_same_v<T, node::Smarts>) {
                n.pattern.hash_into(*this);
            }
        },
        tree.node());
}

void Encoder::expression(const Expr& tree) {
    // Every node's own bytes come before its subtrees', the left subtree's
    // before the right one's: a pre-order walk.
    walk_preorder(tree, [this](const Expr& node) {
        fields(node);
        return true;
    });
}

std::uint64_t fingerprint_of(const Expr& tree) {
    Encoder encoder;
    encoder.expression(tree);
    return encoder.state();
}

std::string fingerprint_label(std::uint64_t fingerprint) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text = "query-fnv1a64:";
    // Sixteen steps from the top four bits down, so 0x1f ends in "1f" after fourteen zeros.
    for (int shift = 60; shift >= 0; shift -= 4) text += kDigits[(fingerprint >> shift) & 0xF];
    return text;
}

}  // namespace korvalin::query
