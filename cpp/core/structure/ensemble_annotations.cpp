/*
 * Measures what the models of a ragged ensemble would lose if their annotations were written once
 * for all of them. Models are separate payloads with their own row numbers and symbol tables, so
 * residues and atoms are first turned into text keys that can be compared between models. Helpers
 * then collect one payload's secondary structure, bonds and anisotropic tensors as sorted lists
 * under those keys. ragged_annotation_loss compares the lists of later models with those of the
 * first, while union_connection_loss compares each model's bonds with the union over the ensemble.
 */
#include "core/structure/ensemble_annotations.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <tuple>
#include <vector>

#include "core/structure/handles.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::core {
namespace {

// A residue as the files find it again: chain label, label sequence number,
// insertion code.
using ResidueKey = std::tuple<std::string, std::int32_t, std::string>;
// An atom: its residue, name and alternate location.
using AtomKey = std::tuple<ResidueKey, std::string, std::string>;

// Returns an owned string, so a key does not depend on the symbol table it came from. An unset id
// and one that does not resolve both give empty text.
std::string text_of(const StructureData& data, SymbolId id) {
    if (id == NO_SYMBOL) return {};
    return std::string(data.symbols.resolve(id).value_or(std::string_view{}));
}

// Columns may be shorter than their table, so a row past the end reads as the given missing value.
template <typename T>
T cell(const SharedVec<T>& column, std::uint32_t row, T missing) noexcept {
    return row < column.size() ? column[row] : missing;
}

// Decides whether a residue's state takes part in the comparison. The state must be one of the
// listed helix, strand, turn or polyproline values, and its source must be File or Unassigned. A
// row without a source entry counts as Unassigned and so can still qualify, while a row without a
// state never does.
bool recorded_state(const SecondaryTable& secondary, std::uint32_t r) noexcept {
    const SharedVec<SecondaryStructure>& states = secondary.structure();
    if (r >= states.size()) return false;
    const SecondarySource source = cell(secondary.source(), r, SecondarySource::Unassigned);
    if (source != SecondarySource::Unassigned && source != SecondarySource::File) return false;
    switch (states[r]) {
        case SecondaryStructure::AlphaHelix:
        case SecondaryStructure::ThreeTenHelix:
        case SecondaryStructure::PiHelix:
        case SecondaryStructure::OtherHelix:
        case SecondaryStructure::Strand:
        case SecondaryStructure::Turn:
        case SecondaryStructure::PolyProline: return true;
        default: return false;
    }
}

// The key of every residue, found through the chain ranges.
struct ResidueKeys {
    std::vector<ResidueKey> keys;

    explicit ResidueKeys(const StructureData& data) {
        const auto& residues = data.topology.residues;
        // Sized to the residue table up front so that keys[r] matches residue row r. A residue
        // that no readable chain range covers keeps a default key with empty texts and number 0.
        keys.resize(residues.size());
        const auto& chains = data.topology.chains;
        for (std::uint32_t c = 0; c < chains.size(); ++c) {
            const std::string label = text_of(data, cell(chains.label, c, NO_SYMBOL));
            const auto range = chains.residues(ChainIndex(c));
            if (!range) continue;
            for (std::uint32_t r = range->first; r < range->end && r < keys.size(); ++r) {
                keys[r] = {label, cell(residues.number, r, NO_SEQUENCE_NUMBER),
                           text_of(data, cell(residues.insertion_code, r, NO_SYMBOL))};
            }
        }
    }
};

std::vector<std::tuple<ResidueKey, std::uint8_t>> secondary_of(const StructureData& data, const ResidueKeys& keys) {
    std::vector<std::tuple<ResidueKey, std::uint8_t>> out;
    for (std::uint32_t r = 0; r < keys.keys.size(); ++r) {
        if (recorded_state(data.secondary, r))
            out.emplace_back(keys.keys[r], static_cast<std::uint8_t>(data.secondary.structure()[r]));
    }
    // Sorting makes the result independent of row order, so two models that list the same residues
    // in a different order still compare equal.
    std::ranges::sort(out);
    return out;
}

// Builds the key from the atom's residue key, name and alternate location. An atom without a
// readable residue gets no key, and callers leave it out; a missing name or alternate location
// only becomes empty text.
std::optional<AtomKey> atom_key(const StructureData& data, const ResidueKeys& keys, AtomIndex atom) {
    const AtomRef ref(data, atom);
    const auto residue = ref.residue();
    if (!residue || residue->index().value() >= keys.keys.size()) return std::nullopt;
    return AtomKey{keys.keys[residue->index().value()], std::string(ref.name().value_or("")),
                   std::string(ref.alt_label().value_or(""))};
}

using ConnectionKey = std::tuple<AtomKey, AtomKey, std::uint8_t, std::string>;

std::vector<ConnectionKey> connections_of(const StructureData& data, const ResidueKeys& keys) {
    std::vector<ConnectionKey> out;
    for (std::size_t i = 0; i < data.bonds.size(); ++i) {
        const BondRecord bond = data.bonds.row(i);
        // Bonds inferred from distance are left out, so they can neither cause a reported loss nor
        // enter the union.
        if (bond.provenance == BondProvenance::InferredDistance) continue;
        auto a = atom_key(data, keys, bond.atom_a);
        auto b = atom_key(data, keys, bond.atom_b);
        if (!a || !b) continue;
        // Puts the smaller key first so that direction does not matter: a bond stored as (N, C)
        // and one stored as (C, N) within the same residue both become (C, N).
        if (*b < *a) std::swap(a, b);
        out.emplace_back(std::move(*a), std::move(*b), static_cast<std::uint8_t>(bond.order),
                         text_of(data, bond.kind.raw()));
    }
    std::ranges::sort(out);
    return out;
}

std::vector<std::tuple<AtomKey, AnisotropicTensor>> anisotropy_of(const StructureData& data, const ResidueKeys& keys) {
    std::vector<std::tuple<AtomKey, AnisotropicTensor>> out;
    const AnisotropyTable& table = data.anisotropy;
    // Atoms and tensors are parallel columns; the shorter one sets how many complete rows can be
    // read.
    const std::size_t n = std::min(table.atoms().size(), table.tensors().size());
    for (std::size_t i = 0; i < n; ++i) {
        if (auto key = atom_key(data, keys, table.atoms()[i])) out.emplace_back(std::move(*key), table.tensors()[i]);
    }
    // Orders by atom key alone; the tensor takes no part in the ordering, only in the later
    // equality test.
    std::ranges::sort(out, [](const auto& x, const auto& y) { return std::get<0>(x) < std::get<0>(y); });
    return out;
}

}  // namespace

// Gives back a reference, not a copy. For a structure without ragged models it refers to the
// argument itself, so it must not be kept after a temporary argument has ended.
const Structure& annotation_model(const Structure& structure) noexcept {
    const auto members = structure->coordinates.ragged_models();
    return members.empty() ? structure : members.front();
}

EnsembleAnnotationLoss ragged_annotation_loss(const Structure& structure) {
    EnsembleAnnotationLoss loss;
    const auto members = structure->coordinates.ragged_models();
    if (members.size() < 2) return loss;
    const StructureData& first = members.front().data();
    const ResidueKeys first_keys(first);
    const auto secondary = secondary_of(first, first_keys);
    const auto connections = connections_of(first, first_keys);
    const auto anisotropy = anisotropy_of(first, first_keys);
    // The loop ends once all three losses are found. Within a pass, each || skips collecting a
    // list whose loss is already known, since one differing model is enough.
    for (std::size_t m = 1; m < members.size() && !(loss.secondary_structure && loss.connections && loss.anisotropy);
         ++m) {
        const StructureData& data = members[m].data();
        const ResidueKeys keys(data);
        loss.secondary_structure = loss.secondary_structure || secondary_of(data, keys) != secondary;
        loss.connections = loss.connections || connections_of(data, keys) != connections;
        loss.anisotropy = loss.anisotropy || anisotropy_of(data, keys) != anisotropy;
    }
    return loss;
}

ConnectionLoss union_connection_loss(const Structure& structure) {
    ConnectionLoss loss;
    const auto members = structure->coordinates.ragged_models();
    if (members.size() < 2) return loss;
    std::vector<std::vector<ConnectionKey>> own;
    own.reserve(members.size());
    // Gathers the connections of all models, then sorts before std::unique, which removes only
    // neighbouring duplicates.
    std::vector<ConnectionKey> every;
    for (const Structure& member : members) {
        const StructureData& data = member.data();
        own.push_back(connections_of(data, ResidueKeys(data)));
        every.insert(every.end(), own.back().begin(), own.back().end());
    }
    std::ranges::sort(every);
    every.erase(std::unique(every.begin(), every.end()), every.end());
    for (std::size_t m = 0; m < members.size(); ++m) {
        if (own[m].size() == every.size()) continue;
        const StructureData& data = members[m].data();
        const ResidueKeys keys(data);
        std::vector<AtomKey> atoms;
        atoms.reserve(data.atom_count());
        for (std::uint32_t a = 0; a < data.atom_count(); ++a) {
            if (auto key = atom_key(data, keys, AtomIndex(a))) atoms.push_back(std::move(*key));
        }
        std::ranges::sort(atoms);
        const auto holds = [&](const AtomKey& key) { return std::ranges::binary_search(atoms, key); };
        std::size_t taken = 0;
        // Counts the connections this model lacks although it holds both atoms. Suppose one
        // connection exists in model 1 only, model 2 has both its atoms and model 3 has just one
        // of them. Model 2 adds 1 and model 3 adds 0, so the result is models 1, connections 1.
        for (const ConnectionKey& connection : every) {
            if (std::ranges::binary_search(own[m], connection)) continue;
            if (holds(std::get<0>(connection)) && holds(std::get<1>(connection))) ++taken;
        }
        if (taken != 0) {
            ++loss.models;
            loss.connections += taken;
        }
    }
    return loss;
}

}  // namespace korvalin::core
