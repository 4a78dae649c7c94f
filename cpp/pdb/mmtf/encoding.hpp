#pragma once
// The MMTF writer's column rules: optional columns kept all present or all
// absent, keys written exactly when the source file had them, counts within
// the format's signed 32-bit range, and the refusal findings (E4105).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/structure_data.hpp"
#include "pdb/mmtf/schema.hpp"

namespace korvalin::pdb::mmtf::writer {

// A column that is either present on every row or absent on every row.
template <typename T>
class OptionalColumn {
public:
    enum class State : std::uint8_t { Unset, Present, Absent };

    std::expected<void, core::Diagnostic> push(std::optional<T> value, std::string_view mixed_message);
    // The values in the present state; none otherwise.
    const std::vector<T>* values() const noexcept { return state_ == State::Present ? &values_ : nullptr; }
    State state() const noexcept { return state_; }
    void reserve(std::size_t n) { values_.reserve(n); }

private:
    State state_ = State::Unset;
    std::vector<T> values_;
};

extern template class OptionalColumn<float>;
extern template class OptionalColumn<std::int32_t>;
extern template class OptionalColumn<std::string>;

namespace encoding {

// E4105 with the message and no context; `field` adds ("field", name).
core::Diagnostic refusal(std::string_view message);
core::Diagnostic refusal(std::string_view message, std::string_view field);

std::expected<std::int32_t, core::Diagnostic> i32_of(std::uint64_t count, std::string_view field);
std::expected<std::string, core::Diagnostic> required_text(std::optional<std::string_view> text,
                                                           std::string_view field);
std::optional<std::vector<float>> encoded_cell(const core::StructureData& data);
std::optional<std::vector<std::string>> experimental_methods(const core::StructureData& data);

std::expected<std::optional<schema::Bytes>, core::Diagnostic> encode_optional_f32(const std::vector<float>* values,
                                                                                  bool source_has,
                                                                                  std::string_view field);
std::expected<std::optional<schema::Bytes>, core::Diagnostic> encode_optional_i32(
    const std::vector<std::int32_t>* values, bool source_has);
std::expected<std::optional<schema::Bytes>, core::Diagnostic> chars_with_presence(std::span<const std::uint8_t> bytes,
                                                                                  bool source_has,
                                                                                  std::string_view field);
std::expected<std::optional<std::vector<std::string>>, core::Diagnostic> required_presence(
    const std::vector<std::string>* values, bool source_has);

struct BondColumns {
    std::optional<schema::Bytes> atoms, orders, resonances;
};
std::expected<BondColumns, core::Diagnostic> encode_bond_columns(std::span<const std::int32_t> atoms,
                                                                 std::span<const std::int32_t> orders,
                                                                 std::span<const std::int32_t> resonances);

}  // namespace encoding

}  // namespace korvalin::pdb::mmtf::writer
