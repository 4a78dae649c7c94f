#pragma once
// Label atom names for atoms whose name repeats within their residue.
//
// The mmCIF and BinaryCIF readers start a new residue where a
// (label_atom_id, label_alt_id) pair repeats under one residue key, so a
// residue that holds two atoms of one name and alternate location (unlabelled
// alternates of an X-ray entry, a water with two atoms named "H", the spheres
// of a pocket finder, a small molecule whose atoms are named by element)
// would read back as several residues. The canonical writers give each such
// repeat a label name of its own: the name followed by the smallest number
// from 2 that no atom of the residue uses with the same alternate location.
// The atom's own name stays its author name (auth_atom_id), so the residue
// reads back whole, with every atom's name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::cif::write {

class RepeatedNameLabels {
public:
    // The labels of every model's payload of `structure` (each member of a
    // ragged ensemble, else the structure's own).
    static RepeatedNameLabels of(const core::Structure& structure);

    // The label written for atom `atom` of `data` in place of its name; none
    // when the atom's name is written as it is.
    std::optional<std::string_view> label(const core::StructureData& data, std::uint32_t atom) const noexcept;
    bool empty() const noexcept { return entries_.empty(); }

private:
    struct Entry {
        std::uintptr_t data = 0;
        std::uint32_t atom = 0;
        std::string text;
    };
    void add(const core::StructureData& data);
    std::vector<Entry> entries_;  // sorted by (data, atom)
};

}  // namespace korvalin::cif::write
