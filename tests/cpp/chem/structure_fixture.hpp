#pragma once
// A small structure builder for the perception and annotation tests: chains
// of residues of atoms pushed in order, one model, one shared coordinate
// block.
//
//   Molecule m;
//   m.chain().residue("ALA").atom("N", "N", {0, 0, 0}).atom("CA", "C", {1.46f, 0, 0});
//   core::Structure s = m.finish();

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/chunk/chunk_builder.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::chem::testing {

class Molecule {
public:
    core::SymbolId sym(std::string_view text) { return *data_.symbols.intern(text); }

    // Starts a chain; residues pushed next belong to it.
    Molecule& chain() {
        close_chain();
        chain_open_ = true;
        chain_first_residue_ = static_cast<std::uint32_t>(data_.topology.residues.size());
        return *this;
    }

    // Closes the open chain; residues pushed next belong to no chain.
    Molecule& end_chain() {
        close_chain();
        return *this;
    }

    // Starts a residue of the open chain (a residue pushed before any chain
    // belongs to none).
    Molecule& residue(std::string_view name) {
        close_residue();
        residue_name_ = std::string(name);
        residue_open_ = true;
        residue_first_atom_ = next_atom_;
        own_component_.clear();
        return *this;
    }

    // Atoms pushed next in the open residue carry this component identifier of
    // their own (empty: they take the residue's).
    Molecule& own_component(std::string_view id) {
        own_component_ = std::string(id);
        return *this;
    }

    // An atom of the open residue; no position when `xyz` is none; `element`
    // empty for none.
    Molecule& atom(std::string_view name, std::string_view element, std::optional<core::Vec3f> xyz,
                   std::string_view alt = {}) {
        core::AtomRecord r;
        r.position = xyz;
        r.name = name.empty() ? core::NO_SYMBOL : sym(name);
        r.alt_id = alt.empty() ? core::AltId::none() : core::AltId::from_label(sym(alt));
        r.residue = core::ResidueIndex(static_cast<std::uint32_t>(data_.topology.residues.size()));
        r.atom_site_id = next_atom_ + 1;
        r.element = core::Element::from_symbol(element).value_or(core::Element::unknown());
        if (!own_component_.empty()) r.component_id = sym(own_component_);
        chunks_.push(r);
        ++next_atom_;
        return *this;
    }

    // Marks the open residue as hetero (HETATM).
    Molecule& hetero() {
        residue_hetero_ = true;
        return *this;
    }

    std::uint32_t atoms() const noexcept { return next_atom_; }

    core::StructureData finish_data() {
        close_chain();
        close_residue();
        if (data_.topology.models.empty()) (void)data_.topology.models.push(1, 0, chains_);
        core::BuiltChunks built = std::move(chunks_).finish();
        data_.chunks = core::SharedVec<core::AtomChunk>(std::move(built.chunks));
        data_.coordinates = core::CoordinateStore::shared(std::move(built.coordinates));
        return std::move(data_);
    }

    core::Structure finish() { return core::Structure(finish_data()); }

private:
    void close_residue() {
        if (!residue_open_) return;
        residue_open_ = false;
        core::ResidueRecord record;
        record.name = sym(residue_name_);
        record.hetero = std::exchange(residue_hetero_, false);
        (void)data_.topology.residues.push(record, residue_first_atom_, next_atom_);
    }

    void close_chain() {
        close_residue();
        if (!chain_open_) return;
        chain_open_ = false;
        core::ChainRecord record;
        record.label = sym(std::string(1, static_cast<char>('A' + chains_ % 26)));
        (void)data_.topology.chains.push(record, chain_first_residue_,
                                         static_cast<std::uint32_t>(data_.topology.residues.size()));
        ++chains_;
    }

    core::StructureData data_ = core::StructureData::empty();
    core::ChunkBuilder chunks_;
    std::string residue_name_;
    std::string own_component_;
    bool residue_open_ = false;
    bool residue_hetero_ = false;
    bool chain_open_ = false;
    std::uint32_t residue_first_atom_ = 0;
    std::uint32_t chain_first_residue_ = 0;
    std::uint32_t chains_ = 0;
    std::uint32_t next_atom_ = 0;
};

}  // namespace korvalin::chem::testing
