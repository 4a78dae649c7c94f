#pragma once
// Anisotropic displacement tensors from atom_site_anisotrop (or, without it,
// from the aniso_ items of atom_site), matched to atoms by serial number. B
// values are converted to U values.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "cif/document/document.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::cif::lower {

// 1 / (8 pi^2): the factor from B to U.
inline constexpr double kBToU = 0.012665147955292222;

// The first candidate item whose value at the row reads as a number, narrowed
// to 32 bits; none when no candidate gives one.
std::optional<float> component_value(const Category& category, std::size_t row,
                                     std::span<const std::string_view> candidates) noexcept;

// Whether the lowering reads the atom_site_anisotrop item (its "id" or a
// U or B component in any spelling); a reader may leave the others out.
bool reads_anisotrop_item(std::string_view item) noexcept;

// The rows of atom_site_anisotrop (or of atom_site) read once per block: the
// serial and tensor of every row that gives a complete one, in row order.
class AnisotropyPlan {
public:
    explicit AnisotropyPlan(const DataBlock& block);

    // Replaces the model's anisotropy table; leaves it unchanged when the
    // block has neither category or the model has no atom serials.
    void apply(core::StructureData& data) const;

private:
    enum class Source : std::uint8_t { None, NoTensorItems, Rows };
    Source source_ = Source::None;
    // Per accepted row, in row order: the serial it names and its tensor.
    std::vector<std::uint32_t> serials_;
    std::vector<core::AnisotropicTensor> tensors_;
};

// Replaces the anisotropy table; leaves it unchanged when the block has
// neither category or the structure has no atom serials.
void lower_anisotropy(const DataBlock& block, core::StructureData& data);

}  // namespace korvalin::cif::lower
