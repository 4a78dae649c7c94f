#include "chem/bonds/atom_facts.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "chem/standard/standard_bonds.hpp"
#include "core/parallel/shared_pool.hpp"
#include "core/structure/unlabelled_copies.hpp"
#include "core/symbol/canonical.hpp"

namespace korvalin::chem::bonds {

namespace {

constexpr std::uint32_t kSegment = 1024;

// One chunk's rows [row, row + count) decoded column by column; a column that
// cannot be decoded in one go is read row by row. Whether it was decoded in
// one go.
template <class T>
bool decode_column(const core::EncodedColumn<T>& column, std::uint32_t row, std::span<T> out, T fallback) noexcept {
    if (column.decode(row, out)) return true;
    for (std::uint32_t k = 0; k < out.size(); ++k) out[k] = column.get(row + k).value_or(fallback);
    return false;
}

// The roles of the canonical atom names in each standard residue, one row
// per residue, filled whole when the residue is first met in the process and
// read-only after: a canonical symbol names the same text in every structure,
// and a role depends only on the residue and the text.
struct CanonicalRoles {
    std::array<std::array<std::uint8_t, core::CANONICAL_SYMBOL_COUNT>, kStandardResidueCount> rows{};
    std::array<std::atomic<bool>, kStandardResidueCount> ready{};
    std::mutex filling;
};
constinit CanonicalRoles canonical_roles;

const std::uint8_t* canonical_role_row(const StandardResidue* residue) {
    const std::size_t slot = standard_residue_slot(residue);
    std::array<std::uint8_t, core::CANONICAL_SYMBOL_COUNT>& row = canonical_roles.rows[slot];
    if (!canonical_roles.ready[slot].load(std::memory_order_acquire)) {
        const std::lock_guard<std::mutex> lock(canonical_roles.filling);
        if (!canonical_roles.ready[slot].load(std::memory_order_relaxed)) {
            for (core::SymbolId name = 0; name < core::CANONICAL_SYMBOL_COUNT; ++name) {
                row[name] = multiple_bond_role(residue, core::CANONICAL_SYMBOLS[name]);
            }
            canonical_roles.ready[slot].store(true, std::memory_order_release);
        }
    }
    return row.data();
}

// The standard residue of each canonical component symbol (null for none),
// filled whole when first asked for in the process and read-only after.
struct CanonicalResidues {
    std::array<const StandardResidue*, core::CANONICAL_SYMBOL_COUNT> residues{};
    std::atomic<bool> ready{false};
    std::mutex filling;
};
constinit CanonicalResidues canonical_residues;

const StandardResidue* const* canonical_residue_table() {
    if (!canonical_residues.ready.load(std::memory_order_acquire)) {
        const std::lock_guard<std::mutex> lock(canonical_residues.filling);
        if (!canonical_residues.ready.load(std::memory_order_relaxed)) {
            for (core::SymbolId id = 0; id < core::CANONICAL_SYMBOL_COUNT; ++id) {
                canonical_residues.residues[id] = find_standard_residue(core::CANONICAL_SYMBOLS[id]);
            }
            canonical_residues.ready.store(true, std::memory_order_release);
        }
    }
    return canonical_residues.residues.data();
}

// The roles of atom names in the multiple bonds of their standard residues
// (`multiple_bond_role`): those of canonical names from their residue's row
// of canonical_roles, the others judged directly.
class StandardRoles {
public:
    explicit StandardRoles(const core::StructureData& data) : data_(data), residue_of_(canonical_residue_table()) {}

    // Makes `component` the one whose roles are judged, and returns the roles
    // of the canonical names in it: null when it is no standard residue.
    const std::uint8_t* select(core::SymbolId component) {
        residue_ = standard_residue(component);
        known_of_residue_ = residue_ != nullptr ? canonical_role_row(residue_) : nullptr;
        return known_of_residue_;
    }

    // The role of a name that is not canonical in the selected component, a
    // standard residue. Such names (mostly hydrogens') recur over the
    // residues of a kind: each judgement is kept in a small table by residue
    // and name, filled when the first is asked for, so that a name met again
    // in a residue of the same kind is not resolved and judged again.
    std::uint8_t judge(core::SymbolId name) {
        if (!judged_ready_) {
            for (Judged& entry : judged_) entry = Judged{nullptr, core::NO_SYMBOL, 0};
            judged_ready_ = true;
        }
        const auto residue_bits = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(residue_) >> 3);
        Judged& entry = judged_[((name ^ residue_bits) * 0x9E37'79B1u) >> (32 - kJudgedBits)];
        if (entry.name == name && entry.residue == residue_) return entry.role;
        const std::optional<std::string_view> text = data_.symbols.resolve(name);
        const std::uint8_t role = text ? multiple_bond_role(residue_, *text) : 0;
        entry = Judged{residue_, name, role};
        return role;
    }

private:
    // The standard residue of a component: canonical ones from the table.
    const StandardResidue* standard_residue(core::SymbolId component) const {
        if (component < core::CANONICAL_SYMBOL_COUNT) return residue_of_[component];
        const std::optional<std::string_view> text = data_.symbols.resolve(component);
        return text ? find_standard_residue(*text) : nullptr;
    }

    const core::StructureData& data_;
    const StandardResidue* const* residue_of_;  // of each canonical component (canonical_residues)
    const StandardResidue* residue_ = nullptr;
    const std::uint8_t* known_of_residue_ = nullptr;  // the row of canonical_roles for residue_
    // Judged roles of names that are not canonical (name NO_SYMBOL: none).
    struct Judged {
        const StandardResidue* residue;
        core::SymbolId name;
        std::uint8_t role;
    };
    static constexpr unsigned kJudgedBits = 7;
    std::array<Judged, std::size_t{1} << kJudgedBits> judged_;  // filled by the first judge
    bool judged_ready_ = false;
};

}  // namespace

namespace {

// The largest reaches of a block of facts: over the atoms with a reach (NaN
// ignored), and over those up to kNarrowReachLimit.
struct Reaches {
    float largest = 0.0f, narrow = 0.0f;

    void add(float reach) noexcept {
        if (reach > largest) largest = reach;
        if (reach > narrow && reach <= kNarrowReachLimit) narrow = reach;
    }
};

// prepare_atoms, taking the largest reaches of the facts as they are made
// rather than in a pass of their own: those of the elements met.
bool prepare_block(const core::StructureData& data, const BondReach* reach, std::uint32_t first,
                   std::span<AtomFacts> out, Reaches& reaches) noexcept {
    const std::span<const core::AtomChunk> chunks = data.chunks.span();
    const core::ResidueTable& residues = data.topology.residues;
    // Read through a local view, which the facts written cannot move.
    const std::span<const core::SymbolId> residue_names = residues.name.span();
    std::uint8_t elements[kSegment];
    std::uint32_t names[kSegment];
    std::uint32_t alts[kSegment];
    std::uint32_t components[kSegment];
    std::uint32_t parents[kSegment];
    StandardRoles roles(data);
    // The reach and flags of every element byte (those past the last element
    // read as no element).
    std::array<float, 256> reach_of{};
    std::array<std::uint8_t, 256> flags_of{};
    constexpr std::size_t kElements = std::size_t{core::Element::MAX_ATOMIC_NUMBER} + 1;
    static_assert(kElements <= 256);
    if (reach != nullptr) {
        for (std::size_t z = 0; z < kElements; ++z) {
            if (const std::optional<float> r = reach->reach(z)) {
                reach_of[z] = *r;
                flags_of[z] = AtomFacts::kHasReach;
            }
        }
    }
    flags_of[1] |= AtomFacts::kHydrogen;
    std::fill(reach_of.begin() + kElements, reach_of.end(), reach_of[0]);
    std::fill(flags_of.begin() + kElements, flags_of.end(), flags_of[0]);

    // The element bytes met: the reaches are those of their elements.
    std::array<bool, 256> met{};
    bool names_whole = true;
    std::size_t done = 0;
    while (done < out.size()) {
        const std::uint32_t atom = first + static_cast<std::uint32_t>(done);
        const std::size_t c = core::find_chunk_index(chunks, atom);
        if (c == chunks.size()) {  // no chunk holds the atom: nothing is known of it
            out[done++] = AtomFacts::unknown();
            continue;
        }
        const core::AtomChunk& chunk = chunks[c];
        const std::uint32_t row0 = atom - chunk.first_atom();
        const std::uint32_t count = static_cast<std::uint32_t>(
            std::min<std::size_t>({out.size() - done, std::size_t{chunk.end_atom() - atom}, kSegment}));
        const core::AtomChunkColumns& columns = chunk.columns();
        decode_column<std::uint8_t>(columns.element, row0, {elements, count}, 0);
        names_whole &= decode_column<std::uint32_t>(columns.atom_name, row0, {names, count}, core::NO_SYMBOL);
        decode_column<std::uint32_t>(columns.alt_id, row0, {alts, count}, 0);
        // Without a component column every atom takes its residue's name.
        const bool with_components = columns.component_id.has_value();
        if (with_components) {
            decode_column<std::uint32_t>(*columns.component_id, row0, {components, count}, core::NO_SYMBOL);
        }
        chunk.parents().resolve_run(row0, chunk.first_atom(), residues, {parents, count});
        const core::ValidityMask& placed = chunk.position_validity();
        // The rows of an all-present mask within its length are present.
        const bool all_placed = placed.is_all_present() && std::uint64_t{row0} + count <= placed.size();
        // The residue of the atom before, its flag and name; the component of
        // the atom before and the roles of the canonical names in it (null: no
        // standard residue). Held here over the atoms, which mostly share them
        // with the atom before.
        std::uint32_t residue_met = core::ParentMapping::NO_RESIDUE;
        std::uint32_t residue_written = 0;
        std::uint8_t residue_flag = 0;
        core::SymbolId residue_name = core::NO_SYMBOL;
        core::SymbolId component_met = core::NO_SYMBOL;
        const std::uint8_t* role_row = nullptr;
        const auto make = [&](std::uint32_t k, std::uint8_t position, auto own_components) {
            const std::uint8_t element = elements[k];
            met[element] = true;
            const std::uint32_t residue = parents[k];
            if (residue != residue_met) {
                residue_met = residue;
                const bool has_residue = residue != core::ParentMapping::NO_RESIDUE;
                residue_written = has_residue ? residue : 0;
                residue_flag = has_residue ? AtomFacts::kHasResidue : 0;
                residue_name = has_residue && residue < residue_names.size() ? residue_names[residue] : core::NO_SYMBOL;
            }
            core::SymbolId component = residue_name;
            if constexpr (decltype(own_components)::value) {
                if (components[k] != core::NO_SYMBOL) component = components[k];
            }
            if (component != component_met) {
                component_met = component;
                role_row = roles.select(component);
            }
            const core::SymbolId name = names[k];
            std::uint8_t role = 0;
            if (role_row != nullptr) {
                if (name < core::CANONICAL_SYMBOL_COUNT) {
                    role = role_row[name];
                } else if (name != core::NO_SYMBOL) {
                    role = roles.judge(name);
                }
            }
            // Written field by field in place.
            AtomFacts& facts = out[done + k];
            facts.reach = reach_of[element];
            facts.residue = residue_written;
            facts.name = name;
            facts.component = component;
            facts.alt = alts[k];
            facts.flags = static_cast<std::uint8_t>(flags_of[element] | position | residue_flag);
            facts.standard_role = role;
        };
        const auto make_all = [&](auto own_components) {
            if (all_placed) {
                for (std::uint32_t k = 0; k < count; ++k) make(k, AtomFacts::kHasPosition, own_components);
            } else {
                for (std::uint32_t k = 0; k < count; ++k) {
                    make(k, placed.get(row0 + k) == core::Presence::Present ? AtomFacts::kHasPosition : 0,
                         own_components);
                }
            }
        };
        if (with_components) {
            make_all(std::true_type{});
        } else {
            make_all(std::false_type{});
        }
        done += count;
    }
    // Eight element bytes at a time: mostly a handful are met.
    static_assert(sizeof(bool) == 1 && met.size() % 8 == 0);
    for (std::size_t e0 = 0; e0 < met.size(); e0 += 8) {
        std::uint64_t word;
        std::memcpy(&word, met.data() + e0, sizeof(word));
        if (word == 0) continue;
        for (std::size_t e = e0; e < e0 + 8; ++e) {
            if (met[e] && (flags_of[e] & AtomFacts::kHasReach) != 0) reaches.add(reach_of[e]);
        }
    }
    return names_whole;
}

// The atoms of a residue written twice without alternate-location labels
// take copy labels (core/structure/unlabelled_copies.hpp), so that no bond
// joins two copies. Residues are runs of atoms with one residue row; one
// whose blank-label names a 64-bit mask shows distinct costs nothing more.
void label_unlabelled_copies(const core::StructureData& data, std::span<AtomFacts> facts) {
    for (std::size_t first = 0; first < facts.size();) {
        std::size_t end = first + 1;
        const bool in_residue = facts[first].has(AtomFacts::kHasResidue);
        while (end < facts.size() && in_residue && facts[end].has(AtomFacts::kHasResidue) &&
               facts[end].residue == facts[first].residue) {
            ++end;
        }
        std::uint64_t seen = 0;
        bool collision = false;
        for (std::size_t a = first; a < end && in_residue && !collision; ++a) {
            if (facts[a].alt != 0 || facts[a].name == core::NO_SYMBOL) continue;
            const std::uint64_t bit = std::uint64_t{1} << (facts[a].name % 64);
            collision = (seen & bit) != 0;
            seen |= bit;
        }
        if (collision) {
            if (const auto copies = core::residue_copies(data, core::ResidueIndex(facts[first].residue))) {
                for (const core::CopiedAtom& atom : copies->atoms) {
                    if (atom.atom < facts.size()) facts[atom.atom].alt = core::kFirstCopyLabel + atom.copy;
                }
            }
        }
        first = end;
    }
}

}  // namespace

bool prepare_atoms(const core::StructureData& data, const BondReach* reach, std::uint32_t first,
                   std::span<AtomFacts> out) noexcept {
    Reaches reaches;
    return prepare_block(data, reach, first, out, reaches);
}

std::expected<AtomFactSheet, core::Diagnostic> gather_atom_facts(const core::StructureData& data,
                                                                 const BondReach* reach,
                                                                 const core::ExecutionContext& context) {
    const AtomBlocks blocks{data.atom_count()};
    AtomFactSheet sheet;
    sheet.storage = std::make_unique_for_overwrite<AtomFacts[]>(blocks.atoms);
    const std::span<AtomFacts> facts{sheet.storage.get(), blocks.atoms};
    sheet.facts = facts;
    struct BlockSummary {
        float largest = 0.0f, narrow = 0.0f;
        bool names_whole = true;
    };
    const auto summaries = context.pool()->map_window(blocks.count(), context.workers(), [&](std::size_t b) {
        const auto [first, count] = blocks.block(b);
        const std::span<AtomFacts> out = facts.subspan(first, count);
        BlockSummary summary;
        Reaches reaches;
        summary.names_whole = prepare_block(data, reach, static_cast<std::uint32_t>(first), out, reaches);
        summary.largest = reaches.largest;
        summary.narrow = reaches.narrow;
        return summary;
    });
    if (!summaries) {
        return std::unexpected(
            core::Diagnostic(core::Code::error(1901)).with_message("a worker thread panicked during bond perception"));
    }
    for (const BlockSummary& summary : *summaries) {
        sheet.largest_reach = std::max(sheet.largest_reach, summary.largest);
        sheet.narrow_reach = std::max(sheet.narrow_reach, summary.narrow);
        sheet.names_decoded &= summary.names_whole;
    }
    label_unlabelled_copies(data, facts);
    return sheet;
}

}  // namespace korvalin::chem::bonds
