#include "chem/bonds/bond_perception.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "chem/bonds/bond_search.hpp"
#include "chem/bonds/name_slots.hpp"
#include "chem/grid/cell_grid.hpp"
#include "chem/radii/atom_vectors.hpp"
#include "chem/standard/standard_bonds.hpp"
#include "core/parallel/shared_pool.hpp"
#include "core/structure/handles.hpp"
#include "core/util/assert.hpp"
#include "core/util/numeric_buffer.hpp"
#include "core/util/short_sort.hpp"

namespace korvalin::chem {

namespace {

using bonds::AtomBlocks;
using bonds::AtomFacts;
using bonds::GridAtom;
using core::BondRecord;

core::Diagnostic not_dense() {
    return core::Diagnostic(core::Code::error(6008))
        .with_message("default bond perception requires one dense coordinate column");
}

float squared_distance(const core::Vec3f& a, const core::Vec3f& b) noexcept {
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

BondRecord inferred(std::uint32_t x, std::uint32_t y, core::BondOrder order) noexcept {
    return BondRecord{core::AtomIndex(std::min(x, y)), core::AtomIndex(std::max(x, y)), core::OptionalSymbol::none(),
                      order, core::BondProvenance::InferredDistance};
}

// The names residues are linked through, in this order.
enum LinkName : std::uint8_t { kC, kN, kO3Prime, kO3Star, kO3, kP, kLinkNames };
constexpr std::array<std::string_view, kLinkNames> kLinkNameTexts = {"C", "N", "O3'", "O3*", "O3", "P"};
constexpr std::uint8_t kNotALink = 0xFF;
constexpr std::uint32_t kNoAtom = 0xFFFF'FFFFu;

// Which link name an atom name symbol is.
using LinkNames = bonds::NameSlots<kLinkNames>;

// The atoms a residue is linked through, each the first of the residue with
// that name (kNoAtom when the name is not interned or no atom bears it).
using LinkAtoms = std::array<std::uint32_t, kLinkNames>;

LinkAtoms link_atoms(core::ChildRange range, std::span<const AtomFacts> facts, const LinkNames& names) noexcept {
    LinkAtoms found;
    found.fill(kNoAtom);
    const std::uint32_t end = static_cast<std::uint32_t>(std::min<std::size_t>(range.end, facts.size()));
    for (std::uint32_t a = range.first; a < end; ++a) {  // atoms past the last chunk do not exist
        const std::uint8_t slot = names.slot(facts[a].name);
        if (slot != kNotALink && found[slot] == kNoAtom) found[slot] = a;
    }
    return found;
}

// Peptide C(k)-N(k+1) and phosphodiester O3'(k)-P(k+1) links between
// consecutive residues of every chain, whatever the residues are.
void add_polymer_links(const core::StructureData& data, std::span<const AtomFacts> facts,
                       std::span<const core::Vec3f> positions, std::vector<BondRecord>& out) {
    const LinkNames names(data.symbols, kLinkNameTexts);
    const auto placed = [&](std::uint32_t atom) {
        return atom != kNoAtom && atom < positions.size() && facts[atom].has(AtomFacts::kHasPosition);
    };
    const core::ChainTable& chains = data.topology.chains;
    const core::ResidueTable& residues = data.topology.residues;
    // Mostly one link per pair of consecutive residues.
    out.reserve(out.size() + residues.size());
    for (std::size_t c = 0; c < chains.size(); ++c) {
        const std::optional<core::ChildRange> range = chains.residues(core::ChainIndex(static_cast<std::uint32_t>(c)));
        if (!range || range->empty()) continue;
        const auto atoms_of = [&](std::uint32_t r) {
            const std::optional<core::ChildRange> atoms = residues.atoms(core::ResidueIndex(r));
            if (atoms) return link_atoms(*atoms, facts, names);
            LinkAtoms none;
            none.fill(kNoAtom);
            return none;
        };
        LinkAtoms current = atoms_of(range->first);
        for (std::uint32_t r = range->first; r + 1 < range->end; ++r) {
            const LinkAtoms next = atoms_of(r + 1);
            if (placed(current[kC]) && placed(next[kN]) &&
                squared_distance(positions[current[kC]], positions[next[kN]]) <= bonds::kPeptideLinkSquared) {
                out.push_back(inferred(current[kC], next[kN], core::BondOrder::PolymerLink));
            }
            const std::uint32_t o3 = current[kO3Prime] != kNoAtom  ? current[kO3Prime]
                                     : current[kO3Star] != kNoAtom ? current[kO3Star]
                                                                   : current[kO3];
            if (placed(o3) && placed(next[kP]) &&
                squared_distance(positions[o3], positions[next[kP]]) <= bonds::kPhosphodiesterLinkSquared) {
                out.push_back(inferred(o3, next[kP], core::BondOrder::PolymerLink));
            }
            current = next;
        }
    }
}

bool finite(const core::Vec3f& p) noexcept { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

// An atom name of at most four characters as one word (its length in the top
// byte), 0 for an empty or longer name, which no template atom has.
std::uint64_t packed_name(std::string_view name) noexcept {
    if (name.empty() || name.size() > 4) return 0;
    std::uint64_t key = std::uint64_t{name.size()} << 56;
    for (std::size_t k = 0; k < name.size(); ++k) key |= std::uint64_t{static_cast<unsigned char>(name[k])} << (8 * k);
    return key;
}

// A template bond of a standard residue by packed names, with the order the
// standard vocabulary gives it.
// The bonds of a standard residue's template by the atom names they join:
// each name a slot (the distinct names of four characters at most, which
// every matched atom name is, ascending by packed form), each bond its two
// slots and the order the standard vocabulary gives it.
struct PackedTemplate {
    struct Bond {
        std::uint16_t first;
        std::uint16_t second;
        std::uint8_t order;
    };
    static constexpr std::uint16_t kNoSlot = 0xFFFF;

    std::vector<std::uint64_t> names;
    std::vector<Bond> bonds;  // in template order

    std::uint16_t slot(std::uint64_t name) const noexcept {
        const auto it = std::lower_bound(names.begin(), names.end(), name);
        return it != names.end() && *it == name ? static_cast<std::uint16_t>(it - names.begin()) : kNoSlot;
    }
};

const PackedTemplate& packed_template(const StandardResidue* residue) {
    static const std::array<PackedTemplate, kStandardResidueCount> kPacked = [] {
        std::array<PackedTemplate, kStandardResidueCount> out;
        for (std::size_t slot = 0; slot < kStandardResidueCount; ++slot) {
            const StandardResidue* standard = standard_residue_at(slot);
            PackedTemplate& t = out[slot];
            for (const TemplateBond& bond : template_bonds(standard)) {
                for (const std::string_view name : {bond.first, bond.second}) {
                    if (const std::uint64_t packed = packed_name(name); packed != 0) t.names.push_back(packed);
                }
            }
            std::sort(t.names.begin(), t.names.end());
            t.names.erase(std::unique(t.names.begin(), t.names.end()), t.names.end());
            KORVALIN_ASSERT(t.names.size() < PackedTemplate::kNoSlot, "a template of too many atom names");
            for (const TemplateBond& bond : template_bonds(standard)) {
                const std::uint64_t first = packed_name(bond.first), second = packed_name(bond.second);
                // A name of more than four characters is no atom's.
                if (first == 0 || second == 0) continue;
                t.bonds.push_back(
                    {t.slot(first), t.slot(second), standard_bond_order(standard, bond.first, bond.second)});
            }
        }
        return out;
    }();
    return kPacked[standard_residue_slot(residue)];
}

bool pair_less(const BondRecord& x, const BondRecord& y) noexcept {
    return x.atom_a != y.atom_a ? x.atom_a < y.atom_a : x.atom_b < y.atom_b;
}

// The template bonds of every standard residue whose two atoms are placed,
// carry the element their names give and may bond (not two different
// alternate locations), whatever their distance: each pair of atoms of one residue and one
// component whose names a template bond of that component joins, with the
// order the standard vocabulary gives. The records equal those the distance
// search gives the same pairs (no kind, provenance inferred), so that a
// template bond within reach is the distance bond itself. Each residue's
// records are sorted stably by pair, so that the whole list is sorted when
// the residues' atoms ascend.
void add_template_bonds(const core::StructureData& data, std::span<const AtomFacts> facts,
                        std::span<const core::Vec3f> positions, std::vector<BondRecord>& out) {
    const core::ResidueTable& residues = data.topology.residues;
    struct Named {
        std::uint32_t atom;
        core::SymbolId component;
        std::uint64_t name;
    };
    // Per name symbol: its current form packed, and the atomic number that
    // form stands for; per component symbol, its standard residue. Both are
    // worked out once per symbol, in tables indexed by symbol (a structure
    // holds a few hundred).
    struct NameFacts {
        std::uint64_t name;
        std::uint8_t atomic_number;
    };
    const std::size_t symbol_count = std::size_t{core::CANONICAL_SYMBOL_COUNT} + data.symbols.local_count();
    std::vector<std::optional<NameFacts>> name_facts(symbol_count);
    const auto name_of = [&](core::SymbolId symbol) -> std::optional<NameFacts> {
        const std::optional<std::string_view> name = data.symbols.resolve(symbol);
        if (!name) return std::nullopt;
        std::string storage;
        const std::string_view current = current_atom_name(*name, storage);
        return NameFacts{packed_name(current), template_atomic_number(current)};
    };
    const auto facts_of = [&](core::SymbolId symbol) -> std::optional<NameFacts> {
        if (symbol >= symbol_count) return name_of(symbol);
        std::optional<NameFacts>& known = name_facts[symbol];
        if (!known) known = name_of(symbol);
        return known;
    };
    constexpr const StandardResidue* kUnseen = nullptr;
    std::vector<std::pair<bool, const StandardResidue*>> standard(symbol_count, {false, kUnseen});
    const auto standard_of = [&](core::SymbolId component) -> const StandardResidue* {
        const auto find = [&] {
            const std::optional<std::string_view> text = data.symbols.resolve(component);
            return text ? find_standard_residue(*text) : nullptr;
        };
        if (component >= symbol_count) return find();
        auto& [seen, residue] = standard[component];
        if (!seen) {
            seen = true;
            residue = find();
        }
        return residue;
    };
    // The elements in one pass; an atom the pass gives none (0) is looked up
    // on its own, as it may lie in no chunk. Atoms are met in order: the
    // chunk of the last one is looked at first.
    const std::vector<std::uint8_t> numbers = atom_element_numbers(data);
    const core::AtomChunk* chunk = nullptr;
    const auto element_of = [&](std::uint32_t atom) -> std::optional<std::uint8_t> {
        if (atom < numbers.size() && numbers[atom] != 0) return numbers[atom];
        if (chunk == nullptr || !chunk->contains(atom)) chunk = core::find_chunk(data.chunks.span(), atom);
        const std::optional<core::Element> element =
            chunk != nullptr ? chunk->element(atom - chunk->first_atom()) : std::nullopt;
        if (!element) return std::nullopt;
        return element->atomic_number();
    };
    std::vector<Named> named;
    std::vector<core::SymbolId> components;
    std::vector<std::uint32_t> head, tail, next;
    for (std::uint32_t r = 0; r < residues.size(); ++r) {
        const std::optional<core::ChildRange> range = residues.atoms(core::ResidueIndex(r));
        if (!range || range->empty() || range->first >= facts.size()) continue;
        const std::uint32_t end = static_cast<std::uint32_t>(std::min<std::size_t>(range->end, facts.size()));
        named.clear();
        components.clear();
        for (std::uint32_t a = range->first; a < end; ++a) {
            const AtomFacts& fact = facts[a];
            if (a >= positions.size() || !fact.has(AtomFacts::kHasPosition) || fact.has(AtomFacts::kHydrogen) ||
                !finite(positions[a])) {
                continue;
            }
            const std::optional<NameFacts> name = facts_of(fact.name);
            if (!name || name->name == 0) continue;
            const std::optional<std::uint8_t> element = element_of(a);
            if (!element || *element != name->atomic_number) continue;
            named.push_back({a, fact.component, name->name});
            if (std::ranges::find(components, fact.component) == components.end()) components.push_back(fact.component);
        }
        const std::size_t first_record = out.size();
        for (const core::SymbolId component : components) {
            const StandardResidue* residue = standard_of(component);
            if (residue == nullptr) continue;
            const PackedTemplate& t = packed_template(residue);
            // The named atoms of the component by slot, each slot's in their
            // order: a list threaded through `next`.
            head.assign(t.names.size(), kNoAtom);
            tail.assign(t.names.size(), kNoAtom);
            next.assign(named.size(), kNoAtom);
            for (std::uint32_t i = 0; i < named.size(); ++i) {
                if (named[i].component != component) continue;
                const std::uint16_t slot = t.slot(named[i].name);
                if (slot == PackedTemplate::kNoSlot) continue;
                (head[slot] == kNoAtom ? head[slot] : next[tail[slot]]) = i;
                tail[slot] = i;
            }
            for (const PackedTemplate::Bond& bond : t.bonds) {
                for (std::uint32_t i = head[bond.first]; i != kNoAtom; i = next[i]) {
                    for (std::uint32_t j = head[bond.second]; j != kNoAtom; j = next[j]) {
                        const Named& x = named[i];
                        const Named& y = named[j];
                        // Never two different alternate locations (neither is a hydrogen).
                        const std::uint32_t alt_x = facts[x.atom].alt, alt_y = facts[y.atom].alt;
                        if (alt_x != 0 && alt_y != 0 && alt_x != alt_y) continue;
                        out.push_back(inferred(x.atom, y.atom, static_cast<core::BondOrder>(bond.order)));
                    }
                }
            }
        }
        BondRecord* const records = out.data() + first_record;
        const std::size_t count = out.size() - first_record;
        if (count <= 64) {
            core::sort_short_run(records, records + count, count, pair_less);  // by insertion: stable
        } else {
            std::stable_sort(records, records + count, pair_less);
        }
    }
}

using bonds::FoundBond;

// A run of bonds of one first atom by second atom: a few, mostly, inserted
// with the comparison inline; two swapped in place.
void sort_run(FoundBond* first, FoundBond* last) {
    const auto less = [](const FoundBond& x, const FoundBond& y) {
        return x.first != y.first ? x.first < y.first : x.second < y.second;
    };
    if (last - first == 2) {  // the most common run: one exchange at most
        if (less(first[1], first[0])) std::swap(first[0], first[1]);
        return;
    }
    core::sort_short_run(first, last, 16, less);
}

// Distance bonds sorted by (first, second) atom on the calling thread, into
// a new buffer: a counting pass over the first atoms, then each atom's bonds
// by second atom.
std::unique_ptr<FoundBond[]> sort_by_pair_here(std::span<const FoundBond> bonds, std::uint32_t atoms) {
    std::vector<std::uint32_t> end(std::size_t{atoms} + 1, 0);
    for (const FoundBond& bond : bonds) ++end[bond.first];
    bonds::inclusive_sums(end.data(), end.size());
    // Placed from the last, each bond steps its atom's end back by one, so that
    // end[a] ends up where atom a's bonds begin. Every place is written.
    auto sorted = std::make_unique_for_overwrite<FoundBond[]>(bonds.size());
    for (std::size_t k = bonds.size(); k-- > 0;) sorted[--end[bonds[k].first]] = bonds[k];
    // The runs of more than one bond are found among the placed bonds, which
    // are fewer than the atoms mostly: a bond whose successor has its first atom
    // begins a run that ends where that atom's bonds end.
    const std::size_t m = bonds.size();
    for (std::size_t k = 0; k + 1 < m;) {
        const std::uint32_t a = sorted[k].first;
        if (sorted[k + 1].first != a) {
            ++k;
            continue;
        }
        const std::uint32_t run_end = end[a + 1];
        sort_run(sorted.get() + k, sorted.get() + run_end);
        k = run_end;
    }
    return sorted;
}

// The bonds sorted by pair: on the calling thread into `buffer` as above,
// or, for many bonds, on the pool in `bonds` itself. There the first atoms
// are cut into ranges; blocks of bonds count and then scatter their bonds
// into the ranges, and each range is sorted on its own as above. Equal pairs
// are equal records, so no order among them needs keeping.
std::expected<std::span<const FoundBond>, core::Diagnostic> sort_by_pair(std::vector<FoundBond>& bonds,
                                                                         std::uint32_t atoms,
                                                                         const core::ExecutionContext& context,
                                                                         std::unique_ptr<FoundBond[]>& buffer) {
    constexpr std::size_t kBlock = std::size_t{1} << 16;
    const std::size_t m = bonds.size();
    if (m < 2) return std::span<const FoundBond>(bonds);
    if (m <= kBlock || context.workers() < 2) {
        buffer = sort_by_pair_here(bonds, atoms);
        return std::span<const FoundBond>(buffer.get(), m);
    }
    const std::size_t ranges = std::clamp<std::size_t>(4 * context.workers(), 1, 256);
    const auto first_atom_of = [&](std::size_t r) {
        return static_cast<std::uint32_t>((std::uint64_t{atoms} * r + ranges - 1) / ranges);
    };
    const auto range_of = [&](const FoundBond& bond) {  // the r with first_atom_of(r) <= a < first_atom_of(r + 1)
        return static_cast<std::size_t>(std::uint64_t{bond.first} * ranges / atoms);
    };
    const std::size_t blocks = (m + kBlock - 1) / kBlock;
    const auto block_bonds = [&](std::size_t b) {
        return std::span<const FoundBond>(bonds).subspan(b * kBlock, std::min(kBlock, m - b * kBlock));
    };
    const std::size_t workers = context.workers();

    auto offsets = context.pool()->map_window(blocks, workers, [&](std::size_t b) {
        std::vector<std::size_t> count(ranges, 0);
        for (const FoundBond& bond : block_bonds(b)) ++count[range_of(bond)];
        return count;
    });
    if (!offsets) return std::unexpected(bonds::worker_panicked());
    // Each range starts after the ranges before it; within a range, block b
    // writes after the blocks before it.
    std::vector<std::size_t> range_start(ranges + 1, 0);
    for (std::size_t r = 0, at = 0; r < ranges; ++r) {
        range_start[r] = at;
        for (std::vector<std::size_t>& count : *offsets) at += std::exchange(count[r], at);
        range_start[r + 1] = at;
    }
    std::vector<FoundBond> scattered(m);
    const auto spread = context.pool()->map_window(blocks, workers, [&](std::size_t b) {
        std::vector<std::size_t>& next = (*offsets)[b];
        for (const FoundBond& bond : block_bonds(b)) scattered[next[range_of(bond)]++] = bond;
        return true;
    });
    if (!spread) return std::unexpected(bonds::worker_panicked());
    const auto sorted = context.pool()->map_window(ranges, workers, [&](std::size_t r) {
        const std::uint32_t low = first_atom_of(r), high = first_atom_of(r + 1);
        const std::span<const FoundBond> in =
            std::span<const FoundBond>(scattered).subspan(range_start[r], range_start[r + 1] - range_start[r]);
        FoundBond* const out = bonds.data() + range_start[r];
        std::vector<std::uint32_t> start(std::size_t{high - low} + 1, 0);
        for (const FoundBond& bond : in) ++start[bond.first - low + 1];
        for (std::size_t a = 0; a + 1 < start.size(); ++a) start[a + 1] += start[a];
        std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
        for (const FoundBond& bond : in) out[next[bond.first - low]++] = bond;
        for (std::size_t a = 0; a + 1 < start.size(); ++a) {
            if (start[a + 1] - start[a] > 1) sort_run(out + start[a], out + start[a + 1]);
        }
        return true;
    });
    if (!sorted) return std::unexpected(bonds::worker_panicked());
    return std::span<const FoundBond>(bonds);
}

// The records of `first`, then those of `second`, sorted stably by pair: each
// list sorted stably on its own (mostly it already is), then merged, the
// first list's record first among equal pairs.
std::vector<BondRecord> stable_union(std::vector<BondRecord> first, std::vector<BondRecord> second) {
    for (std::vector<BondRecord>* list : {&first, &second}) {
        if (!std::is_sorted(list->begin(), list->end(), pair_less))
            std::stable_sort(list->begin(), list->end(), pair_less);
    }
    if (second.empty()) return first;
    if (first.empty()) return second;
    std::vector<BondRecord> merged(first.size() + second.size());
    std::merge(first.begin(), first.end(), second.begin(), second.end(), merged.begin(), pair_less);
    return merged;
}

// The finished table: the existing bonds, then the polymer links, sorted
// stably and merged with the sorted distance bonds, each pair once, the first
// record of a pair winning, written straight into the table's columns.
std::expected<core::BondTable, core::Diagnostic> merge_records(std::vector<BondRecord> existing,
                                                               std::vector<BondRecord> links,
                                                               std::vector<FoundBond> found, std::uint32_t atoms,
                                                               const core::ExecutionContext& context) {
    const std::vector<BondRecord> kept = stable_union(std::move(existing), std::move(links));
    std::unique_ptr<FoundBond[]> buffer;
    const std::expected<std::span<const FoundBond>, core::Diagnostic> sorted =
        sort_by_pair(found, atoms, context, buffer);
    if (!sorted) return std::unexpected(sorted.error());
    const std::size_t most = kept.size() + sorted->size();
    std::vector<core::AtomIndex> atom_a(most), atom_b(most);
    std::vector<core::BondOrder> order(most);
    std::vector<core::BondProvenance> provenance(most);
    std::vector<core::OptionalSymbol> kind(most, core::OptionalSymbol::none());
    std::size_t rows = 0, i = 0;
    // The last pair written, so that a pair met again is passed over.
    std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
    const auto key = [](std::uint32_t a, std::uint32_t b) { return std::uint64_t{a} << 32 | b; };
    const auto take_kept = [&](const BondRecord& bond) {
        const std::uint64_t pair = key(bond.atom_a.value(), bond.atom_b.value());
        if (pair == last) return;
        last = pair;
        atom_a[rows] = bond.atom_a;
        atom_b[rows] = bond.atom_b;
        order[rows] = bond.order;
        provenance[rows] = bond.provenance;
        kind[rows++] = bond.kind;
    };
    // The pair of the next kept record; once all are taken, one above every
    // found pair (whose first atom is below its second).
    constexpr std::uint64_t kNoPair = std::numeric_limits<std::uint64_t>::max();
    const auto kept_pair = [&](std::size_t at) {
        return at < kept.size() ? key(kept[at].atom_a.value(), kept[at].atom_b.value()) : kNoPair;
    };
    std::uint64_t next_kept = kept_pair(0);
    for (const FoundBond& bond : *sorted) {
        const std::uint64_t pair = key(bond.first, bond.second);
        while (next_kept <= pair && i < kept.size()) {
            take_kept(kept[i++]);
            next_kept = kept_pair(i);
        }
        if (pair == last) continue;
        last = pair;
        atom_a[rows] = core::AtomIndex(bond.first);
        atom_b[rows] = core::AtomIndex(bond.second);
        order[rows] = static_cast<core::BondOrder>(bond.order);
        provenance[rows++] = core::BondProvenance::InferredDistance;
    }
    while (i < kept.size()) take_kept(kept[i++]);
    for (auto* column : {&atom_a, &atom_b}) column->resize(rows);
    order.resize(rows);
    provenance.resize(rows);
    kind.resize(rows);
    std::optional<core::BondTable> table =
        core::BondTableBuilder::from_sorted_columns(atom_a, atom_b, order, provenance, kind, true);
    KORVALIN_ASSERT(table.has_value(), "merged bonds are sorted, each pair once");
    return std::move(*table);
}

std::optional<std::uint8_t> atomic_number(const core::StructureData& data, std::uint32_t atom) noexcept {
    const std::optional<core::Element> element = core::AtomRef(data, core::AtomIndex(atom)).element();
    return element ? std::optional(element->atomic_number()) : std::nullopt;
}

// The cell of a position, floor(coordinate / edge) on each axis in double
// precision (so that the few ten-thousandths of an edge left beyond the
// bonding limit are not lost to rounding), held within +-2^62.
struct WideKey {
    std::int64_t x, y, z;
};

constexpr double kCellLimit = 4611686018427387904.0;  // 2^62

// The floor of a quotient within +-2^62.
std::int64_t floor_quotient(double q) noexcept {
    const auto whole = static_cast<std::int64_t>(q);  // towards zero
    return whole - (static_cast<double>(whole) > q ? 1 : 0);
}

std::int64_t floor_cell(float coordinate, double reciprocal) noexcept {
    return floor_quotient(std::clamp(static_cast<double>(coordinate) * reciprocal, -kCellLimit, kCellLimit));
}

// The same for a coordinate whose quotient is known to lie within +-2^62,
// which the clamp would leave as it is.
std::int64_t floor_cell_unclamped(float coordinate, double reciprocal) noexcept {
    return floor_quotient(static_cast<double>(coordinate) * reciprocal);
}

// Keys of one axis made small enough for a cell key: shifted to start at 0,
// or, when they span 2^30 cells or more, renumbered in order with every gap
// of two or more cells shortened to two, which keeps the neighbours of every
// cell and parts no others.
std::vector<std::int32_t> compact_axis(std::span<const WideKey> keys, std::int64_t WideKey::* axis) {
    std::vector<std::int32_t> out(keys.size());
    if (keys.empty()) return out;
    std::int64_t lo = keys[0].*axis, hi = lo;
    for (const WideKey& key : keys) {
        lo = std::min(lo, key.*axis);
        hi = std::max(hi, key.*axis);
    }
    if (static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) < (std::uint64_t{1} << 30)) {
        for (std::size_t i = 0; i < keys.size(); ++i) out[i] = static_cast<std::int32_t>(keys[i].*axis - lo);
        return out;
    }
    std::vector<std::int64_t> values(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) values[i] = keys[i].*axis;
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    std::vector<std::int32_t> renumbered(values.size(), 0);
    for (std::size_t k = 1; k < values.size(); ++k) {
        const bool adjacent = static_cast<std::uint64_t>(values[k]) - static_cast<std::uint64_t>(values[k - 1]) == 1;
        renumbered[k] = renumbered[k - 1] + (adjacent ? 1 : 2);
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto it = std::lower_bound(values.begin(), values.end(), keys[i].*axis);
        out[i] = renumbered[static_cast<std::size_t>(it - values.begin())];
    }
    return out;
}

// The search entries in a box of cells when they are packed closely enough,
// else in columns.
struct Grid {
    std::optional<bonds::DenseBox> box;
    bonds::ColumnGrid columns;
    std::optional<bonds::AtomGroups> groups;  // set when the entries are groups
};

// A column holding more entries than this within one edge of z is crowded:
// real structures hold a few atoms in a cell two ångström wide, so many more
// mean atoms that coincide (placeholders at one point, a line repeated).
constexpr std::size_t kCrowdedCell = 64;

// The entries gathered into groups of coinciding atoms (see AtomGroups): one
// entry per group, numbered in the order of the groups' keys, with the key
// and payload of its members.
void gather_groups(std::span<const AtomFacts> facts, core::Buffer<bonds::BoxKey>& keys, core::Buffer<GridAtom>& atoms,
                   bonds::AtomGroups& groups) {
    const std::size_t n = atoms.size();
    // What makes atoms coincide, and their index to order the members.
    const auto group_of = [&](std::size_t k) {
        const GridAtom& a = atoms[k];
        const AtomFacts& f = facts[a.index];
        return std::tuple(std::bit_cast<std::uint32_t>(a.x), std::bit_cast<std::uint32_t>(a.y),
                          std::bit_cast<std::uint32_t>(a.z), std::bit_cast<std::uint32_t>(a.reach),
                          f.has(AtomFacts::kHydrogen), f.alt);
    };
    std::vector<std::uint32_t> order(n);
    for (std::size_t k = 0; k < n; ++k) order[k] = static_cast<std::uint32_t>(k);
    std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
        return std::pair(group_of(x), atoms[x].index) < std::pair(group_of(y), atoms[y].index);
    });
    core::Buffer<bonds::BoxKey> group_keys;
    core::Buffer<GridAtom> group_atoms;
    groups.members.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        if (k == 0 || group_of(order[k - 1]) != group_of(order[k])) {
            groups.start.push_back(static_cast<std::uint32_t>(k));
            GridAtom entry = atoms[order[k]];
            entry.index = static_cast<std::uint32_t>(group_atoms.size());
            group_atoms.push_back(entry);
            group_keys.push_back(keys[order[k]]);
        }
        groups.members.push_back(atoms[order[k]].index);
    }
    groups.start.push_back(static_cast<std::uint32_t>(n));
    keys = std::move(group_keys);
    atoms = std::move(group_atoms);
}

// The grid of the atoms with a reach and a finite position whose key on a
// grid of `edge` (twice the largest reach over 1.95) is representable,
// entered in ascending atom order into columns of `reach.edge`. Each block
// of atoms counts its entries, then writes them at its offset.
std::expected<Grid, core::Diagnostic> grid_of(std::span<const AtomFacts> facts, std::span<const core::Vec3f> positions,
                                              float edge, const bonds::GridReach& reach, const AtomBlocks& blocks,
                                              const core::ExecutionContext& context) {
    // Coordinates this small have keys on that grid; others are tried.
    const float small = edge * 1073741824.0f;  // 2^30 edges
    // Whether every coordinate of atoms [first, first + count) is that small
    // (none NaN): then each of them enters exactly when it has a reach. The
    // coordinates are read as one run of floats, four at a time.
    const auto all_small = [&](std::size_t first, std::size_t count) {
        const float* values = reinterpret_cast<const float*>(positions.data()) + 3 * first;
        const std::size_t n = 3 * count;
        std::size_t k = 0;
#if defined(__SSE2__)
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFF'FFFF));
        const __m128 bound = _mm_set1_ps(small);
        __m128 large = _mm_setzero_ps();  // lanes not below the bound, NaN included
        for (; k + 4 <= n; k += 4) {
            large = _mm_or_ps(large, _mm_cmpnlt_ps(_mm_and_ps(_mm_loadu_ps(values + k), magnitude), bound));
        }
        if (_mm_movemask_ps(large) != 0) return false;
#endif
        for (; k < n; ++k) {
            if (!(std::fabs(values[k]) < small)) return false;
        }
        return true;
    };
    const auto enters = [&](std::size_t i, bool small_block) {
        if (!facts[i].has(AtomFacts::kHasReach)) return false;
        if (small_block) return true;
        const core::Vec3f& p = positions[i];
        if (std::fabs(p[0]) < small && std::fabs(p[1]) < small && std::fabs(p[2]) < small) return true;
        return cell_key_divided(p[0], p[1], p[2], edge).has_value();
    };
    // Each block's first entry, and the end of the last; held in place for
    // one block (the common case), which needs no allocation.
    std::array<std::size_t, 2> one_block{};
    std::vector<std::size_t> per_block;
    if (blocks.count() > 1) per_block.assign(blocks.count() + 1, 0);
    const std::span<std::size_t> offsets = blocks.count() > 1
                                               ? std::span<std::size_t>(per_block)
                                               : std::span<std::size_t>(one_block).first(blocks.count() + 1);
    if (blocks.count() > 1) {
        const auto counted = context.pool()->map_window(blocks.count(), context.workers(), [&](std::size_t b) {
            const auto [first, count] = blocks.block(b);
            const bool small_block = all_small(first, count);
            std::size_t entries = 0;
            for (std::size_t i = first; i < first + count; ++i) entries += enters(i, small_block) ? 1 : 0;
            return entries;
        });
        if (!counted) return std::unexpected(bonds::worker_panicked());
        for (std::size_t b = 0; b < blocks.count(); ++b) offsets[b + 1] = offsets[b] + (*counted)[b];
    } else if (blocks.count() == 1) {
        offsets[1] = blocks.atoms;  // an upper bound: the one block writes from 0
    }
    // Sized unset: each block writes its entries once.
    core::Buffer<GridAtom> atoms(offsets.back());
    // Each block's entries and the lowest and highest of their coordinates,
    // taken as they are written.
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    struct Written {
        std::size_t end = 0;
        float low[3] = {kInfinity, kInfinity, kInfinity}, high[3] = {-kInfinity, -kInfinity, -kInfinity};
    };
    const auto written = context.pool()->map_window(blocks.count(), context.workers(), [&](std::size_t b) {
        const auto [first, count] = blocks.block(b);
        // Held in locals, which the writes of the entries cannot touch.
        float low_x = kInfinity, low_y = kInfinity, low_z = kInfinity;
        float high_x = -kInfinity, high_y = -kInfinity, high_z = -kInfinity;
        std::size_t at = offsets[b];
        const auto write = [&](std::size_t i) {
            const core::Vec3f p = positions[i];
            atoms[at++] = GridAtom{static_cast<std::uint32_t>(i), p[0], p[1], p[2], facts[i].reach};
            low_x = std::min(low_x, p[0]), high_x = std::max(high_x, p[0]);
            low_y = std::min(low_y, p[1]), high_y = std::max(high_y, p[1]);
            low_z = std::min(low_z, p[2]), high_z = std::max(high_z, p[2]);
        };
        if (all_small(first, count)) {
            // Every atom with a reach enters, and every coordinate is finite.
#if defined(__SSE2__)
            // The position and reach of an entry in one register, written whole
            // after its index; the bounds taken four lanes at a time (the lowest
            // and highest reach in the last lane, unused), as the scalar minimum
            // and maximum take them.
            static_assert(offsetof(GridAtom, y) == offsetof(GridAtom, x) + 4 &&
                          offsetof(GridAtom, z) == offsetof(GridAtom, x) + 8 &&
                          offsetof(GridAtom, reach) == offsetof(GridAtom, x) + 12);
            __m128 low = _mm_set1_ps(kInfinity), high = _mm_set1_ps(-kInfinity);
            // Read and written through local pointers, which the entries written
            // cannot move.
            const AtomFacts* const fact = facts.data();
            const core::Vec3f* const position = positions.data();
            GridAtom* const entries = atoms.data();
            for (std::size_t i = first; i < first + count; ++i) {
                const AtomFacts& f = fact[i];
                if (!f.has(AtomFacts::kHasReach)) continue;
                const float* const p = position[i].data();
                const __m128 xy = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p)));
                const __m128 lanes = _mm_movelh_ps(xy, _mm_unpacklo_ps(_mm_load_ss(p + 2), _mm_set_ss(f.reach)));
                GridAtom& entry = entries[at++];
                entry.index = static_cast<std::uint32_t>(i);
                float written[4];
                _mm_storeu_ps(written, lanes);
                std::memcpy(reinterpret_cast<char*>(&entry) + offsetof(GridAtom, x), written, sizeof(written));
                low = _mm_min_ps(lanes, low);
                high = _mm_max_ps(lanes, high);
            }
            float lows[4], highs[4];
            _mm_storeu_ps(lows, low);
            _mm_storeu_ps(highs, high);
            return Written{at, {lows[0], lows[1], lows[2]}, {highs[0], highs[1], highs[2]}};
#else
      for (std::size_t i = first; i < first + count; ++i) {
        if (facts[i].has(AtomFacts::kHasReach)) write(i);
      }
#endif
        } else {
            for (std::size_t i = first; i < first + count; ++i) {
                if (enters(i, false)) write(i);
            }
        }
        return Written{at, {low_x, low_y, low_z}, {high_x, high_y, high_z}};
    });
    if (!written) return std::unexpected(bonds::worker_panicked());
    if (blocks.count() == 1) atoms.resize((*written)[0].end);
    const std::size_t n = atoms.size();
    // Fewer than two entries make no pair: an empty grid of columns, searched
    // as any other, finds none.
    if (n < 2) return Grid{};
    const double reciprocal = 1.0 / reach.edge;
    core::Buffer<bonds::BoxKey> keys(n);  // sized unset: every key is written below
    // A key only grows with its coordinate, so the lowest and highest keys of
    // an axis are those of its lowest and highest coordinate (the entries'
    // coordinates are finite). When every axis spans fewer than 2^30 cells the
    // keys are written shifted to start at 0 straight away; otherwise they are
    // compacted axis by axis.
    float low[3] = {kInfinity, kInfinity, kInfinity}, high[3] = {-kInfinity, -kInfinity, -kInfinity};
    for (const Written& block : *written) {
        for (int axis = 0; axis < 3; ++axis) {
            low[axis] = std::min(low[axis], block.low[axis]);
            high[axis] = std::max(high[axis], block.high[axis]);
        }
    }
    std::int64_t lo[3];
    bool narrow_span = true;
    for (int axis = 0; axis < 3; ++axis) {
        lo[axis] = floor_cell(low[axis], reciprocal);
        const std::int64_t hi = floor_cell(high[axis], reciprocal);
        narrow_span &= static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo[axis]) < (std::uint64_t{1} << 30);
    }
    if (narrow_span) {
        const auto write_keys = [&](auto floor_of) {
            for (std::size_t k = 0; k < n; ++k) {
                const GridAtom& a = atoms[k];
                keys[k] = {static_cast<std::uint32_t>(floor_of(a.x, reciprocal) - lo[0]),
                           static_cast<std::uint32_t>(floor_of(a.y, reciprocal) - lo[1]),
                           static_cast<std::uint32_t>(floor_of(a.z, reciprocal) - lo[2])};
            }
        };
        // A quotient only grows with its coordinate: when those of the lowest and
        // highest coordinates lie within the clamp's bounds, all do.
        bool within = true;
        for (int axis = 0; axis < 3; ++axis) {
            within &= static_cast<double>(low[axis]) * reciprocal >= -kCellLimit &&
                      static_cast<double>(high[axis]) * reciprocal <= kCellLimit;
        }
        bool written_keys = false;
#if defined(__SSE2__)
        // Quotients of x and y within the 32-bit range are floored two at a time,
        // the same steps in two lanes: truncated, and one less where the
        // truncated value lies above the quotient.
        bool narrow_xy = within;
        for (int axis = 0; axis < 2; ++axis) {
            narrow_xy &= static_cast<double>(low[axis]) * reciprocal > -2147483648.0 &&
                         static_cast<double>(high[axis]) * reciprocal < 2147483647.0;
        }
        const bool narrow_z = narrow_xy && static_cast<double>(low[2]) * reciprocal > -2147483648.0 &&
                              static_cast<double>(high[2]) * reciprocal < 2147483647.0;
        if (narrow_xy) {
            const __m128d r = _mm_set1_pd(reciprocal);
            const __m128i lo_xy =
                _mm_set_epi32(0, 0, static_cast<std::int32_t>(lo[1]), static_cast<std::int32_t>(lo[0]));
            std::size_t k = 0;
            if (narrow_z) {
                // Two entries at a time: the floors of their x and y, and of their
                // two z, the same steps in two lanes; their six keys written as one
                // run of 16 and one of 8 bytes.
                static_assert(sizeof(bonds::BoxKey) == 12 && offsetof(bonds::BoxKey, y) == 4 &&
                              offsetof(bonds::BoxKey, z) == 8);
                const __m128i lo_z =
                    _mm_set_epi32(0, 0, static_cast<std::int32_t>(lo[2]), static_cast<std::int32_t>(lo[2]));
                const auto floors = [](__m128d q) {
                    const __m128i whole = _mm_cvttpd_epi32(q);
                    const __m128d above = _mm_cmpgt_pd(_mm_cvtepi32_pd(whole), q);
                    return _mm_add_epi32(whole, _mm_shuffle_epi32(_mm_castpd_si128(above), _MM_SHUFFLE(3, 3, 2, 0)));
                };
                char* const out = reinterpret_cast<char*>(keys.data());
                for (; k + 2 <= n; k += 2) {
                    const GridAtom& a = atoms[k];
                    const GridAtom& b = atoms[k + 1];
                    const __m128i xy_a = _mm_sub_epi32(
                        floors(_mm_mul_pd(_mm_set_pd(static_cast<double>(a.y), static_cast<double>(a.x)), r)), lo_xy);
                    const __m128i xy_b = _mm_sub_epi32(
                        floors(_mm_mul_pd(_mm_set_pd(static_cast<double>(b.y), static_cast<double>(b.x)), r)), lo_xy);
                    const __m128i zs = _mm_sub_epi32(
                        floors(_mm_mul_pd(_mm_set_pd(static_cast<double>(b.z), static_cast<double>(a.z)), r)), lo_z);
                    const __m128i mixed = _mm_unpacklo_epi32(zs, xy_b);  // z_a, x_b, z_b, y_b
                    std::uint32_t first[4], second[4];
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(first), _mm_unpacklo_epi64(xy_a, mixed));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(second),
                                     _mm_shuffle_epi32(mixed, _MM_SHUFFLE(3, 2, 2, 3)));
                    std::memcpy(out + k * sizeof(bonds::BoxKey), first, 16);
                    std::memcpy(out + k * sizeof(bonds::BoxKey) + 16, second, 8);
                }
            }
            for (; k < n; ++k) {
                const GridAtom& a = atoms[k];
                const __m128d q = _mm_mul_pd(_mm_set_pd(static_cast<double>(a.y), static_cast<double>(a.x)), r);
                const __m128i whole = _mm_cvttpd_epi32(q);
                const __m128d above = _mm_cmpgt_pd(_mm_cvtepi32_pd(whole), q);
                // The low halves of the two 64-bit masks, as the first two 32-bit lanes.
                const __m128i minus = _mm_shuffle_epi32(_mm_castpd_si128(above), _MM_SHUFFLE(3, 3, 2, 0));
                const __m128i key = _mm_sub_epi32(_mm_add_epi32(whole, minus), lo_xy);
                keys[k] = {static_cast<std::uint32_t>(_mm_cvtsi128_si32(key)),
                           static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(key, 4))),
                           static_cast<std::uint32_t>(floor_cell_unclamped(a.z, reciprocal) - lo[2])};
            }
            written_keys = true;
        }
#endif
        if (written_keys) {
            // Written two axes at a time above.
        } else if (within) {
            write_keys([](float coordinate, double r) { return floor_cell_unclamped(coordinate, r); });
        } else {
            write_keys([](float coordinate, double r) { return floor_cell(coordinate, r); });
        }
    } else {
        std::vector<WideKey> wide_keys(n);
        for (std::size_t k = 0; k < n; ++k) {
            const GridAtom& a = atoms[k];
            wide_keys[k] = {floor_cell(a.x, reciprocal), floor_cell(a.y, reciprocal), floor_cell(a.z, reciprocal)};
        }
        const std::vector<std::int32_t> xs = compact_axis(wide_keys, &WideKey::x);
        const std::vector<std::int32_t> ys = compact_axis(wide_keys, &WideKey::y);
        const std::vector<std::int32_t> zs = compact_axis(wide_keys, &WideKey::z);
        for (std::size_t k = 0; k < n; ++k) {
            keys[k] = {static_cast<std::uint32_t>(xs[k]), static_cast<std::uint32_t>(ys[k]),
                       static_cast<std::uint32_t>(zs[k])};
        }
    }
    Grid grid;
    const auto lay_out = [&] {
        grid.box = bonds::DenseBox::build(keys, atoms);
        if (grid.box) return grid.box->largest_cell() > kCrowdedCell;
        std::vector<bonds::ColumnKey> columns(keys.size());
        for (std::size_t k = 0; k < keys.size(); ++k) {
            columns[k] = {static_cast<std::int32_t>(keys[k].x), static_cast<std::int32_t>(keys[k].y)};
        }
        grid.columns = bonds::ColumnGrid::build(columns, atoms);
        return grid.columns.crowded(static_cast<float>(reach.edge), kCrowdedCell);
    };
    if (lay_out()) {
        grid.groups.emplace();
        gather_groups(facts, keys, atoms, *grid.groups);
        lay_out();
    }
    return grid;
}

}  // namespace

bool pair_compatible(const core::StructureData& a, std::uint32_t atom_a, const core::StructureData& b,
                     std::uint32_t atom_b) noexcept {
    if (atomic_number(a, atom_a) == 1 && atomic_number(b, atom_b) == 1) return false;
    const auto alt_of = [](const core::StructureData& data, std::uint32_t atom) -> std::uint32_t {
        const auto alt = core::AtomRef(data, core::AtomIndex(atom)).alt_id();
        return alt && *alt ? (*alt)->raw() : 0;
    };
    const std::uint32_t x = alt_of(a, atom_a), y = alt_of(b, atom_b);
    return !(x != 0 && y != 0 && x != y);
}

bool covalent_pair(const core::StructureData& a, std::uint32_t atom_a, const core::StructureData& b,
                   std::uint32_t atom_b, const BondReach& reach, float distance_squared) noexcept {
    const std::optional<std::uint8_t> za = atomic_number(a, atom_a), zb = atomic_number(b, atom_b);
    if (!za || !zb) return false;
    const std::optional<BondReach::Entry> ea = reach.entry(*za), eb = reach.entry(*zb);
    if (!ea || !eb || ea->metal || eb->metal) return false;
    const float limit = (ea->reach + eb->reach) / bonds::kReachDivisor;
    if (!(distance_squared >= bonds::kMinimumSquared && distance_squared <= limit * limit)) return false;
    return pair_compatible(a, atom_a, b, atom_b);
}

namespace {

// The one position per atom that perception reads: the current block's,
// when the store is not ragged and the block holds one per atom.
std::optional<std::span<const core::Vec3f>> dense_positions(const core::StructureData& data) noexcept {
    if (data.coordinates.is_ragged()) return std::nullopt;
    const core::CoordinateBlock* block = data.coordinates.current_block();
    const std::span<const core::Vec3f> positions =
        block != nullptr ? block->positions() : std::span<const core::Vec3f>{};
    if (positions.size() != data.atom_count()) return std::nullopt;
    return positions;
}

// The table from the atom facts.
std::expected<core::BondTable, core::Diagnostic> bond_table_of(const core::StructureData& data,
                                                               const bonds::AtomFactSheet& sheet,
                                                               const core::ExecutionContext& context) {
    const std::uint32_t n = data.atom_count();
    const std::optional<std::span<const core::Vec3f>> dense = dense_positions(data);
    if (!dense) return std::unexpected(not_dense());
    const std::span<const core::Vec3f> positions = *dense;

    // Existing bonds first, so that a pair the input holds keeps its record.
    std::vector<BondRecord> existing = data.bonds.rows();
    for (BondRecord& bond : existing) {
        if (bond.atom_b < bond.atom_a) std::swap(bond.atom_a, bond.atom_b);
    }

    const AtomBlocks blocks{n};
    const std::span<const AtomFacts> facts = sheet.facts;

    // The polymer links, then the template bonds, sorted stably by pair (the
    // template bonds mostly come sorted, and the links do).
    std::vector<BondRecord> polymer_links;
    add_polymer_links(data, facts, positions, polymer_links);
    std::vector<BondRecord> template_bonds;
    add_template_bonds(data, facts, positions, template_bonds);
    std::vector<BondRecord> links = stable_union(std::move(polymer_links), std::move(template_bonds));

    // Twice the largest reach, over 1.95: the limit of the widest pair. An atom
    // whose position has no key on a grid of that edge takes part in no
    // distance bond; the search itself runs on finer columns, cut for the
    // common reaches (see GridReach).
    const float edge = 2.0f * sheet.largest_reach / bonds::kReachDivisor;
    std::vector<FoundBond> found;
    if (edge > 0.0f && std::isfinite(edge)) {
        bonds::GridReach reach_of_grid;
        reach_of_grid.largest_reach = sheet.largest_reach;
        reach_of_grid.narrow_reach = sheet.narrow_reach > 0.0f ? sheet.narrow_reach : sheet.largest_reach;
        const float narrow_limit = (reach_of_grid.narrow_reach + reach_of_grid.narrow_reach) / bonds::kReachDivisor;
        reach_of_grid.edge = static_cast<double>(narrow_limit) * (1.0 + 1.0 / 4096.0);
        std::expected<Grid, core::Diagnostic> grid = grid_of(facts, positions, edge, reach_of_grid, blocks, context);
        if (!grid) return std::unexpected(std::move(grid.error()));
        if (grid->groups) reach_of_grid.groups = &*grid->groups;
        auto searched = grid->box ? bonds::add_grid_bonds(data, facts, *grid->box, reach_of_grid, context, found)
                                  : bonds::add_grid_bonds(data, facts, grid->columns, reach_of_grid, context, found);
        if (!searched) {
            return std::unexpected(std::move(searched.error()));
        }
    }

    return merge_records(std::move(existing), std::move(links), std::move(found), n, context);
}

}  // namespace

bool perception_takes_positions(const core::StructureData& data) noexcept { return dense_positions(data).has_value(); }

namespace {

// Perception run at a pending table's first access.
class PendingPerception final : public core::PendingBonds {
public:
    PendingPerception(std::shared_ptr<const core::StructureData> snapshot, std::shared_ptr<const BondReach> reach)
        : snapshot_(std::move(snapshot)), reach_(std::move(reach)) {}

    std::optional<core::BondTable> make() override {
        const core::ExecutionContext serial = core::ExecutionContext::builder().workers(1).finish();
        std::expected<core::BondTable, core::Diagnostic> table = perceived_bond_table(*snapshot_, *reach_, serial);
        if (!table) return std::nullopt;
        return std::move(*table);
    }

private:
    std::shared_ptr<const core::StructureData> snapshot_;
    std::shared_ptr<const BondReach> reach_;
};

}  // namespace

core::BondTable deferred_bond_table(std::shared_ptr<const core::StructureData> snapshot,
                                    std::shared_ptr<const BondReach> reach) {
    core::BondTable fallback = snapshot->bonds;
    return core::BondTable::deferred(std::move(fallback),
                                     std::make_unique<PendingPerception>(std::move(snapshot), std::move(reach)));
}

std::expected<core::BondTable, core::Diagnostic> perceived_bond_table(const core::StructureData& data,
                                                                      const BondReach& reach,
                                                                      const core::ExecutionContext& context) {
    if (!dense_positions(data)) return std::unexpected(not_dense());
    std::expected<bonds::AtomFactSheet, core::Diagnostic> sheet = bonds::gather_atom_facts(data, &reach, context);
    if (!sheet) return std::unexpected(std::move(sheet.error()));
    return bond_table_of(data, *sheet, context);
}

std::expected<core::Structure, core::Diagnostic> perceive_bonds_in(const core::Structure& structure,
                                                                   const BondReach& reach,
                                                                   const core::ExecutionContext& context) {
    std::expected<core::BondTable, core::Diagnostic> table = perceived_bond_table(structure.data(), reach, context);
    if (!table) return std::unexpected(std::move(table.error()));
    core::StructureData copy = structure.data();
    copy.bonds = std::move(*table);
    return core::Structure(std::move(copy));
}

}  // namespace korvalin::chem
