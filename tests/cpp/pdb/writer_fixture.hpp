/*
 * Turns short nested descriptions of chains, residues and atoms into the structure data that the
 * writer reads. A single depth-first walk in payload() hands out running atom and residue indices,
 * which tests later use to address atoms in bonds, tensors and findings. Tests that need more than
 * the descriptions offer take the payload, change it and wrap it in a Structure themselves; the
 * others call structure(). Two small helpers take findings and written text apart for comparison.
 */
#pragma once
// Small structures built in memory for the writer tests.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/annotation/atom_annotations.hpp"
#include "core/bond/bond_table.hpp"
#include "core/chunk/chunk_builder.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::pdb::testing {

// The defaults describe a complete atom, so a test states only what differs. An empty name or alt
// and an empty optional all mean that the value is absent.
struct AtomSpec {
    std::string name = "CA";
    std::string element = "C";
    std::optional<core::Vec3f> position = core::Vec3f{1.0f, 2.0f, 3.0f};
    std::optional<float> occupancy = 1.0f;
    std::optional<float> b_factor = 20.0f;
    std::optional<std::int8_t> charge;
    std::string alt;
};

inline AtomSpec atom(std::string name, std::string element) {
    AtomSpec spec;
    spec.name = std::move(name);
    spec.element = std::move(element);
    return spec;
}

// An atom without any value.
inline AtomSpec bare_atom() {
    // Charge and alt are empty by default, so only the three values with a default need a reset.
    AtomSpec spec = atom("", "");
    spec.position.reset();
    spec.occupancy.reset();
    spec.b_factor.reset();
    return spec;
}

struct ResidueSpec {
    std::string name = "ALA";
    std::optional<std::int32_t> number = 1;
    std::string insertion;
    bool hetero = false;
    // One default atom; a residue without atoms must clear this list.
    std::vector<AtomSpec> atoms{AtomSpec{}};
    core::SecondaryStructure secondary = core::SecondaryStructure::Unknown;
    core::SecondarySource source = core::SecondarySource::File;
};

struct ChainSpec {
    // Unlike the other names, absence is the empty optional here: an empty string would be
    // interned as a label.
    std::optional<std::string> name = "A";
    std::vector<ResidueSpec> residues;
};

// Dereferences the result unchecked, so the text must be one that the symbol table accepts.
inline core::SymbolId intern(core::StructureData& data, std::string_view text) { return *data.symbols.intern(text); }

// The payload of the chains, label and author identifiers alike; one model.
inline core::StructureData payload(const std::vector<ChainSpec>& chains) {
    core::StructureData data;
    core::ChunkBuilder builder;
    // Both counters run on across chains and are never reset, so they are indices into the whole
    // structure.
    std::uint32_t atom = 0;
    std::uint32_t residue = 0;
    std::vector<core::SecondaryStructure> secondary;
    std::vector<core::SecondarySource> sources;
    for (const ChainSpec& chain : chains) {
        const std::uint32_t first_residue = residue;
        for (const ResidueSpec& spec : chain.residues) {
            // Pushed before its atoms, with the half-open range from atom to atom plus the number
            // of atoms. Without atoms the range is empty, but the residue still takes an index.
            core::ResidueRecord record;
            record.name = spec.name.empty() ? core::NO_SYMBOL : intern(data, spec.name);
            // Author and label values share one symbol. A test that needs them to differ
            // overwrites the columns afterwards.
            record.auth_name = record.name;
            record.number = spec.number.value_or(core::NO_SEQUENCE_NUMBER);
            record.auth_number = record.number;
            record.insertion_code = spec.insertion.empty() ? core::NO_SYMBOL : intern(data, spec.insertion);
            record.hetero = spec.hetero;
            (void)data.topology.residues.push(record, atom, atom + static_cast<std::uint32_t>(spec.atoms.size()));
            // One entry per residue, Unknown included, keeps both lists aligned with the residue
            // index.
            secondary.push_back(spec.secondary);
            sources.push_back(spec.source);
            for (const AtomSpec& a : spec.atoms) {
                core::AtomRecord r;
                r.position = a.position;
                // The zero is only a filler; the presence flag tells an absent value from a real
                // zero.
                r.occupancy = a.occupancy.value_or(0.0f);
                r.occupancy_presence = a.occupancy ? core::Presence::Present : core::Presence::Absent;
                r.b_factor = a.b_factor.value_or(0.0f);
                r.b_factor_presence = a.b_factor ? core::Presence::Present : core::Presence::Absent;
                r.name = a.name.empty() ? core::NO_SYMBOL : intern(data, a.name);
                r.auth_name = r.name;
                r.residue = core::ResidueIndex(residue);
                // Identifiers count from 1 while indices count from 0.
                r.atom_site_id = atom + 1;
                r.formal_charge = a.charge.value_or(0);
                r.formal_charge_presence = a.charge ? core::Presence::Present : core::Presence::Absent;
                // An empty or unrecognised symbol becomes the unknown element instead of failing.
                r.element = core::Element::from_symbol(a.element).value_or(core::Element::unknown());
                if (!a.alt.empty()) r.alt_id = core::AltId::from_label(intern(data, a.alt));
                builder.push(r);
                ++atom;
            }
            ++residue;
        }
        core::ChainRecord record;
        record.label = chain.name ? intern(data, *chain.name) : core::NO_SYMBOL;
        record.auth_label = record.label;
        (void)data.topology.chains.push(record, first_residue, residue);
    }
    (void)data.topology.models.push(1, 0, static_cast<std::uint32_t>(chains.size()));
    // Finishing consumes the builder and returns atom chunks and coordinates as separate parts,
    // which are stored separately.
    core::BuiltChunks built = std::move(builder).finish();
    data.chunks = core::SharedVec<core::AtomChunk>(std::move(built.chunks));
    data.coordinates = core::CoordinateStore::shared(std::move(built.coordinates));
    // Must be worked out before the lists are moved below. Without any known class the data keeps
    // its default table, whatever the sources say.
    const bool any_secondary = std::ranges::any_of(
        secondary, [](core::SecondaryStructure s) { return s != core::SecondaryStructure::Unknown; });
    if (any_secondary) {
        data.secondary = core::SecondaryTable(core::SharedVec<core::SecondaryStructure>(std::move(secondary)),
                                              core::SharedVec<core::SecondarySource>(std::move(sources)));
    }
    return data;
}

inline core::Structure structure(const std::vector<ChainSpec>& chains) { return core::Structure(payload(chains)); }

// Residues numbered from `first`, one CA atom each, in chain A.
inline ChainSpec chain_of(std::uint32_t residues, std::int32_t first = 1, std::string name = "A") {
    ChainSpec chain;
    chain.name = std::move(name);
    for (std::uint32_t r = 0; r < residues; ++r) {
        ResidueSpec residue;
        // With first = 9999, two residues are numbered 9999 and 10000, a handy way to cross the
        // four-digit limit.
        residue.number = first + static_cast<std::int32_t>(r);
        chain.residues.push_back(residue);
    }
    return chain;
}

struct BondSpec {
    // Both ends are atom indices over the whole structure, in the order payload() assigned them.
    std::uint32_t a;
    std::uint32_t b;
    std::string kind;  // empty: no connection type
    core::BondProvenance provenance = core::BondProvenance::File;
};

// The kinds are interned into the given data, so the table belongs in that same data. It is
// returned, not stored: the caller assigns it.
inline core::BondTable bonds(core::StructureData& data, const std::vector<BondSpec>& specs) {
    core::BondTableBuilder builder;
    for (const BondSpec& spec : specs) {
        core::BondRecord record;
        record.atom_a = core::AtomIndex(spec.a);
        record.atom_b = core::AtomIndex(spec.b);
        if (!spec.kind.empty()) record.kind = core::OptionalSymbol(intern(data, spec.kind));
        record.provenance = spec.provenance;
        builder.push(record);
    }
    return std::move(builder).finish_with_availability(true);
}

// The context items of a finding as (label, value) pairs.
inline std::vector<std::pair<std::string, std::string>> context_of(const core::Diagnostic& d) {
    std::vector<std::pair<std::string, std::string>> items;
    for (const auto& item : d.context) items.emplace_back(item.label, item.value);
    return items;
}

// The lines of a text (without line feeds).
inline std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    // A final line feed adds no empty last line, but an empty line in the middle is kept: "a\n\nb"
    // gives a, an empty string and b.
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        // Needed for text without a final line feed: npos + 1 wraps to 0, so nothing would be
        // removed and the loop would never end.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace korvalin::pdb::testing
