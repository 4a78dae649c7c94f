/*
 * Builds the per-residue view that scorings read, and turns their failures into messages, codes
 * and diagnostics. The Layout constructor records chains, parent names and a view of the positions
 * once; the const lookups afterwards only read them. Those lookups rest on one guarantee: an atom
 * row they hand out lies inside the positions, so linked and torsion can index without a further
 * check. Torsion works through the public lookups, and BuiltinError branches on the alternative
 * its variant holds.
 */
#include "validate/builtin/layout.hpp"

#include <algorithm>
#include <cmath>

#include "analysis/interaction/salt_bridges.hpp"
#include "core/parallel/shared_pool.hpp"
#include "core/chunk/atom_chunk.hpp"
#include "core/structure/handles.hpp"
#include "core/structure/structure_data.hpp"
#include "core/structure/unknown_elements.hpp"
#include "geom/measure/measure.hpp"

namespace korvalin::validate::builtin {

namespace {

// Compared with parent names, so a variant that maps to one of these counts as that amino acid.
constexpr std::array<std::string_view, 20> kAminoAcids{"ALA", "ARG", "ASN", "ASP", "CYS", "GLN", "GLU",
                                                       "GLY", "HIS", "ILE", "LEU", "LYS", "MET", "PHE",
                                                       "PRO", "SER", "THR", "TRP", "TYR", "VAL"};

constexpr double kLayoutDegreesPerRadian = 57.29577951308232;

// The symbols below this id get a memo slot in the layout's name pass; a
// structure with more distinct local strings resolves the others each time.
constexpr core::SymbolId kNameMemo = 1u << 16;

// The parent residue name of a residue-name symbol; empty when it does not
// resolve.
std::string_view parent_of(const core::StructureData& data, core::SymbolId id) noexcept {
    const std::optional<std::string_view> name = data.symbols.resolve(id);
    return name ? analysis::parent_residue(*name) : std::string_view();
}

}  // namespace

Layout::Layout(core::Structure structure) : structure_(std::move(structure)) {
    // Read from the member, since the parameter has been moved from by now.
    const core::StructureData& data = structure_.data();
    const std::size_t residues = data.topology.residues.size();
    // Residues that no chain covers keep these defaults, because the loop below visits residues
    // through their chains.
    chains_.assign(residues, kNoChain);
    names_.assign(residues, std::string_view());
    // Residues share a few names: each name symbol is resolved and mapped to its
    // parent once. The views point into the structure's symbol storage (or at
    // parent_residue's literals), both alive as long as the layout.
    const auto& name_column = data.topology.residues.name;
    std::vector<std::string_view> parents;
    // Marks the symbols already looked up. An empty parent cannot serve as the mark, since it is
    // also the result for a name that does not resolve.
    std::vector<std::uint8_t> known;
    for (const core::ChainRef chain : core::chain_refs(data)) {
        const core::ChildRange range = chain.residue_range();
        const std::uint32_t c = static_cast<std::uint32_t>(chain.index().index());
        // Clamped so that a chain range reaching past the residue table cannot write beyond
        // chains_ and names_.
        const std::uint32_t end = static_cast<std::uint32_t>(std::min<std::size_t>(range.end, residues));
        for (std::uint32_t j = range.first; j < end; ++j) {
            chains_[j] = c;
            // The chain is already stored, so a residue without a name still takes part in chain
            // checks.
            if (j >= name_column.size()) continue;
            const core::SymbolId id = name_column[j];
            if (id == core::NO_SYMBOL) continue;
            if (id >= kNameMemo) {
                names_[j] = parent_of(data, id);
                continue;
            }
            // Grown on demand: symbol 40 makes both arrays 41 long, and the memo limit caps them
            // at 65536 entries.
            if (id >= known.size()) {
                known.resize(std::size_t{id} + 1, 0);
                parents.resize(std::size_t{id} + 1);
            }
            if (!known[id]) parents[id] = parent_of(data, id), known[id] = 1;
            names_[j] = parents[id];
        }
    }
    // Structure::positions is empty without a current block, for a ragged store
    // and when the block's lanes hold fewer positions than its length. It is a
    // view of the block, never a copy.
    positions_ = structure_.positions();
}

std::uint32_t Layout::chain(std::size_t residue) const noexcept {
    return residue < chains_.size() ? chains_[residue] : kNoChain;
}

std::string_view Layout::name(std::size_t residue) const noexcept {
    return residue < names_.size() ? names_[residue] : std::string_view();
}

bool Layout::is_amino_acid(std::size_t residue) const noexcept {
    const std::string_view n = name(residue);
    return std::find(kAminoAcids.begin(), kAminoAcids.end(), n) != kAminoAcids.end();
}

bool Layout::is_nucleotide(std::size_t residue) const noexcept {
    // The lookup requires a position as well as a name, so a residue whose sugar atoms have no
    // covered position is not a nucleotide here.
    for (const std::string_view atom_name : {"C1'", "C3'", "C4'", "O4'"}) {
        if (!atom(residue, atom_name)) return false;
    }
    return !is_amino_acid(residue);
}

std::optional<std::uint32_t> Layout::atom(std::size_t residue, std::string_view atom_name) const noexcept {
    // The second test guards the cast below: index 2^32 would wrap to residue 0.
    if (residue >= names_.size() || residue > 0xFFFFFFFFu) return std::nullopt;
    const core::ResidueRef ref(structure_.data(), core::ResidueIndex(static_cast<std::uint32_t>(residue)));
    const std::optional<core::AtomRef> found = ref.atom(atom_name);
    // With an empty positions view this rejects every atom, so scorings find nothing to measure
    // instead of reading out of range.
    if (!found || found->index().index() >= positions_.size()) return std::nullopt;
    return static_cast<std::uint32_t>(found->index().index());
}

// Looked up once per name, the symbol lets atoms compare integers rather than strings for the
// residues that follow.
core::SymbolId Layout::symbol(std::string_view atom_name) const noexcept {
    return structure_.data().symbols.get(atom_name).value_or(core::NO_SYMBOL);
}

void Layout::atoms(std::size_t residue, std::span<const core::SymbolId> symbols,
                   std::span<std::uint32_t> rows) const noexcept {
    // Filled before the early returns, so that they report not found; entries beyond the shorter
    // of the two spans also stay that way.
    std::fill(rows.begin(), rows.end(), kNoAtom);
    if (residue >= names_.size() || residue > 0xFFFFFFFFu) return;
    const core::StructureData& data = structure_.data();
    const core::ChildRange range =
        core::ResidueRef(data, core::ResidueIndex(static_cast<std::uint32_t>(residue))).atom_range();
    if (range.empty()) return;
    const std::size_t count = std::min(symbols.size(), rows.size());
    std::size_t left = 0;
    // Counts the entries still to be found, so the scan can stop early. For CA, CA, NO_SYMBOL it
    // is 2; the first CA atom fills both rows and ends the loop.
    for (std::size_t k = 0; k < count; ++k) left += symbols[k] != core::NO_SYMBOL;
    const std::span<const core::AtomChunk> chunks = data.chunks.span();
    // Searched once; after that the chunk index only moves forward with the atom index.
    std::size_t c = core::find_chunk_index(chunks, range.first);
    for (std::uint32_t a = range.first; a < range.end && left > 0; ++a) {
        while (c < chunks.size() && chunks[c].end_atom() <= a) ++c;
        // A row no chunk holds ends the residue's atoms, as for `atom`.
        if (c >= chunks.size() || chunks[c].first_atom() > a) break;
        // Chunks index their names locally: atom 1005 in a chunk that starts at 1000 is entry 5.
        const std::optional<core::SymbolId> name = chunks[c].atom_name(a - chunks[c].first_atom());
        // An unnamed atom must be skipped, or it would match NO_SYMBOL entries, which are not in
        // the count, and wrap the unsigned counter below zero.
        if (!name || *name == core::NO_SYMBOL) continue;
        for (std::size_t k = 0; k < count; ++k) {
            // The test for an empty row keeps the first atom of a name and stops a repeated name
            // from being counted down twice.
            if (symbols[k] == *name && rows[k] == kNoAtom) rows[k] = a, --left;
        }
    }
    // The first atom of a name counts even when the positions do not cover it.
    for (std::size_t k = 0; k < count; ++k) {
        if (rows[k] != kNoAtom && rows[k] >= positions_.size()) rows[k] = kNoAtom;
    }
}

bool Layout::linked(std::size_t residue, std::string_view a, std::string_view b, float max) const noexcept {
    // Must come first, as the lines below read residue - 1.
    if (residue == 0 || residue >= names_.size()) return false;
    const std::uint32_t c = chains_[residue];
    // Two residues outside any chain both hold kNoChain and would compare equal, so that value is
    // refused explicitly.
    if (c == kNoChain || chains_[residue - 1] != c) return false;
    const std::optional<std::uint32_t> from = atom(residue - 1, a);
    const std::optional<std::uint32_t> to = atom(residue, b);
    if (!from || !to) return false;
    const core::Vec3f& p = positions_[*from];
    const core::Vec3f& q = positions_[*to];
    const double dx = double{p[0]} - q[0];
    const double dy = double{p[1]} - q[1];
    const double dz = double{p[2]} - q[2];
    // A NaN distance is not "at most max".
    return std::sqrt(dx * dx + dy * dy + dz * dz) <= double{max};
}

// Gives up at the first missing atom, then converts the dihedral from radians: pi / 2 becomes 90.
std::optional<double> torsion(const Layout& layout, const std::array<NamedAtom, 4>& atoms) noexcept {
    std::array<core::Vec3f, 4> at;
    for (std::size_t k = 0; k < 4; ++k) {
        const std::optional<std::uint32_t> index = layout.atom(atoms[k].residue, atoms[k].name);
        if (!index) return std::nullopt;
        at[k] = layout.positions()[*index];
    }
    const std::optional<double> radians = geom::dihedral(at[0], at[1], at[2], at[3]);
    if (!radians) return std::nullopt;
    return *radians * kLayoutDegreesPerRadian;
}

std::string_view text(SpatialErrorKind) noexcept { return "spatial search error"; }

std::string BuiltinError::message() const {
    if (const auto* table = as<chem::TableError>()) return table->message();
    if (as<Panicked>()) return std::string(core::kWorkerPanickedMessage);
    if (const auto* unknown = as<UnknownElements>()) return core::unknown_element_refusal_message(unknown->atoms);
    if (const auto* refused = as<spatial::SpatialError>()) return refused->message();
    // The dereference relies on the branches above having handled the other four alternatives; a
    // new one needs its own branch before this line.
    return "clash search failed: " + std::string(text(*as<SpatialErrorKind>()));
}

core::Code BuiltinError::code() const noexcept {
    if (const auto* table = as<chem::TableError>()) return table->code();
    if (as<Panicked>()) return core::Code::error(9001);
    if (as<UnknownElements>()) return core::Code::error(4003);
    // Shared by both kinds of spatial failure, the plain search error and the refused coordinate.
    return core::Code::error(5101);
}

core::Diagnostic BuiltinError::to_diagnostic() const {
    if (const auto* table = as<chem::TableError>()) return table->to_diagnostic();
    if (const auto* unknown = as<UnknownElements>()) return core::unknown_element_refusal(unknown->atoms);
    if (const auto* refused = as<spatial::SpatialError>()) return refused->to_diagnostic();
    // Reached by a failed worker and a plain search failure, which carry no detail of their own;
    // the other alternatives build their diagnostics above.
    return core::Diagnostic(code()).with_message(message());
}

}  // namespace korvalin::validate::builtin
