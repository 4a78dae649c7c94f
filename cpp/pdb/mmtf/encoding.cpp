/*
 * Turns the writer's columns and texts into encoded fields, and refuses input the format cannot
 * carry. A column is filled row by row through push, whose first call settles whether it holds
 * values; values() then yields the kind of pointer that the presence helpers take beside a
 * source_has flag. Those helpers return an empty optional for a key to leave out, data for a key
 * to write, and an error when column and source disagree. Refusals raised here carry code 4105,
 * while an error from the codec is passed on unchanged.
 */
#include "pdb/mmtf/encoding.hpp"

#include <algorithm>

#include "pdb/mmtf/codec.hpp"

namespace korvalin::pdb::mmtf::writer {

// No path leads back to Unset, so the first row decides for the whole column. Pushing 1.5, 2.5 and
// then none sets Present, stores two values and refuses the third call with the text in `mixed`. A
// refused push changes neither the state nor the stored values.
template <typename T>
std::expected<void, core::Diagnostic> OptionalColumn<T>::push(std::optional<T> value, std::string_view mixed) {
    switch (state_) {
        case State::Unset:
            state_ = value ? State::Present : State::Absent;
            if (value) values_.push_back(std::move(*value));
            return {};
        case State::Present:
            if (!value) return std::unexpected(encoding::refusal(mixed));
            values_.push_back(std::move(*value));
            return {};
        // Absent rows are not stored or counted; the state alone records them, and values() keeps
        // returning null.
        case State::Absent:
            if (value) return std::unexpected(encoding::refusal(mixed));
            return {};
    }
    // The three states return above. This gives a result for a value outside the enumerators,
    // where control would otherwise run off the end of a non-void function.
    return {};
}

// push is defined in this source file and the header declares these instantiations extern. A
// column of another element type needs a line here and its extern partner there, or its push stays
// unresolved at link time.
template class OptionalColumn<float>;
template class OptionalColumn<std::int32_t>;
template class OptionalColumn<std::string>;

namespace encoding {

namespace {

core::Diagnostic presence_changed(std::string_view field) {
    return refusal("MMTF optional field presence changed", field);
}

}  // namespace

core::Diagnostic refusal(std::string_view message) {
    return core::Diagnostic(core::Code::error(4105)).with_message(message);
}

core::Diagnostic refusal(std::string_view message, std::string_view field) {
    return refusal(message).with_context("field", field);
}

std::expected<std::int32_t, core::Diagnostic> i32_of(std::uint64_t count, std::string_view field) {
    // The test runs on the 64-bit count before the cast, so nothing wraps: 2147483647 passes and
    // 2147483648 is refused.
    if (count >= (std::uint64_t{1} << 31))
        return std::unexpected(refusal("MMTF count exceeds signed 32-bit range", field));
    return static_cast<std::int32_t>(count);
}

std::expected<std::string, core::Diagnostic> required_text(std::optional<std::string_view> text,
                                                           std::string_view field) {
    // Absent text is refused, but present empty text passes and comes back as an empty string.
    if (!text) return std::unexpected(refusal("MMTF required identifier is absent"));
    // Plain char may be signed, and a byte such as 0xC3 would then be negative and compare below
    // 0x80; the cast makes the test hold on either kind of platform.
    if (std::any_of(text->begin(), text->end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        return std::unexpected(refusal("MMTF identifiers must be ASCII", field));
    }
    return std::string(*text);
}

std::optional<std::vector<float>> encoded_cell(const core::StructureData& data) {
    if (!data.cell) return std::nullopt;
    const core::UnitCell& c = *data.cell;
    // The order is positional, three lengths and then three angles, and each value is narrowed to
    // float.
    return std::vector<float>{static_cast<float>(c.a),     static_cast<float>(c.b),    static_cast<float>(c.c),
                              static_cast<float>(c.alpha), static_cast<float>(c.beta), static_cast<float>(c.gamma)};
}

std::optional<std::vector<std::string>> experimental_methods(const core::StructureData& data) {
    if (!data.metadata.method) return std::nullopt;
    return std::vector<std::string>{*data.metadata.method};
}

// Absent on both sides leaves the key out, and present on both sides encodes it. A column that
// never received a row also has null values, so it is refused when the source had the key.
std::expected<std::optional<schema::Bytes>, core::Diagnostic> encode_optional_f32(const std::vector<float>* values,
                                                                                  bool source_has,
                                                                                  std::string_view field) {
    if (!values && !source_has) return std::optional<schema::Bytes>();
    if (!values || !source_has) return std::unexpected(presence_changed(field));
    auto encoded = codec::encode_f32(*values);
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    return std::optional<schema::Bytes>(std::move(*encoded));
}

std::expected<std::optional<schema::Bytes>, core::Diagnostic> encode_optional_i32(
    const std::vector<std::int32_t>* values, bool source_has) {
    if (!values && !source_has) return std::optional<schema::Bytes>();
    if (!values || !source_has) return std::unexpected(presence_changed("atom identifier list"));
    auto encoded = codec::encode_i32(*values);
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    return std::optional<schema::Bytes>(std::move(*encoded));
}

std::expected<std::optional<schema::Bytes>, core::Diagnostic> chars_with_presence(std::span<const std::uint8_t> bytes,
                                                                                  bool source_has,
                                                                                  std::string_view field) {
    if (!source_has) {
        // Bytes have no null state, so zero stands for "no value" here. Without the key in the
        // source, {0, 0} or an empty span is left out and {0, 65} is refused; with it, the bytes
        // are written even when all are zero.
        if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; })) {
            return std::optional<schema::Bytes>();
        }
        return std::unexpected(presence_changed(field));
    }
    auto encoded = codec::encode_bytes(bytes);
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    return std::optional<schema::Bytes>(std::move(*encoded));
}

std::expected<std::optional<std::vector<std::string>>, core::Diagnostic> required_presence(
    const std::vector<std::string>* values, bool source_has) {
    if (!values && !source_has) return std::optional<std::vector<std::string>>();
    if (!values || !source_has) return std::unexpected(presence_changed("author chain name list"));
    return std::optional<std::vector<std::string>>(*values);
}

std::expected<BondColumns, core::Diagnostic> encode_bond_columns(std::span<const std::int32_t> atoms,
                                                                 std::span<const std::int32_t> orders,
                                                                 std::span<const std::int32_t> resonances) {
    BondColumns out;
    // The slots point into `out`, so one loop can fill its three members.
    const std::pair<std::span<const std::int32_t>, std::optional<schema::Bytes>*> lists[] = {
        {atoms, &out.atoms}, {orders, &out.orders}, {resonances, &out.resonances}};
    for (const auto& [values, slot] : lists) {
        // An empty list leaves its own slot disengaged and does not affect the other two.
        if (values.empty()) continue;
        auto encoded = codec::encode_i32(values);
        if (!encoded) return std::unexpected(std::move(encoded.error()));
        *slot = std::move(*encoded);
    }
    return out;
}

}  // namespace encoding

}  // namespace korvalin::pdb::mmtf::writer
