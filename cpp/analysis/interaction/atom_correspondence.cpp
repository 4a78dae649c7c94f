/*
 * Pairs the atoms of two structures by walking each through its chains, residues and atoms and
 * comparing the five-part keys built on the way. The target is walked first to fill a hash map
 * from key to atom row; the reference is walked second and looks its keys up there. The keys only
 * borrow their texts, so both structures must stay alive while the map and the set are in use.
 */
#include "analysis/interaction/atom_correspondence.hpp"

#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "core/structure/structure_data.hpp"

namespace korvalin::analysis {

namespace {

// The parts are mixed in a fixed order, and an absent part still mixes in a constant, so the same
// text in two different fields leads to different hashes in general. A present value that happens
// to hash like the constant does no harm, because the containers still compare whole keys.
struct KeyHash {
    std::size_t operator()(const AtomNameKey& key) const noexcept {
        std::size_t h = 0x9e3779b97f4a7c15ull;
        const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
        const auto text = [&](const std::optional<std::string_view>& t) {
            mix(t ? std::hash<std::string_view>{}(*t) : 0x51ed27u);
        };
        text(key.chain);
        mix(key.number ? std::hash<std::int32_t>{}(*key.number) : 0x7a3bu);
        text(key.insertion_code);
        text(key.residue_name);
        text(key.atom_name);
        return h;
    }
};

}  // namespace

void keyed_atoms(const core::Structure& structure,
                 const std::function<void(const AtomNameKey&, std::uint32_t)>& visit) {
    const core::StructureData& data = structure.data();
    const auto& chains = data.topology.chains;
    const auto& residues = data.topology.residues;
    const auto chunks = data.chunks.span();
    for (std::size_t c = 0; c < chains.size(); ++c) {
        AtomNameKey key;
        key.chain = structure.resolve(chains.auth_label[c]);
        if (!key.chain) key.chain = structure.resolve(chains.label[c]);
        // Summed in 64 bits so that the end cannot wrap: 4294967290 plus 10 gives 4294967300,
        // where 32 bits would give 4 and the loop would not run.
        const std::uint64_t residue_end = std::uint64_t{chains.first_residue[c]} + chains.residue_count[c];
        for (std::uint64_t r = chains.first_residue[c]; r < residue_end && r < residues.size(); ++r) {
            const std::int32_t auth = residues.auth_number[r];
            const std::int32_t label = residues.number[r];
            key.number = auth != core::NO_SEQUENCE_NUMBER    ? std::optional(auth)
                         : label != core::NO_SEQUENCE_NUMBER ? std::optional(label)
                                                             : std::nullopt;
            key.insertion_code = structure.resolve(residues.insertion_code[r]);
            key.residue_name = structure.resolve(residues.name[r]);
            const std::uint64_t atom_end = std::uint64_t{residues.first_atom[r]} + residues.atom_count[r];
            for (std::uint64_t a = residues.first_atom[r]; a < atom_end && a <= 0xFFFF'FFFFull; ++a) {
                const auto atom = static_cast<std::uint32_t>(a);
                // The key is reused from atom to atom, so without this reset an atom with no chunk
                // or no name would be visited under the previous atom's name.
                key.atom_name.reset();
                if (const core::AtomChunk* chunk = core::find_chunk(chunks, atom)) {
                    if (const auto name = chunk->atom_name(atom - chunk->first_atom()))
                        key.atom_name = structure.resolve(*name);
                }
                visit(key, atom);
            }
        }
    }
}

AtomCorrespondence match_atoms_by_name(const core::Structure& reference, const core::Structure& target) {
    std::unordered_map<AtomNameKey, std::uint32_t, KeyHash> first_in_target;
    // try_emplace leaves an existing entry alone, so if rows 7 and 9 are visited in that order
    // with one key, 7 stays.
    keyed_atoms(target, [&](const AtomNameKey& key, std::uint32_t atom) { first_in_target.try_emplace(key, atom); });
    AtomCorrespondence out(reference.data().atom_count());
    std::unordered_set<AtomNameKey, KeyHash> seen;
    keyed_atoms(reference, [&](const AtomNameKey& key, std::uint32_t atom) {
        if (!seen.insert(key).second) return;
        const auto it = first_in_target.find(key);
        // The topology decides which rows are visited, and the output is sized by the atom count,
        // so a row beyond it is dropped here.
        if (it != first_in_target.end() && atom < out.size()) out[atom] = it->second;
    });
    return out;
}

}  // namespace korvalin::analysis
