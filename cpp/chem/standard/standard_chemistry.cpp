#include "chem/standard/standard_chemistry.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "chem/carbohydrates/snfg.hpp"
#include "chem/roles/polymer_atom_role.hpp"
#include "chem/standard/standard_components.hpp"
#include "core/annotation/atom_annotations.hpp"
#include "core/chunk/atom_chunk.hpp"
#include "core/structure/handles.hpp"
#include "core/structure/structure_data.hpp"
#include "core/symbol/canonical.hpp"
#include "core/topology/residue_names.hpp"

namespace korvalin::chem {

namespace {

// What a residue is, decided once per residue name.
struct ResidueName {
    bool judged = false;
    std::int8_t kind = -1;  // a component_kind code, or -1 for none
    bool ion_name = false;  // an ion when the residue holds one atom
    bool purine = false;
};

ResidueName judge_residue(std::string_view name) {
    ResidueName out{.judged = true};
    switch (core::standard_residue_kind(name)) {
        case core::StandardResidueKind::AminoAcid:
            out.kind = static_cast<std::int8_t>(component_kind::kPeptide);
            return out;
        case core::StandardResidueKind::Deoxyribonucleotide:
        case core::StandardResidueKind::Ribonucleotide:
            out.kind = static_cast<std::int8_t>(component_kind::kNucleotide);
            out.purine = core::is_purine_name(name);
            return out;
        case core::StandardResidueKind::None: break;
    }
    if (snfg_symbol(name)) {
        out.kind = static_cast<std::int8_t>(component_kind::kSaccharide);
    } else if (core::is_water_name(name)) {
        out.kind = static_cast<std::int8_t>(component_kind::kWater);
    } else {
        out.ion_name = is_ion_component(name);
    }
    return out;
}

// The judgement of a canonical residue name (id below CANONICAL_SYMBOL_COUNT),
// made once per process: a canonical identifier names the same text in every
// structure.
ResidueName canonical_residue(core::SymbolId id) {
    // 0 until judged, then the judgement packed with kPacked set.
    constexpr std::uint32_t kPacked = 0x8000'0000u;
    static std::array<std::atomic<std::uint32_t>, core::CANONICAL_SYMBOL_COUNT> judged_names{};
    std::atomic<std::uint32_t>& slot = judged_names[id];
    std::uint32_t bits = slot.load(std::memory_order_relaxed);
    if (bits == 0) {
        // Two threads judging one name at once store the same bits.
        const ResidueName judged = judge_residue(core::canonical_text(id).value_or(""));
        bits = kPacked | std::uint32_t{static_cast<std::uint8_t>(judged.kind)} | (judged.ion_name ? 1u << 8 : 0u) |
               (judged.purine ? 1u << 9 : 0u);
        slot.store(bits, std::memory_order_relaxed);
    }
    return ResidueName{.judged = true,
                       .kind = static_cast<std::int8_t>(static_cast<std::uint8_t>(bits & 0xFFu)),
                       .ion_name = (bits >> 8 & 1u) != 0,
                       .purine = (bits >> 9 & 1u) != 0};
}

// A hydrogen (or deuterium) by name: H or D first after leading digits
// ("HB2", "1HB"); no heavy atom of a standard residue is named so.
bool hydrogen_name(std::string_view name) noexcept {
    const std::size_t at = name.find_first_not_of("0123456789");
    return at != std::string_view::npos && (name[at] == 'H' || name[at] == 'D');
}

// The role of an atom of an amino acid; 0 where it has none.
std::uint32_t amino_acid_role(std::string_view name) noexcept {
    if (const std::uint32_t backbone = protein_backbone_role(name)) {
        return backbone == role::kProteinBetaCarbon ? backbone | role::kProteinSidechain : backbone;
    }
    if (name.empty() || name == "OXT" || hydrogen_name(name)) return role::kUnknown;
    return role::kProteinSidechain;
}

// The role of an atom of a nucleotide; 0 where it has none.
std::uint32_t nucleotide_role(std::string_view name, bool purine) noexcept {
    if (name.empty() || hydrogen_name(name)) return role::kUnknown;
    if (name == "P") return role::kNucleicPhosphate;
    const char last = name.back();
    if (last == '\'' || last == '*') {
        const std::string_view sugar = name.substr(0, name.size() - 1);
        constexpr std::array<std::pair<std::string_view, std::uint32_t>, 9> kSugar = {{
            {"O5", role::kNucleicO5},
            {"C5", role::kNucleicC5},
            {"C4", role::kNucleicC4},
            {"C3", role::kNucleicC3},
            {"O3", role::kNucleicO3},
            {"O4", role::kNucleicO4},
            {"C1", role::kNucleicC1},
            {"C2", role::kNucleicC2},
            {"O2", role::kUnknown},
        }};
        for (const auto& [atom, bits] : kSugar) {
            if (sugar == atom) return bits;
        }
        return role::kUnknown;
    }
    // The phosphate's oxygens, in the current (OP1) and the old (O1P) form.
    if (name.size() == 3 && name[0] == 'O' && (name[1] == 'P' || name[2] == 'P')) return role::kUnknown;
    if (name == (purine ? "N9" : "N1")) return role::kNucleicGlycosidic;
    if (name == (purine ? "C4" : "C2")) return role::kNucleicBaseReference;
    return role::kNucleicBase;
}

// Roles by atom-name symbol, judged once per name and residue family, one
// table per family. An entry holds the role, with kCheckHydrogen set when it
// is an amino acid's side-chain role, which an atom that the element shows to
// be a hydrogen does not get. The canonical names (a canonical identifier
// names the same text in every structure) are judged once per process; the
// structure's own names once per call, each family's table laid out when
// first asked for (most structures hold one family or none).
class RoleCache {
public:
    static constexpr std::uint32_t kCheckHydrogen = 0x8000'0000u;
    static constexpr std::uint32_t kUnset = 0xFFFF'FFFFu;

    explicit RoleCache(std::size_t local_symbols) : locals_(local_symbols) {}

    // The entry of atom name `name` in `family`.
    std::uint32_t entry(const core::StructureData& data, core::SymbolId name, std::size_t family) {
        if (name < core::CANONICAL_SYMBOL_COUNT) return canonical()[family][name];
        const std::size_t local = name - core::CANONICAL_SYMBOL_COUNT;
        if (local >= locals_) return judge(data.symbols.resolve(name).value_or(""), family);
        std::vector<std::uint32_t>& entries = roles_[family];
        if (entries.empty()) entries.assign(locals_, kUnset);
        std::uint32_t& slot = entries[local];
        if (slot == kUnset) [[unlikely]]
            slot = judge(data.symbols.resolve(name).value_or(""), family);
        return slot;
    }

private:
    using Table = std::array<std::uint32_t, core::CANONICAL_SYMBOL_COUNT>;

    static const std::array<Table, 3>& canonical() {
        static const std::array<Table, 3> tables = [] {
            std::array<Table, 3> out{};
            for (std::size_t family = 0; family < out.size(); ++family) {
                for (core::SymbolId id = 0; id < core::CANONICAL_SYMBOL_COUNT; ++id) {
                    out[family][id] = judge(core::canonical_text(id).value_or(""), family);
                }
            }
            return out;
        }();
        return tables;
    }

    static std::uint32_t judge(std::string_view text, std::size_t family) {
        if (family != 0) return nucleotide_role(text, family == 1);
        const std::uint32_t bits = amino_acid_role(text);
        return bits != role::kUnknown && (bits & role::kProteinBackbone) == 0 ? bits | kCheckHydrogen : bits;
    }

    std::size_t locals_;
    std::array<std::vector<std::uint32_t>, 3> roles_;
};
static_assert(role::kProteinBetaCarbon < RoleCache::kCheckHydrogen, "every role bit lies below the flag");

constexpr std::size_t kAminoAcidFamily = 0, kPurineFamily = 1, kPyrimidineFamily = 2;

// Sets the m bytes from p to 0. A residue's run of atoms is short, so short
// runs take two overlapping stores (of 8, 4, 2 or 1 bytes) inside the run
// rather than a library call each.
inline void clear_bytes(std::uint8_t* p, std::size_t m) noexcept {
    if (m >= 16) {
        std::memset(p, 0, m);
        return;
    }
    const auto two = [&](auto zero) {
        std::memcpy(p, &zero, sizeof zero);
        std::memcpy(p + m - sizeof zero, &zero, sizeof zero);
    };
    if (m >= 8) {
        two(std::uint64_t{0});
    } else if (m >= 4) {
        two(std::uint32_t{0});
    } else if (m >= 2) {
        two(std::uint16_t{0});
    } else if (m == 1) {
        p[0] = 0;
    }
}

// Room for a few values on the stack, and for more on the heap.
template <class T, std::size_t N>
class Scratch {
public:
    std::span<T> take(std::size_t n) {
        if (n <= few_.size()) return {few_.data(), n};
        many_.resize(n);
        return many_;
    }

private:
    std::array<T, N> few_;
    std::vector<T> many_;
};

// One integer column being filled: a value and a presence byte per atom (0
// present, 1 unknown, 2 absent), all unknown at first. The presence bytes
// of a small structure stay on the stack.
struct Column {
    std::vector<std::int64_t> values;
    Scratch<std::uint8_t, 512> room;
    std::span<std::uint8_t> states;

    explicit Column(std::uint32_t rows) : values(rows, 0), states(room.take(rows)) {
        std::fill(states.begin(), states.end(), std::uint8_t{1});
    }
    Column(const Column&) = delete;
    Column& operator=(const Column&) = delete;
    core::IntegerColumn finish() && {
        const auto rows = static_cast<std::uint32_t>(states.size());
        core::ValidityMask validity = core::ValidityMask::from_presence_bytes(states, rows);
        return core::IntegerColumn{core::SharedVec<std::int64_t>(std::move(values)), std::move(validity)};
    }
};

}  // namespace

bool is_ion_component(std::string_view name) noexcept { return core::ion_element(name).has_value(); }

std::uint32_t protein_backbone_role(std::string_view atom) noexcept {
    if (atom == "N") return role::kProteinNitrogen;
    if (atom == "CA") return role::kProteinAlphaCarbon;
    if (atom == "C") return role::kProteinCarbonylCarbon;
    if (atom == "O") return role::kProteinCarbonylOxygen;
    if (atom == "CB") return role::kProteinBetaCarbon;
    return role::kUnknown;
}

bool modified_amino_acid(const core::StructureData& data, std::uint32_t chain, core::ChildRange atoms) {
    if (data.topology.chains.polymer_kind_of(core::ChainIndex(chain)) != core::PolymerKind::Protein) return false;
    std::uint32_t found = 0;
    const std::uint32_t end = std::min(atoms.end, data.atom_count());
    for (std::uint32_t a = atoms.first; a < end; ++a) {
        const std::optional<std::string_view> name = core::AtomRef(data, core::AtomIndex(a)).name();
        const std::uint32_t role = name ? protein_backbone_role(*name) : role::kUnknown;
        found |= role & role::kProteinBackbone;
    }
    return found == role::kProteinBackbone;
}

StandardChemistryColumns standard_chemistry_columns(const core::StructureData& data) {
    StandardChemistryColumns out;
    const bool write_kinds = !data.annotations.contains(kComponentKindColumn);
    const bool write_roles = !data.annotations.contains(kPolymerAtomRoleColumn);
    if (!write_kinds && !write_roles) return out;
    const core::AtomAnnotation* existing = data.annotations.get(kComponentKindColumn);
    const core::IntegerColumn* kinds = existing != nullptr ? existing->get_if<core::IntegerColumn>() : nullptr;

    const std::uint32_t n = data.atom_count();
    Column kind_column(write_kinds ? n : 0);
    Column role_column(write_roles ? n : 0);
    // The structure's own residue names, by identifier past the canonical ones.
    std::vector<ResidueName> residue_names(data.symbols.local_count());
    RoleCache roles(data.symbols.local_count());
    const std::span<const core::AtomChunk> chunks = data.chunks.span();
    std::size_t chunk = 0;
    // One residue's atom names and elements.
    Scratch<std::uint32_t, 64> name_room;
    Scratch<std::uint8_t, 64> element_room;

    const core::ChainTable& chains = data.topology.chains;
    const core::ResidueTable& residues = data.topology.residues;
    // The residue columns read once: a residue's atoms are
    // [first_atom[r], first_atom[r] + atom_count[r]) when both columns reach r
    // and the end fits 32 bits.
    const std::span<const std::uint32_t> first_atom = residues.first_atom.span();
    const std::span<const std::uint32_t> atom_count = residues.atom_count.span();
    const std::span<const core::SymbolId> residue_name = residues.name.span();
    const std::size_t listed = std::min(first_atom.size(), atom_count.size());
    // Written through local pointers: the presence bytes may alias anything,
    // so members read back after each of them would be reloaded.
    std::int64_t* const kind_values = kind_column.values.data();
    std::uint8_t* const kind_states = kind_column.states.data();
    std::int64_t* const role_values = role_column.values.data();
    std::uint8_t* const role_states = role_column.states.data();
    for (std::size_t c = 0; c < chains.size(); ++c) {
        const std::optional<core::ChildRange> range = chains.residues(core::ChainIndex(static_cast<std::uint32_t>(c)));
        if (!range) continue;
        const std::uint32_t last = static_cast<std::uint32_t>(std::min<std::size_t>(range->end, residue_name.size()));
        for (std::uint32_t r = range->first; r < last; ++r) {
            if (r >= listed) continue;
            const std::uint64_t found_end = std::uint64_t{first_atom[r]} + atom_count[r];
            if (found_end > 0xFFFF'FFFFu || first_atom[r] >= n) continue;
            const core::ChildRange atoms{first_atom[r], std::min(static_cast<std::uint32_t>(found_end), n)};
            const core::SymbolId id = residue_name[r];
            ResidueName name;
            if (id < core::CANONICAL_SYMBOL_COUNT) {
                name = canonical_residue(id);
            } else if (const std::size_t local = id - core::CANONICAL_SYMBOL_COUNT; local < residue_names.size()) {
                if (!residue_names[local].judged)
                    residue_names[local] = judge_residue(data.symbols.resolve(id).value_or(""));
                name = residue_names[local];
            } else if (const auto text = data.symbols.resolve(id)) {
                name = judge_residue(*text);
            }
            std::int64_t kind = name.kind;
            if (kind < 0 && name.ion_name && atoms.size() == 1) kind = component_kind::kIon;
            if (write_kinds && kind >= 0) {
                std::fill(kind_values + atoms.first, kind_values + atoms.end, kind);
                clear_bytes(kind_states + atoms.first, atoms.size());
            }
            if (!write_roles) continue;

            // The kind recorded at the residue's first atom decides, else the name.
            std::int64_t family = kind;
            if (const auto recorded = kinds != nullptr ? kinds->value(atoms.first) : std::nullopt;
                recorded && *recorded >= component_kind::kOther && *recorded <= component_kind::kIon) {
                family = *recorded;
            }
            if (family < 0 && modified_amino_acid(data, static_cast<std::uint32_t>(c), atoms)) {
                family = component_kind::kPeptide;
            }
            if (family != component_kind::kPeptide && family != component_kind::kNucleotide) continue;
            if (family == component_kind::kNucleotide && name.kind != component_kind::kNucleotide) continue;
            const std::size_t roles_of = family == component_kind::kPeptide ? kAminoAcidFamily
                                         : name.purine                      ? kPurineFamily
                                                                            : kPyrimidineFamily;

            while (chunk < chunks.size() && chunks[chunk].end_atom() <= atoms.first) ++chunk;
            if (chunk == chunks.size() || !chunks[chunk].contains(atoms.first)) {
                chunk = core::find_chunk_index(chunks, atoms.first);
                if (chunk == chunks.size()) {
                    chunk = 0;
                    continue;
                }
            }
            const core::AtomChunk& at = chunks[chunk];
            const std::uint32_t end = std::min(atoms.end, at.end_atom());
            // The residue's names, and (for amino acids) which atoms are hydrogens.
            // An atom without a role keeps its value 0.
            const auto write = [&](auto&& name_of, auto&& hydrogen) {
                for (std::uint32_t a = atoms.first; a < end; ++a) {
                    const std::uint32_t entry = roles.entry(data, name_of(a), roles_of);
                    std::uint32_t bits = entry & ~RoleCache::kCheckHydrogen;
                    if ((entry & RoleCache::kCheckHydrogen) != 0 && hydrogen(a)) bits = role::kUnknown;
                    role_values[a] = bits;
                    role_states[a] = bits != role::kUnknown ? 0 : 2;
                }
            };
            const std::span<std::uint32_t> names = name_room.take(end - atoms.first);
            if (!at.columns().atom_name.decode(atoms.first - at.first_atom(), names)) continue;
            std::span<std::uint8_t> elements;
            if (roles_of == kAminoAcidFamily) {
                elements = element_room.take(end - atoms.first);
                if (!at.columns().element.decode(atoms.first - at.first_atom(), elements)) {
                    for (std::uint32_t a = atoms.first; a < end; ++a) {
                        elements[a - atoms.first] = at.columns().element.get(a - at.first_atom()).value_or(0);
                    }
                }
            }
            write([&](std::uint32_t a) { return names[a - atoms.first]; },
                  [&](std::uint32_t a) { return elements[a - atoms.first] == 1; });
        }
    }

    if (write_kinds) out.kinds = std::move(kind_column).finish();
    if (write_roles) out.roles = std::move(role_column).finish();
    return out;
}

void insert_standard_chemistry(core::AtomAnnotations& annotations, StandardChemistryColumns columns) {
    if (columns.kinds) annotations.insert(kComponentKindColumn, std::move(*columns.kinds));
    if (columns.roles) annotations.insert(kPolymerAtomRoleColumn, std::move(*columns.roles));
}

core::Structure annotate_standard_chemistry(const core::Structure& structure) {
    const core::StructureData& data = structure.data();
    if (data.annotations.contains(kComponentKindColumn) && data.annotations.contains(kPolymerAtomRoleColumn)) {
        return structure;
    }
    core::StructureData copy = data;
    insert_standard_chemistry(copy.annotations, standard_chemistry_columns(data));
    return core::Structure(std::move(copy));
}

}  // namespace korvalin::chem
