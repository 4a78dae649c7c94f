/*
 * Builds and searches a table held as two parallel columns, atoms and tensors. Lookup is a binary
 * search, so both ways of building must leave the atoms strictly ascending. Columns that already
 * ascend are moved in as they are, and others go through the record builder, which sorts them and
 * drops duplicates.
 */
#include "core/anisotropy/anisotropy_table.hpp"

#include <algorithm>

#include "core/util/assert.hpp"

namespace korvalin::core {

// Finds the last entry not above the atom and then checks that it matches. With atoms {2, 5, 9},
// both 5 and 6 lead to index 1, but only 5 returns a tensor.
std::optional<AnisotropicTensor> AnisotropyTable::for_atom(std::uint32_t atom) const noexcept {
    const auto it = std::upper_bound(atoms_.begin(), atoms_.end(), AtomIndex(atom));
    if (it == atoms_.begin()) return std::nullopt;
    const auto i = static_cast<std::size_t>(it - atoms_.begin()) - 1;
    if (atoms_[i].value() != atom || i >= tensors_.size()) return std::nullopt;
    return tensors_[i];
}

AnisotropyTable AnisotropyTableBuilder::finish_with_availability(bool available) && {
    const auto by_atom = [](const auto& x, const auto& y) { return x.atom < y.atom; };
    // A reader gives them in atom order as a rule: then there is nothing to sort.
    if (!std::is_sorted(records.begin(), records.end(), by_atom)) {
        // The sort must be stable: equal atoms keep their push order, and the unique step below
        // then keeps the first one pushed.
        std::stable_sort(records.begin(), records.end(), by_atom);
    }
    const auto last =
        std::unique(records.begin(), records.end(), [](const auto& x, const auto& y) { return x.atom == y.atom; });
    records.erase(last, records.end());
    std::vector<AtomIndex> atoms(records.size());
    std::vector<AnisotropicTensor> tensors(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        atoms[i] = records[i].atom;
        tensors[i] = records[i].u;
    }
    records.clear();
    AnisotropyTable table;
    table.atoms_ = SharedVec<AtomIndex>(std::move(atoms));
    table.tensors_ = SharedVec<AnisotropicTensor>(std::move(tensors));
    table.available_ = available;
    return table;
}

AnisotropyTable AnisotropyTableBuilder::finish_columns(std::vector<AtomIndex> atoms,
                                                       std::vector<AnisotropicTensor> tensors, bool available) {
    KORVALIN_ASSERT(atoms.size() == tensors.size(), "one atom per tensor");
    const auto not_before = [](AtomIndex a, AtomIndex b) { return a.value() >= b.value(); };
    // Finds equal neighbours as well as descending ones, so {3, 4, 4} also takes the builder path
    // and keeps the first tensor of atom 4.
    if (std::adjacent_find(atoms.begin(), atoms.end(), not_before) != atoms.end()) {
        AnisotropyTableBuilder builder;
        builder.records.reserve(atoms.size());
        for (std::size_t i = 0; i < atoms.size(); ++i) builder.push({tensors[i], atoms[i]});
        return std::move(builder).finish_with_availability(available);
    }
    AnisotropyTable table;
    table.atoms_ = SharedVec<AtomIndex>(std::move(atoms));
    table.tensors_ = SharedVec<AnisotropicTensor>(std::move(tensors));
    table.available_ = available;
    return table;
}

}  // namespace korvalin::core
