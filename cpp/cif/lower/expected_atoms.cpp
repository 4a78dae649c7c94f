// ExpectedAtoms: a later model compared atom by atom with a built first model.

#include "cif/lower/atom_builder.hpp"

namespace korvalin::cif::lower {

// Takes the topology and the atom chunks of the finished first model, the two things matches reads
// its expected values from.
ExpectedAtoms::ExpectedAtoms(const core::Structure& first_model)
    : topology_(first_model->topology), chunks_(first_model->chunks) {}

// Compares an atom of a later model with the first model's atom of the same index. Atoms must come
// in ascending order, because cursor_ only moves forward and an index in a passed chunk counts as
// a mismatch. Symbols are compared by id, so both models must use ids of the same table.
bool ExpectedAtoms::matches(std::uint32_t atom, const AtomSignature& s, const core::AtomRecord& a) {
    // This method never sets consistent_ back, so one failed atom marks the whole model.
    auto mismatch = [this] {
        consistent_ = false;
        return false;
    };
    const auto chunks = chunks_.span();
    while (cursor_ < chunks.size() && chunks[cursor_].end_atom() <= atom) ++cursor_;
    if (cursor_ >= chunks.size() || !chunks[cursor_].contains(atom)) return mismatch();
    const core::AtomChunk& chunk = chunks[cursor_];
    // With chunks of atoms 0 to 99 and 100 to 149, atom 120 lies in the second at row 20.
    const std::uint32_t row = atom - chunk.first_atom();

    auto residue = chunk.residue(row, topology_.residues);
    if (!residue) return mismatch();
    auto chain = topology_.chains.containing(*residue);
    if (!chain) return mismatch();
    const auto& residues = topology_.residues;
    const std::size_t r = residue->index();
    auto name = chunk.atom_name(row);
    auto alt = chunk.alt_id(row);
    auto element = chunk.element(row);
    if (!name || !alt || !element || r >= residues.size()) return mismatch();
    // A component stored for the atom itself wins over the residue's name.
    const core::SymbolId chunk_component = chunk.component_id(row);
    const AtomSignature expected{topology_.chains.label[chain->index()],
                                 residues.number[r],
                                 residues.auth_number[r],
                                 residues.insertion_code[r],
                                 *name,
                                 chunk.auth_name(row),
                                 chunk_component != core::NO_SYMBOL ? chunk_component : residues.name[r],
                                 alt->raw(),
                                 element->atomic_number()};
    if (!(expected == s)) return mismatch();

    auto charge = chunk.formal_charge(row);
    // The component is compared here without that fallback, so an atom naming its own component
    // does not match one that leaves it to the residue.
    if (*element != a.element || *name != a.name || chunk.auth_name(row) != a.auth_name ||
        chunk_component != a.component_id || *alt != a.alt_id || *residue != a.residue || !charge ||
        charge->first != a.formal_charge)
        return mismatch();
    if (charge->second != a.formal_charge_presence) return mismatch();
    // The models share the first model's position marks.
    if ((chunk.position_presence(row) == core::Presence::Present) != a.position.has_value()) return mismatch();

    // A different occupancy or B factor is only noted in values_differ_; the atom still matches.
    auto occupancy = chunk.occupancy(row);
    auto b_factor = chunk.b_factor(row);
    if (!occupancy || occupancy->first != a.occupancy || occupancy->second != a.occupancy_presence || !b_factor ||
        b_factor->first != a.b_factor || b_factor->second != a.b_factor_presence)
        values_differ_ = true;
    return true;
}

}  // namespace korvalin::cif::lower
