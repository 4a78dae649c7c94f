#pragma once

#include <array>
#include <optional>
#include <vector>

#include "core/index/typed_index.hpp"
#include "core/util/shared_vec.hpp"

namespace korvalin::core {

// U11, U22, U33, U12, U13, U23 in square angstrom.
using AnisotropicTensor = std::array<float, 6>;

// The anisotropic displacement of one atom.
struct AnisotropicDisplacement {
    AnisotropicTensor u{};
    AtomIndex atom;

    friend bool operator==(const AnisotropicDisplacement&, const AnisotropicDisplacement&) = default;
};

// Anisotropic displacement tensors of the atoms that have one, keyed by
// strictly ascending atom index. Copies share both columns.
class AnisotropyTable {
public:
    // Empty and not available.
    AnisotropyTable() = default;

    // The tensor of an atom; none when the atom has none.
    std::optional<AnisotropicTensor> for_atom(std::uint32_t atom) const noexcept;

    std::size_t size() const noexcept { return atoms_.size(); }
    bool empty() const noexcept { return atoms_.empty(); }
    // Whether the structure's anisotropic data were established (even when no
    // atom has a tensor).
    bool available() const noexcept { return available_; }

    const SharedVec<AtomIndex>& atoms() const noexcept { return atoms_; }
    const SharedVec<AnisotropicTensor>& tensors() const noexcept { return tensors_; }

    bool shares_storage_with(const AnisotropyTable& other) const noexcept {
        return atoms_.shares_storage_with(other.atoms_) && tensors_.shares_storage_with(other.tensors_);
    }

private:
    friend class AnisotropyTableBuilder;

    SharedVec<AtomIndex> atoms_;
    SharedVec<AnisotropicTensor> tensors_;
    bool available_ = false;
};

// Collects tensors in any order; the first one pushed for an atom wins.
class AnisotropyTableBuilder {
public:
    void push(AnisotropicDisplacement record) { records.push_back(record); }

    AnisotropyTable finish_with_availability(bool available) &&;

    // The table of tensors pushed as two columns of one length, atoms[i]
    // with tensors[i]: the columns themselves when the atoms ascend strictly,
    // as a reader gives them as a rule, otherwise the table of those records
    // pushed in that order.
    static AnisotropyTable finish_columns(std::vector<AtomIndex> atoms, std::vector<AnisotropicTensor> tensors,
                                          bool available);

    std::vector<AnisotropicDisplacement> records;
};

}  // namespace korvalin::core
