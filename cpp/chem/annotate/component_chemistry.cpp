/*
 * Applies component definitions to a copy of a structure. cut_units slices each chain's residues
 * into units, map_units annotates them on the pool, and apply_component_chemistry merges the
 * outputs in unit order into one bond list, one chemistry record per atom row and a few tallies.
 * The merged bonds are then sorted into the copy's bond table. Only after that can the rules that
 * walk bonds run: modelled hydrogens first, amide nitrogens second, the columns last. Workers read
 * the input structure, while changes go to the copy on the calling thread, so a failure leaves the
 * input as it was.
 */
#include "chem/annotate/component_chemistry.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "chem/annotate/worker.hpp"
#include "chem/standard/standard_components.hpp"
#include "core/annotation/atom_annotations.hpp"
#include "core/parallel/shared_pool.hpp"
#include "core/structure/absent_atoms.hpp"
#include "core/structure/handles.hpp"
#include "core/structure/structure_data.hpp"
#include "core/structure/validate.hpp"

namespace korvalin::chem {

namespace {

using annotate::AtomChemistry;
using annotate::UnitOutput;
using UnitResult = std::expected<UnitOutput, core::Diagnostic>;

constexpr std::size_t kUnitResidues = 256;

// The residues of every chain, cut into units of at most 256.
struct Units {
    // The spans in `units` point into this vector, so it must not grow once they are cut, and a
    // copied Units would still refer to the vector of its source.
    std::vector<core::ResidueRef> residues;                        // chain by chain, row order
    std::vector<std::pair<std::size_t, std::size_t>> chains;       // per chain: its residues [first, end)
    std::vector<std::pair<std::size_t, std::size_t>> chain_units;  // per chain: its units [first, end)
    std::vector<std::span<const core::ResidueRef>> units;
};

// Works in two passes because the first one grows `residues` and may reallocate it; spans taken
// during that pass could be left dangling. ChainRange entries stay parallel to the chain table, so
// index c means the same chain in `chains`, `chain_units` and the topology.
Units cut_units(const core::StructureData& data) {
    Units out;
    const core::ChainTable& chains = data.topology.chains;
    for (std::size_t c = 0; c < chains.size(); ++c) {
        const std::size_t first = out.residues.size();
        const std::optional<core::ChildRange> range = chains.residues(core::ChainIndex(static_cast<std::uint32_t>(c)));
        if (range) {
            for (std::uint32_t r = range->first; r < range->end; ++r) {
                out.residues.emplace_back(data, core::ResidueIndex(r));
            }
        }
        // Pushed even when the chain has no residue range. The entry is then empty (first equals
        // end), which keeps later chains at their own index.
        out.chains.emplace_back(first, out.residues.size());
    }
    for (const auto& [first, end] : out.chains) {
        const std::size_t first_unit = out.units.size();
        // Units do not cross a chain border. A chain of 600 residues gives units of 256, 256 and
        // 88, and an empty chain gives none.
        for (std::size_t r = first; r < end; r += kUnitResidues) {
            out.units.push_back(
                std::span<const core::ResidueRef>(out.residues).subspan(r, std::min(kUnitResidues, end - r)));
        }
        out.chain_units.emplace_back(first_unit, out.units.size());
    }
    return out;
}

// Works every unit on the context's share of the pool: contiguous shares of
// units, each share on one thread with a fresh worker, the results in unit
// order.
std::expected<std::vector<UnitResult>, core::Diagnostic> map_units(const Units& units,
                                                                   const annotate::Resolver& resolver,
                                                                   const core::ExecutionContext& context) {
    const std::size_t n = units.units.size();
    const std::size_t workers = std::max<std::size_t>(context.workers(), 1);
    // One worker takes everything as a single share. Otherwise there are up to four shares per
    // worker, so that a slow share holds up less of the work, but no more shares than units.
    const std::size_t shares = workers == 1 ? std::min<std::size_t>(n, 1) : std::min(n, 4 * workers);
    const auto share = [&](std::size_t s) {
        // Integer division spreads the units without gaps or overlap, since the end of share s is
        // the start of share s + 1. With 10 units and 8 shares, share 2 takes unit 2 alone and
        // share 3 takes units 3 and 4.
        const std::size_t first = s * n / shares, end = (s + 1) * n / shares;
        annotate::Worker worker;
        std::vector<UnitResult> results;
        results.reserve(end - first);
        for (std::size_t u = first; u < end; ++u) {
            if (context.is_cancelled()) {
                // A cancelled unit still yields a result, so that position u in the output keeps
                // standing for unit u. The merge in apply_component_chemistry then returns the
                // first such error it meets.
                results.emplace_back(std::unexpected(core::Diagnostic(core::Code::error(1904))));
            } else {
                results.push_back(annotate::annotate_unit(worker, resolver, units.units[u]));
            }
        }
        return results;
    };
    auto mapped = context.pool()->map_window(shares, workers, share);
    if (!mapped) {
        return std::unexpected(core::Diagnostic(core::Code::error(9001)).with_message(core::kWorkerPanickedMessage));
    }
    std::vector<UnitResult> out;
    out.reserve(n);
    for (std::vector<UnitResult>& part : *mapped) {
        // Flattening share by share restores one result per unit, which is what lets `chain_units`
        // index the results directly.
        for (UnitResult& result : part) out.push_back(std::move(result));
    }
    return out;
}

// The polymer kind of a chain from its residues' kind counts, or none to keep
// the chain's own.
std::optional<core::PolymerKind> chain_kind(const std::array<std::uint64_t, 8>& kinds, std::uint64_t rna,
                                            std::uint64_t dna) noexcept {
    const std::uint64_t p = kinds[static_cast<std::size_t>(ComponentKind::Peptide)];
    const std::uint64_t q = kinds[static_cast<std::size_t>(ComponentKind::NucleicAcid)];
    const std::uint64_t s = kinds[static_cast<std::size_t>(ComponentKind::Saccharide)];
    // Only the three polymer families count, so waters or ligands in a chain do not dilute the
    // majority. The majority is strict: 3 peptides and 1 saccharide give 6 > 4 and Protein, while
    // 5 peptides and 5 nucleotides give 10 > 10, which fails, and none. A chain with none of the
    // three has total 0 and also ends at none.
    const std::uint64_t total = p + q + s;
    if (2 * p > total) return core::PolymerKind::Protein;
    if (2 * q > total) {
        if (rna == 0 && dna > 0) return core::PolymerKind::Dna;
        if (rna > 0 && dna == 0) return core::PolymerKind::Rna;
        if (rna > 0 && dna > 0) return core::PolymerKind::NucleicHybrid;
        // A nucleic majority in which no residue was counted as RNA or DNA does not settle the
        // kind, so the chain keeps its own.
        return std::nullopt;
    }
    if (2 * s > total) return core::PolymerKind::Saccharide;
    return std::nullopt;
}

core::Diagnostic symbols_full() {
    return core::Diagnostic(core::Code::error(1901)).with_context("limit", "dictionary entries");
}

// Returned by write_columns when a presence mask cannot be built for the atom rows.
core::Diagnostic column_too_long() {
    return core::Diagnostic(core::Code::error(6009))
        .with_message("annotation exceeds the supported atom range")
        .with_context("cause", "annotation column exceeds its supported capacity");
}

// Calls visit(a, b) for every bond of the finished table between two atoms
// below n, skipping metal coordination and bonds between different
// alternate locations.
template <class Visit>
void for_each_covalent_bond(const core::StructureData& data, std::size_t n, const Visit& visit) {
    const core::BondTable& bonds = data.bonds;
    // The shortest column bounds the loop, so a row missing from one of them is not read.
    const std::size_t rows = std::min({bonds.atom_a().size(), bonds.atom_b().size(), bonds.kind().size()});
    // Gives 0 both for an atom without an alternate location and for one whose id does not
    // resolve, so either is treated as belonging to every location.
    const auto alt = [&](std::uint32_t i) -> std::uint32_t {
        const auto id = core::AtomRef(data, core::AtomIndex(i)).alt_id();
        return id && *id ? (*id)->raw() : 0;
    };
    for (std::size_t k = 0; k < rows; ++k) {
        const std::uint32_t a = bonds.atom_a()[k].value();
        const std::uint32_t b = bonds.atom_b()[k].value();
        // The visitors index vectors of n entries with a and b, so rows out of range must be
        // dropped here. A bond of an atom to itself would be counted twice on that atom.
        if (a >= n || b >= n || a == b) continue;
        const core::BondRecord record{bonds.atom_a()[k], bonds.atom_b()[k], bonds.kind()[k], core::BondOrder::Unknown,
                                      core::BondProvenance::File};
        if (record.is_metal_coordination(data.symbols)) continue;
        const std::uint32_t alt_a = alt(a), alt_b = alt(b);
        // Only two different non-zero ids exclude each other: A with B is skipped, while A with A
        // and 0 with B are visited.
        if (alt_a != 0 && alt_b != 0 && alt_a != alt_b) continue;
        visit(a, b);
    }
}

// Where a residue's model has polar hydrogens (a hydrogen bonded to N or O),
// they decide the roles of its planar nitrogens (a hydrogen on it: a donor,
// none: an acceptor, so the model tells which histidine nitrogen is
// protonated) and of its amines (a donor when one is bonded, an acceptor
// unless four atoms are bonded: charged).
void apply_modelled_hydrogens(const core::StructureData& data, std::vector<std::optional<AtomChemistry>>& chemistry) {
    // Must run on the structure whose bond table is finished, since the hydrogen counts come from
    // its bonds. The roles from the definitions are overwritten only in residues that pass the
    // polar-hydrogen test; elsewhere a missing hydrogen says nothing about protonation.
    const std::size_t n = chemistry.size();
    std::vector<std::uint8_t> element(n, 0);
    bool any_hydrogen = false;
    for (std::size_t i = 0; i < n; ++i) {
        const std::optional<core::Element> e =
            core::AtomRef(data, core::AtomIndex(static_cast<std::uint32_t>(i))).element();
        // An atom without a recorded element gets 0, which is not 1 and so counts as a heavy
        // neighbour below.
        element[i] = e ? e->atomic_number() : 0;
        any_hydrogen |= element[i] == 1;
    }
    // Without any hydrogen no residue can pass the test, so the definitions' roles stand and the
    // bond walk is saved.
    if (!any_hydrogen) return;
    std::vector<std::uint32_t> hydrogens(n, 0), heavy(n, 0);
    for_each_covalent_bond(data, n, [&](std::uint32_t a, std::uint32_t b) {
        (element[b] == 1 ? hydrogens : heavy)[a] += 1;
        (element[a] == 1 ? hydrogens : heavy)[b] += 1;
    });
    const auto residue_of = [&](std::size_t i) -> std::optional<std::uint32_t> {
        const auto r = core::AtomRef(data, core::AtomIndex(static_cast<std::uint32_t>(i))).residue();
        if (!r) return std::nullopt;
        return r->index().value();
    };
    std::vector<std::uint8_t> polar;  // by residue row
    for (std::size_t i = 0; i < n; ++i) {
        // The hydrogen has to be bonded to nitrogen or oxygen. A residue modelled with hydrogens
        // on carbon alone keeps the roles of its definition.
        if (hydrogens[i] == 0 || (element[i] != 7 && element[i] != 8)) continue;
        if (const auto r = residue_of(i)) {
            // Grown on demand, so rows past the end are residues without a polar hydrogen; the
            // second loop checks the size for that reason.
            if (*r >= polar.size()) polar.resize(std::size_t{*r} + 1, 0);
            polar[*r] = 1;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!chemistry[i] || chemistry[i]->element != 7 || chemistry[i]->nitrogen == annotate::NitrogenKind::Other)
            continue;
        const auto r = residue_of(i);
        if (!r || *r >= polar.size() || polar[*r] == 0) continue;
        AtomChemistry& c = *chemistry[i];
        // Both flags are set outright, so a donor in the definition loses the role when the model
        // shows no hydrogen on it.
        c.hbond_donor = hydrogens[i] > 0;
        // For an amine, hydrogens and heavy neighbours count together: three hydrogens and one
        // carbon make 4 and no acceptor, two hydrogens and one carbon make 3 and an acceptor.
        c.hbond_acceptor =
            c.nitrogen == annotate::NitrogenKind::Planar ? hydrogens[i] == 0 : hydrogens[i] + heavy[i] < 4;
    }
}

// Clears the acceptor flag of every nitrogen bonded to a carbonyl carbon
// (an amide), other than a planar ring nitrogen (cytosine N3 beside its
// C2=O2), skipping metal coordination and bonds between different alternate
// locations.
void clear_amide_acceptors(const core::StructureData& data, std::vector<std::optional<AtomChemistry>>& chemistry) {
    // Has to follow apply_modelled_hydrogens, which sets the acceptor flag of amines afresh and
    // would undo the clearing. Because it walks the finished bond table, it also sees bonds
    // between residues, such as a carbonyl carbon linked to the nitrogen of the next residue.
    const auto carbonyl = [&](std::size_t i) { return chemistry[i] && chemistry[i]->carbonyl_carbon; };
    const auto nitrogen = [&](std::size_t i) {
        return chemistry[i] && chemistry[i]->element == 7 && chemistry[i]->nitrogen != annotate::NitrogenKind::Planar;
    };
    for_each_covalent_bond(data, chemistry.size(), [&](std::uint32_t a, std::uint32_t b) {
        // Both directions are tried because the carbonyl carbon may be either end of the bond.
        if (carbonyl(a) && nitrogen(b)) chemistry[b]->hbond_acceptor = false;
        if (carbonyl(b) && nitrogen(a)) chemistry[a]->hbond_acceptor = false;
    });
}

// One column from its values and the presence mask of its rows.
template <class T>
core::AnnotationColumn<T> column_of(std::vector<typename core::AnnotationColumn<T>::Stored> values,
                                    const core::ValidityMask& mask) {
    return core::AnnotationColumn<T>{core::SharedVec<typename core::AnnotationColumn<T>::Stored>(std::move(values)),
                                     mask};
}

// Writes the seven columns into `data`. The six columns other than
// "chirality" share one presence mask: present where an atom has chemistry.
std::expected<void, core::Diagnostic> write_columns(core::StructureData& data,
                                                    const std::vector<std::optional<AtomChemistry>>& chemistry) {
    // Rows without a label still need a valid symbol id to store, so the filler text is interned
    // before the column is allocated. The presence mask is what marks those rows as having no
    // value.
    const std::expected<core::SymbolId, core::InternerFull> unknown = data.symbols.intern("unknown");
    if (!unknown) return std::unexpected(symbols_full());
    // Indexed by the chirality code itself, so this array and kLabelTexts must keep the order of
    // kChiralityR, kChiralityS and kChiralityMixed. Interning on demand keeps labels that no atom
    // uses out of the symbol table.
    std::array<std::optional<core::SymbolId>, 3> labels;  // R, S, mixed, interned when first met
    constexpr std::array<std::string_view, 3> kLabelTexts = {"R", "S", "mixed"};

    const std::size_t n = chemistry.size();
    std::vector<std::int64_t> kind(n, 0), charge(n, 0);
    std::vector<std::uint8_t> aromatic(n, 0), donor(n, 0), acceptor(n, 0), weak(n, 0);
    std::vector<core::SymbolId> chirality(n, *unknown);
    std::vector<core::Presence> states(n, core::Presence::Unknown);
    std::vector<core::Presence> chirality_states(n, core::Presence::Unknown);
    for (std::size_t i = 0; i < n; ++i) {
        const std::optional<AtomChemistry>& c = chemistry[i];
        if (!c) continue;
        states[i] = core::Presence::Present;
        // The column's codes are one above the definition's: 0 is stored as 1 and 6 as 7. A code
        // of 7 or more, including the default of a fresh record, becomes kOther.
        kind[i] = c->kind < 7 ? std::int64_t{c->kind} + 1 : component_kind::kOther;
        charge[i] = c->formal_charge;
        aromatic[i] = c->aromatic;
        donor[i] = c->hbond_donor;
        acceptor[i] = c->hbond_acceptor;
        weak[i] = c->hbond_weak_acceptor;
        // Codes above 2, in practice kChiralityNone, would run past `labels`. The atom has
        // chemistry, so its chirality is Absent rather than Unknown, and its other six values are
        // already set at this point.
        if (c->chirality > annotate::kChiralityMixed) {
            chirality_states[i] = core::Presence::Absent;
            continue;
        }
        std::optional<core::SymbolId>& label = labels[c->chirality];
        if (!label) {
            const std::expected<core::SymbolId, core::InternerFull> id = data.symbols.intern(kLabelTexts[c->chirality]);
            if (!id) return std::unexpected(symbols_full());
            label = *id;
        }
        chirality[i] = *label;
        chirality_states[i] = core::Presence::Present;
    }

    const std::optional<core::ValidityMask> mask = core::ValidityMask::try_from_iter(states);
    const std::optional<core::ValidityMask> chirality_mask = core::ValidityMask::try_from_iter(chirality_states);
    // Both masks are checked before the first insert, so a failure leaves no partial set of
    // columns behind, though symbols may already have been interned.
    if (!mask || !chirality_mask) return std::unexpected(column_too_long());
    data.annotations.insert(kComponentKindColumn, column_of<std::int64_t>(std::move(kind), *mask));
    data.annotations.insert(kAromaticColumn, column_of<bool>(std::move(aromatic), *mask));
    data.annotations.insert(kFormalChargeColumn, column_of<std::int64_t>(std::move(charge), *mask));
    data.annotations.insert(kDonorColumn, column_of<bool>(std::move(donor), *mask));
    data.annotations.insert(kAcceptorColumn, column_of<bool>(std::move(acceptor), *mask));
    data.annotations.insert(kWeakAcceptorColumn, column_of<bool>(std::move(weak), *mask));
    data.annotations.insert(kChiralityColumn, column_of<core::SymbolId>(std::move(chirality), *chirality_mask));
    return {};
}

// Sorts bonds by (first atom, second atom), keeping the order of records of
// one pair: a counting pass over the first atoms, then the few bonds of each
// first atom by second atom. Falls back to a stable sort when an atom index
// lies far past the atom count.
void sort_by_pair(std::vector<core::BondRecord>& bonds, std::uint32_t atoms) {
    // Keeping equal pairs in input order matters because the caller puts the records that should
    // win first.
    std::uint32_t highest = 0;
    for (const core::BondRecord& b : bonds) highest = std::max(highest, b.atom_a.value());
    const auto by_pair = [](const core::BondRecord& x, const core::BondRecord& y) {
        return x.atom_a != y.atom_a ? x.atom_a < y.atom_a : x.atom_b < y.atom_b;
    };
    // The counting pass needs an array as long as the highest index, so one stray index could
    // demand a huge allocation. With 100 atoms the limit is 1224. The arithmetic is in 64 bits so
    // that doubling a large atom count cannot wrap.
    if (bonds.size() < 2 || std::uint64_t{highest} > 2 * std::uint64_t{atoms} + 1024) {
        std::stable_sort(bonds.begin(), bonds.end(), by_pair);
        return;
    }
    // Counts go one slot up, so after the running sum offsets[a] is where the bonds of atom a
    // begin. First atoms 0, 0, 2 give counts 0, 2, 0, 1 and sums 0, 2, 2, 3: atom 0 starts at 0
    // and atom 2 at 2.
    std::vector<std::uint32_t> offsets(std::size_t{highest} + 2, 0);
    for (const core::BondRecord& b : bonds) ++offsets[b.atom_a.value() + 1];
    for (std::size_t k = 1; k < offsets.size(); ++k) offsets[k] += offsets[k - 1];
    std::vector<core::BondRecord> sorted(bonds.size());
    // Reading in input order and advancing the offset after each placement makes this pass stable.
    for (const core::BondRecord& b : bonds) sorted[offsets[b.atom_a.value()]++] = b;
    std::size_t first = 0;
    // Runs one step past the last record so that the final group is closed and sorted as well.
    for (std::size_t i = 1; i <= sorted.size(); ++i) {
        if (i < sorted.size() && sorted[i].atom_a == sorted[first].atom_a) continue;
        // Insertion sort grows with the square of the group size, so larger groups go to the
        // library sort.
        if (i - first > 32) {
            std::stable_sort(sorted.begin() + static_cast<std::ptrdiff_t>(first),
                             sorted.begin() + static_cast<std::ptrdiff_t>(i), by_pair);
            first = i;
            continue;
        }
        // Insertion sort of one first atom's few bonds (stable).
        for (std::size_t j = first + 1; j < i; ++j) {
            const core::BondRecord moving = sorted[j];
            std::size_t k = j;
            // The comparison is strict, so a record stops behind an equal one and duplicates of a
            // pair stay in order.
            for (; k > first && moving.atom_b < sorted[k - 1].atom_b; --k) sorted[k] = sorted[k - 1];
            sorted[k] = moving;
        }
        first = i;
    }
    bonds = std::move(sorted);
}

// The heavy atoms each residue lacks against its definition, as the
// structure's absent-atom list; the entries of a list the file gave are kept
// for the components without a definition. The 5' phosphate (P, OP1, OP2)
// of a chain's first nucleotide is no absent atom: chains start at a 5'
// hydroxyl as often as at a phosphate.
void attach_absent_atoms(const core::StructureData& input, std::vector<annotate::AbsentHeavy> absent,
                         const std::set<std::string, std::less<>>& unknown_components, core::StructureData& copy) {
    // Brings the variants of one residue next to each other, which the merging through `last_row`
    // relies on, and leaves them in the order they were found.
    std::stable_sort(absent.begin(), absent.end(), [](const auto& a, const auto& b) { return a.residue < b.residue; });
    const core::ChainTable& chains = input.topology.chains;
    const auto first_of_chain = [&](std::uint32_t row) {
        const auto chain = chains.containing(core::ResidueIndex(row));
        const auto range = chain ? chains.residues(*chain) : std::nullopt;
        return range && range->first == row;
    };
    std::vector<core::AbsentResidue> residues;
    std::optional<std::uint32_t> last_row;
    for (annotate::AbsentHeavy& entry : absent) {
        // Whether the phosphate is dropped depends on the residue being the first row of its chain
        // and on the atom names; the residue's kind is not consulted.
        if (!entry.atoms.empty() && first_of_chain(entry.residue)) {
            std::string kept;
            for (std::size_t start = 0; start < entry.atoms.size();) {
                // The names are separated by single spaces. At the last one find returns npos,
                // which the minimum turns into the end of the string, and the step past it ends
                // the loop. "P OP1 OP2 N1" with count 4 leaves "N1" with count 1.
                const std::size_t end = std::min(entry.atoms.find(' ', start), entry.atoms.size());
                const std::string_view atom = std::string_view(entry.atoms).substr(start, end - start);
                if (atom == "P" || atom == "OP1" || atom == "OP2") {
                    --entry.count;
                } else {
                    kept.append(kept.empty() ? "" : " ").append(atom);
                }
                start = end + 1;
            }
            entry.atoms = std::move(kept);
            // A residue lacking nothing but the phosphate is left out of the list altogether.
            // Since `last_row` is not touched, a later variant of it still starts its own entry.
            if (entry.count == 0) continue;
        }
        if (last_row && *last_row == entry.residue) {  // a second variant of the residue
            residues.back().count += entry.count;
            residues.back().atoms.append(entry.atoms.empty() ? "" : " ").append(entry.atoms);
            continue;
        }
        // Set together with the push below, so residues.back() is the entry of `last_row` whenever
        // the test above matches.
        last_row = entry.residue;
        core::AbsentResidue r = core::absent_residue_key(input, core::ResidueIndex(entry.residue));
        r.count = entry.count;
        r.atoms = std::move(entry.atoms);
        residues.push_back(std::move(r));
    }
    std::string source = "component definitions";
    // Without a definition nothing could be compared for these components, so the file's own
    // entries are the only knowledge of their missing atoms. The source text names the file's list
    // only if an entry was taken from it.
    if (const auto file = input.extensions.get<core::AbsentAtoms>(); file && !unknown_components.empty()) {
        bool kept = false;
        for (const core::AbsentResidue& r : file->residues()) {
            if (!unknown_components.contains(r.name)) continue;
            residues.push_back(r);
            kept = true;
        }
        if (kept) source += " and " + file->source();
    }
    // Inserted even when no residue lacks anything, so the list states the result of this
    // comparison rather than the one copied from the input.
    copy.extensions.insert(std::string(core::AbsentAtoms::kExtensionKey),
                           std::make_shared<const core::AbsentAtoms>(std::move(source), std::move(residues)));
}

}  // namespace

std::expected<AppliedChemistry, core::Diagnostic> apply_component_chemistry(const core::Structure& structure,
                                                                            const ComponentProvider& components,
                                                                            std::optional<PolymerLinkPolicy> policy,
                                                                            const core::ExecutionContext& context) {
    if (policy && !policy->usable()) {
        return std::unexpected(
            core::Diagnostic(core::Code::error(4003))
                .with_context("required", "finite positive polymer-link distance and attachment rules"));
    }
    // Null stands for no policy from here on. The same object is shared by both places in the
    // result that report it.
    std::shared_ptr<const PolymerLinkPolicy> applied =
        policy ? std::make_shared<const PolymerLinkPolicy>(std::move(*policy)) : nullptr;

    const core::StructureData& input = structure.data();
    core::StructureData copy = input;
    std::vector<core::BondRecord> bonds = input.bonds.rows();
    for (core::BondRecord& bond : bonds) {
        // With the lower index first, one pair has one key, so records of it from different
        // sources meet in sort_by_pair.
        if (bond.atom_b < bond.atom_a) std::swap(bond.atom_a, bond.atom_b);
    }
    // Bonds perceived from distances join last, so that a definition's
    // record of the same pair (its order) wins over them; the bonds the
    // input states keep theirs.
    const auto stated_end = std::stable_partition(bonds.begin(), bonds.end(), [](const core::BondRecord& bond) {
        return bond.provenance != core::BondProvenance::InferredDistance;
    });
    // Copied out before the erase, which removes exactly this tail and invalidates `stated_end`.
    std::vector<core::BondRecord> perceived(stated_end, bonds.end());
    bonds.erase(stated_end, bonds.end());

    const Units units = cut_units(input);
    const annotate::Resolver resolver(components);
    auto mapped = map_units(units, resolver, context);
    // This is only the failure of the pool run. An error of a single unit stays in its result and
    // is returned by the merge below.
    if (!mapped) return std::unexpected(std::move(mapped.error()));
    std::vector<UnitResult>& results = *mapped;

    std::size_t unit_bonds = 0;
    for (const UnitResult& result : results) unit_bonds += result ? result->bonds.size() : 0;
    bonds.reserve(bonds.size() + unit_bonds + perceived.size());

    const std::uint32_t n = input.atom_count();
    std::vector<std::optional<AtomChemistry>> chemistry(n);
    annotate::Tally unmatched;
    annotate::Tally incomplete;
    std::set<std::string, std::less<>> unknown_components;
    std::vector<annotate::AbsentHeavy> absent;
    core::Diagnostics findings;

    annotate::DefinitionMap definitions;
    // Only linking needs the definitions. They are read after map_units has returned, when the
    // lookups of all units are done.
    if (applied) {
        for (auto& [id, component] : resolver.definitions()) definitions.emplace_hint(definitions.end(), id, component);
    }

    for (std::size_t c = 0; c < units.chains.size(); ++c) {
        std::array<std::uint64_t, 8> kinds{};
        std::uint64_t rna = 0, dna = 0;
        const auto [first_unit, end_unit] = units.chain_units[c];
        for (std::size_t u = first_unit; u < end_unit; ++u) {
            // Units are visited in order, so among several failed units the earliest decides the
            // error, whichever thread finished first.
            if (!results[u]) return std::unexpected(std::move(results[u].error()));
            UnitOutput& out = *results[u];
            for (const auto& [row, record] : out.chemistry) {
                // Rows that no unit reports stay empty, which becomes presence Unknown in the
                // columns.
                if (row < n) chemistry[row] = record;
            }
            for (core::BondRecord bond : out.bonds) {
                if (bond.atom_b < bond.atom_a) std::swap(bond.atom_a, bond.atom_b);
                bonds.push_back(bond);
            }
            unmatched.merge(std::move(out.unmatched));
            absent.insert(absent.end(), out.absent_heavy.begin(), out.absent_heavy.end());
            incomplete.merge(std::move(out.incomplete));
            for (const auto& [kind, count] : out.kinds) {
                if (kind < kinds.size()) kinds[kind] += count;
            }
            rna += out.rna_residues;
            dna += out.dna_residues;
            unknown_components.merge(out.unknown_components);
            // Frees the merged unit at once, so the outputs and the merged lists do not both stay
            // in memory in full.
            out = UnitOutput{};
        }

        // None leaves the polymer kind that the copy took over from the input.
        if (const std::optional<core::PolymerKind> kind = chain_kind(kinds, rna, dna)) {
            std::vector<core::PolymerKind>& column = copy.topology.chains.polymer_kind.mut();
            if (c >= column.size()) {
                return std::unexpected(
                    core::Diagnostic(core::Code::error(3001)).with_context("cause", "chain index does not exist"));
            }
            column[c] = *kind;
        }

        const auto [first_residue, end_residue] = units.chains[c];
        // A link takes two residues, so shorter chains are passed over. This comes after the
        // chain's units were merged and before the perceived bonds join.
        if (applied && end_residue - first_residue >= 2 && !definitions.empty()) {
            annotate::link_chain_residues(
                std::span<const core::ResidueRef>(units.residues).subspan(first_residue, end_residue - first_residue),
                *applied, definitions, bonds, findings);
        }
    }

    if (unmatched.residues() > 0) {
        // The numbers and samples are read first because into_diagnostic consumes the tally.
        const std::uint64_t atoms = unmatched.missing_atoms(), residues = unmatched.residues();
        std::string named;
        for (const std::string& sample : unmatched.samples()) named.append(named.empty() ? "" : ", ").append(sample);
        // Only samples are named and the rest is counted: 12 residues with 5 samples end in ", +7
        // more".
        if (residues > unmatched.samples().size()) {
            named.append(", +").append(std::to_string(residues - unmatched.samples().size())).append(" more");
        }
        if (auto finding = std::move(unmatched).into_diagnostic(3202, "unmatched atoms")) {
            finding->with_message(std::to_string(atoms) + (atoms == 1 ? " heavy atom" : " heavy atoms") + " of " +
                                  std::to_string(residues) + (residues == 1 ? " residue have" : " residues have") +
                                  " names their component definition lacks: they get no chemistry and keep the "
                                  "file's bonds, while the other atoms of those residues are annotated (" +
                                  named + ")");
            findings.push(std::move(*finding));
        }
    }
    if (auto finding = std::move(incomplete).into_diagnostic(3301, "missing atoms")) findings.push(std::move(*finding));
    // The set is ordered and free of duplicates, so each component is reported once, in order of
    // its identifier.
    for (const std::string& id : unknown_components) {
        findings.push(core::Diagnostic(core::Code::warning(3201)).with_context("component", id));
    }

    // The perceived bonds must come after all others and before the sort, whose stability then
    // keeps them behind any stated or defined record of the same pair.
    bonds.insert(bonds.end(), perceived.begin(), perceived.end());
    sort_by_pair(bonds, n);
    core::BondTableBuilder builder;
    builder.records = std::move(bonds);
    copy.bonds = std::move(builder).finish_with_availability(true);

    attach_absent_atoms(input, absent, unknown_components, copy);
    // These steps depend on their order: the hydrogen rule and the amide rule read copy.bonds, the
    // amide rule corrects flags the hydrogen rule sets, and the columns store the outcome of both.
    apply_modelled_hydrogens(copy, chemistry);
    clear_amide_acceptors(copy, chemistry);
    if (auto written = write_columns(copy, chemistry); !written) return std::unexpected(std::move(written.error()));
    // Validation comes last so that it sees the new bonds, columns and absent-atom list, and its
    // findings follow those of the chemistry.
    for (core::Diagnostic& finding : core::validate(copy)) findings.push(std::move(finding));

    const std::string version(components.version());
    AppliedChemistry result{core::Structure(std::move(copy)), std::move(findings).finish(), applied, version,
                            ChemistryProvenance{applied, "component-chemistry", version}};
    return result;
}

}  // namespace korvalin::chem
