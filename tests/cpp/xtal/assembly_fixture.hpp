/*
 * Collects topology, atoms, bonds and coordinates through chained calls and hands them over as one
 * structure at the end. Chains and residues are written late: opening one closes the one before
 * it, because a record needs the end of its residue or atom range. Atoms go straight to the chunk
 * builder and are counted by next_atom_, which supplies range ends and default values. The
 * finishing call closes what is still open and moves the storage out, so a builder is good for one
 * structure. A separate helper turns triplets into a numbered symmetry set.
 */
#pragma once
// A small structure builder for the assembly, packing and NCS tests: chains
// with their own labels, residues with numbers, atoms with elements and
// optional positions, bonds, and extra models.
//
//   Chains s;
//   s.chain("A").residue("ALA", 1).atom("CA", "C", {{0, 0, 0}});
//   core::Structure structure = s.finish();

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bond/bond_table.hpp"
#include "core/chunk/chunk_builder.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"
#include "xtal/symmetry/operation.hpp"
#include "xtal/symmetry/symmetry_set.hpp"

namespace korvalin::xtal::testing {

// Call chain(), then residue(), then atom(). A residue opened before the first chain() is still
// pushed but lies outside every chain's range, since chain() starts its range after the residues
// already stored.
class Chains {
public:
    core::SymbolId sym(std::string_view text) { return *data_.symbols.intern(text); }

    // Starts a chain; `auth` empty for no author label.
    Chains& chain(std::string_view label, std::string_view auth = {}) {
        close_chain();
        chain_open_ = true;
        chain_label_ = std::string(label);
        chain_auth_ = std::string(auth);
        // Read after close_chain(), which pushes the last residue of the previous chain; read
        // earlier, the new chain would start one residue too soon.
        chain_first_residue_ = static_cast<std::uint32_t>(data_.topology.residues.size());
        return *this;
    }

    Chains& residue(std::string_view name, std::int32_t number = core::NO_SEQUENCE_NUMBER) {
        close_residue();
        residue_name_ = std::string(name);
        residue_number_ = number;
        residue_open_ = true;
        // The residue owns the atoms from here up to next_atom_ at the time it closes; without an
        // atom() call the range is empty.
        residue_first_atom_ = next_atom_;
        return *this;
    }

    // An atom of the open residue; no position when `xyz` is none.
    Chains& atom(std::string_view name, std::string_view element, std::optional<core::Vec3f> xyz,
                 std::uint32_t serial = 0) {
        core::AtomRecord r;
        r.position = xyz;
        r.name = sym(name);
        // The open residue is pushed only when it closes, so the present size is the index it will
        // get: with two residues stored, atoms of the third get 2.
        r.residue = core::ResidueIndex(static_cast<std::uint32_t>(data_.topology.residues.size()));
        // Zero means that no serial was given, so the first atom gets 1000 and the second 1001.
        r.atom_site_id = serial != 0 ? serial : 1000 + next_atom_;
        r.element = core::Element::from_symbol(element).value_or(core::Element::unknown());
        r.b_factor = 10.0f + static_cast<float>(next_atom_);
        r.b_factor_presence = core::Presence::Present;
        chunks_.push(r);
        positions_.push_back(xyz.value_or(core::Vec3f{nan(), nan(), nan()}));
        ++next_atom_;
        return *this;
    }

    Chains& bond(std::uint32_t a, std::uint32_t b) {
        // Both indices count atoms over the whole structure from 0, in the order of the atom()
        // calls, not within a residue.
        bonds_.push(core::BondRecord{
            core::AtomIndex(a), core::AtomIndex(b), {}, core::BondOrder::Single, core::BondProvenance::File});
        return *this;
    }

    Chains& cell(double a, double b, double c, double alpha = 90, double beta = 90, double gamma = 90) {
        data_.cell = core::UnitCell{a, b, c, alpha, beta, gamma};
        return *this;
    }

    // Model numbers of the model table; one model numbered 1 by default, none
    // when `numbers` is empty.
    Chains& model_numbers(std::vector<std::int32_t> numbers) {
        // Fills the model table only; the number of coordinate sets depends on extra_model().
        model_numbers_ = std::move(numbers);
        return *this;
    }

    // Positions of further models (each one per atom); the coordinates become
    // a per-model ensemble.
    Chains& extra_model(std::vector<core::Vec3f> positions) {
        extra_models_.push_back(std::move(positions));
        return *this;
    }

    std::uint32_t atoms() const noexcept { return next_atom_; }

    core::StructureData finish_data() {
        close_chain();
        // Counted once the last chain is closed, so that each model spans all the chains, from 0
        // to this count.
        const auto chains = static_cast<std::uint32_t>(data_.topology.chains.size());
        (void)data_.topology.entities.push_with_optional_id(core::NO_SYMBOL, core::EntityKind::Polymer, core::NO_SYMBOL,
                                                            {});
        for (const std::int32_t number : model_numbers_) (void)data_.topology.models.push(number, 0, chains);
        core::BuiltChunks built = std::move(chunks_).finish();
        data_.chunks = core::SharedVec<core::AtomChunk>(std::move(built.chunks));
        if (extra_models_.empty()) {
            data_.coordinates = core::CoordinateStore::shared(std::move(built.coordinates));
        } else {
            // The positions given to atom() become block 0, so the first extra_model() is model 1.
            std::vector<core::CoordinateBlock> blocks{std::move(built.coordinates)};
            for (const auto& model : extra_models_) {
                core::CoordinateBlock block;
                for (const core::Vec3f& p : model) block.push(p);
                blocks.push_back(std::move(block));
            }
            data_.coordinates = core::CoordinateStore::per_model(std::move(blocks));
        }
        data_.bonds = std::move(bonds_).finish_with_availability(true);
        // Moves the collected data out, as was done with the chunks and bonds above, so call this
        // once per builder.
        return std::move(data_);
    }

    core::Structure finish() { return core::Structure(finish_data()); }

private:
    static float nan() { return std::numeric_limits<float>::quiet_NaN(); }

    void close_residue() {
        if (!residue_open_) return;
        residue_open_ = false;
        core::ResidueRecord record;
        record.name = sym(residue_name_);
        record.number = residue_number_;
        (void)data_.topology.residues.push(record, residue_first_atom_, next_atom_);
    }

    void close_chain() {
        // The residue must close first: the residue count read below is the end of this chain's
        // range and has to include it.
        close_residue();
        if (!chain_open_) return;
        chain_open_ = false;
        core::ChainRecord record;
        record.label = sym(chain_label_);
        record.auth_label = chain_auth_.empty() ? core::NO_SYMBOL : sym(chain_auth_);
        record.polymer_kind = core::PolymerKind::Protein;
        (void)data_.topology.chains.push(record, chain_first_residue_,
                                         static_cast<std::uint32_t>(data_.topology.residues.size()));
    }

    core::StructureData data_ = core::StructureData::empty();
    core::ChunkBuilder chunks_;
    core::BondTableBuilder bonds_;
    std::vector<core::Vec3f> positions_;
    std::vector<std::vector<core::Vec3f>> extra_models_;
    std::vector<std::int32_t> model_numbers_{1};
    std::string chain_label_;
    std::string chain_auth_;
    std::string residue_name_;
    std::int32_t residue_number_ = core::NO_SEQUENCE_NUMBER;
    bool chain_open_ = false;
    bool residue_open_ = false;
    std::uint32_t chain_first_residue_ = 0;
    std::uint32_t residue_first_atom_ = 0;
    std::uint32_t next_atom_ = 0;
};

// A symmetry set of triplets, numbered "1", "2", ...
inline SymmetrySet symmetry_of(std::initializer_list<std::string_view> triplets) {
    SymmetrySet set;
    int n = 0;
    for (std::string_view text : triplets) {
        auto parsed = parse_triplet(text);
        EXPECT_TRUE(parsed.has_value()) << text;
        // Ids follow the order of the arguments from 1: {"x,y,z", "-x,y,-z"} gives "1" and "2".
        set.operations.push_back(SymmetryOperation{std::to_string(++n), parsed->translation, parsed->rotation});
    }
    return set;
}

}  // namespace korvalin::xtal::testing
