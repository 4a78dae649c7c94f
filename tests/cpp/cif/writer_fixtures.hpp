/*
 * Calls are chained: chain() opens a chain, residue() opens a residue and atom() pushes an atom
 * for the open residue. Nothing marks an end; the next residue() or chain(), or finish_data(),
 * closes what is open and records its range, so the order of calls decides where an atom belongs.
 * finish_data() moves the contents out, so a maker yields one structure and is then spent.
 */
#pragma once
// A small structure builder for the writer tests: entities, chains, residues
// and atoms pushed in order, one model.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/chunk/chunk_builder.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::cif::testing {

// Made for designated initializers, which must follow the order of the fields. Name and element
// are enough for an atom at the origin with occupancy 1 and B factor 20.
struct AtomSpec {
    std::string_view name;
    std::string_view element;
    core::Vec3f xyz{0, 0, 0};
    // An empty optional is stored as 0 and marked Unknown, so it differs from a given 0.
    std::optional<float> occupancy = 1.0f;
    std::optional<float> b_factor = 20.0f;
    std::optional<std::int8_t> charge = std::nullopt;
    std::string_view alt = {};
    // When false, xyz is ignored and the record keeps its default position.
    bool has_position = true;
    std::optional<std::uint32_t> serial = std::nullopt;  // next serial when unset
};

class StructureMaker {
public:
    StructureMaker() { data_ = core::StructureData::empty(); }

    core::SymbolId sym(std::string_view text) { return *data_.symbols.intern(text); }

    // Order matters, because chain() refers to an entity by its position from 0 and not by this
    // id.
    StructureMaker& entity(std::string_view id, core::EntityKind kind, std::string_view description = {},
                           std::vector<std::string_view> monomers = {}) {
        std::vector<core::SymbolId> seq;
        for (auto m : monomers) seq.push_back(sym(m));
        (void)data_.topology.entities.push_with_optional_id(
            sym(id), kind, description.empty() ? core::NO_SYMBOL : sym(description), seq);
        return *this;
    }

    StructureMaker& chain(std::string_view label, std::optional<std::string_view> auth = std::nullopt,
                          std::uint32_t entity = 0, core::PolymerKind kind = core::PolymerKind::Protein) {
        // Must come first: it closes the last residue of the previous chain, so the residue count
        // read below is where the new chain starts.
        close_chain();
        open_chain_ = core::ChainRecord{sym(label), auth ? sym(*auth) : core::NO_SYMBOL, entity, kind};
        chain_first_residue_ = static_cast<std::uint32_t>(data_.topology.residues.size());
        return *this;
    }

    StructureMaker& residue(std::string_view name, std::int32_t number, std::int32_t auth_number,
                            std::string_view ins = {}, bool hetero = false) {
        // Has to run before residue_first_atom_ is overwritten, since the previous residue still
        // needs its own start.
        close_residue();
        open_residue_ = core::ResidueRecord{
            sym(name), sym(name), number, auth_number, ins.empty() ? core::NO_SYMBOL : sym(ins), hetero};
        residue_first_atom_ = next_atom_;
        return *this;
    }

    StructureMaker& atom(const AtomSpec& a) {
        core::AtomRecord r;
        if (a.has_position) r.position = a.xyz;
        r.occupancy = a.occupancy.value_or(0.0f);
        r.occupancy_presence = a.occupancy ? core::Presence::Present : core::Presence::Unknown;
        r.b_factor = a.b_factor.value_or(0.0f);
        r.b_factor_presence = a.b_factor ? core::Presence::Present : core::Presence::Unknown;
        r.name = sym(a.name);
        r.auth_name = sym(a.name);
        r.alt_id = a.alt.empty() ? core::AltId::none() : core::AltId::from_label(sym(a.alt));
        // The open residue is not pushed until it is closed, so the current count is the index it
        // will get.
        r.residue = core::ResidueIndex(static_cast<std::uint32_t>(data_.topology.residues.size()));
        // Counts explicit serials as well: after a first atom with serial 7, an unset second one
        // gets 2.
        ++serial_;
        r.atom_site_id = a.serial.value_or(serial_);
        if (a.charge) {
            r.formal_charge = *a.charge;
            r.formal_charge_presence = core::Presence::Present;
        }
        r.element = core::Element::from_symbol(a.element).value_or(core::Element::unknown());
        chunks_.push(r);
        ++next_atom_;
        return *this;
    }

    // a and b are atom indices from 0 in push order, not serials, and are not checked against the
    // atoms pushed.
    StructureMaker& bond(std::uint32_t a, std::uint32_t b, std::string_view kind,
                         core::BondOrder order = core::BondOrder::Single,
                         core::BondProvenance provenance = core::BondProvenance::File) {
        bonds_.push(core::BondRecord{core::AtomIndex(a), core::AtomIndex(b),
                                     kind.empty() ? core::OptionalSymbol::none() : core::OptionalSymbol(sym(kind)),
                                     order, provenance});
        return *this;
    }

    core::StructureData& data() { return data_; }

    core::StructureData finish_data() {
        // Brings the last residue and chain into the tables before the model below counts the
        // chains.
        close_chain();
        auto built = std::move(chunks_).finish();
        data_.chunks = core::SharedVec<core::AtomChunk>(std::move(built.chunks));
        data_.coordinates = core::CoordinateStore::shared(std::move(built.coordinates));
        (void)data_.topology.models.push(1, 0, static_cast<std::uint32_t>(data_.topology.chains.size()));
        data_.bonds = std::move(bonds_).finish_with_availability(true);
        return std::move(data_);
    }
    core::Structure finish() { return core::Structure(finish_data()); }

private:
    void close_residue() {
        if (!open_residue_) return;
        (void)data_.topology.residues.push(*open_residue_, residue_first_atom_, next_atom_);
        open_residue_.reset();
    }
    void close_chain() {
        // The residue goes first so that the end of the chain's range includes it.
        close_residue();
        if (!open_chain_) return;
        (void)data_.topology.chains.push(*open_chain_, chain_first_residue_,
                                         static_cast<std::uint32_t>(data_.topology.residues.size()));
        open_chain_.reset();
    }

    core::StructureData data_;
    core::ChunkBuilder chunks_;
    core::BondTableBuilder bonds_;
    std::optional<core::ChainRecord> open_chain_;
    std::optional<core::ResidueRecord> open_residue_;
    std::uint32_t chain_first_residue_ = 0;
    std::uint32_t residue_first_atom_ = 0;
    std::uint32_t next_atom_ = 0;
    std::uint32_t serial_ = 0;
};

}  // namespace korvalin::cif::testing
