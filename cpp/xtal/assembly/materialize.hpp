#pragma once
// Materialisation of an assembly view: every instance record becomes a chain
// of a new, independent structure, with transformed coordinates, an
// identifier from the label ledger, atom serials numbered in output order and
// the integer annotation "korvalin.instance_id" holding the record's instance
// id. Source bonds are copied into every copy of a chain and between chains
// placed by bit-identical transforms; anisotropy and extensions are not
// carried. Runs on the calling thread; the source is only read.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bond/bond_table.hpp"
#include "core/chunk/chunk_builder.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"
#include "core/topology/child_ranges.hpp"
#include "core/util/uninitialised.hpp"
#include "geom/superpose/rigid.hpp"
#include "xtal/assembly/labels.hpp"
#include "xtal/assembly/view.hpp"

namespace korvalin::xtal {

// The annotation naming the record behind every atom of a materialised
// assembly.
inline constexpr std::string_view kInstanceIdAnnotation = "korvalin.instance_id";

// One copied chain: its transform, source atoms [start, end), source chain
// and the target index of its first atom.
struct CopySpan {
    geom::Rigid rigid;
    std::uint32_t source_start = 0;
    std::uint32_t source_end = 0;
    std::uint32_t source_chain = 0;
    std::uint32_t target_start = 0;
};

// E1901 with ("limit", limit).
core::Diagnostic capacity(std::string_view limit);

// The bond in target atoms: each end moved from its span's source range to
// the copy (9001 when an end lies outside its span, E1901 ("limit", "atoms")
// on 32-bit overflow).
std::expected<core::BondRecord, core::Diagnostic> remap_bond(const core::BondRecord& bond, const CopySpan& first,
                                                             const CopySpan& second);

class Materializer {
public:
    struct Built {
        core::Structure structure;
        LabelLedger ledger;
    };

    // Checks the view's records against the source tables and reserves every
    // working array. `atom_offset` is the number of atoms earlier chunks of a
    // stream emitted (serials continue after it).
    //   E1901 ("limit", "atoms" | "residues" | "secondary rows" |
    //         "assembly instances"): totals or reservations out of reach
    //   E9001: a record whose chain is not in the chain table
    static std::expected<Materializer, core::Diagnostic> create(const AssemblyView& view, LabelLedger ledger,
                                                                std::uint32_t atom_offset);

    // Copies every record, then completes and checks the structure. The
    // findings of the first failure (or of the consistency check).
    std::expected<Built, std::vector<core::Diagnostic>> build() &&;

private:
    struct DecodedChain;
    struct Placement;

    Materializer(const AssemblyView& view, LabelLedger ledger, std::uint32_t atom_offset)
        : view_(&view), ledger_(std::move(ledger)), atom_offset_(atom_offset) {}

    // When the records place every source chain once, in order, over the
    // source's own rows, copies the source whole (shared columns, its
    // residue table) and answers true; false, with nothing done, otherwise.
    std::expected<bool, core::Diagnostic> copy_whole_source();
    // Copies the records one by one: chain ranges met once built as their
    // copy, the others through one template each.
    std::expected<void, core::Diagnostic> copy_records();
    std::expected<void, core::Diagnostic> append_instance(const InstanceRecord& record, DecodedChain& cache);
    // Records copied once each under one transform whose chains follow one
    // another in the source (run_of says which): their rows decoded and
    // placed as one chunk, each record then given its residues, chain and
    // span as append_instance gives them.
    std::expected<void, core::Diagnostic> append_run(std::span<const InstanceRecord> run, DecodedChain& cache);
    // How many records from `first` on form such a run (1 when none does).
    std::size_t run_of(std::span<const InstanceRecord> records, std::size_t first, const std::vector<bool>& once) const;
    // The source residue rows [first, first + atoms.size()) as target rows
    // from atom_base on, each with its atom count, and their secondary rows.
    std::expected<void, core::Diagnostic> append_residue_rows(core::ChildRange rows, std::uint32_t atom_base,
                                                              std::span<const std::uint32_t> atoms);
    // A template's chunks and positions as the copy at atom_base and residue_base under t.
    std::expected<void, core::Diagnostic> copy_template(const DecodedChain& cache, const geom::Rigid& t,
                                                        std::uint32_t atom_base, std::uint32_t residue_base);
    // The target chain of a record, labelled by the ledger, over the target
    // residues [first_residue, end_residue).
    std::expected<void, core::Diagnostic> append_chain(const InstanceRecord& record, std::uint32_t first_residue,
                                                       std::uint32_t end_residue);
    // The chain's rows as a template (rows, residues and serials from 0,
    // source positions) or, with `once`, as the target rows of its only copy.
    // `residues` stands for the chain's residue rows when given (a run of
    // chains).
    std::expected<void, core::Diagnostic> decode_chain(const InstanceRecord& record, DecodedChain& cache,
                                                       const Placement* once = nullptr,
                                                       std::optional<core::ChildRange> residues = std::nullopt) const;
    std::expected<void, core::Diagnostic> finish_coordinates();
    std::expected<void, core::Diagnostic> copy_annotations();
    std::expected<void, core::Diagnostic> copy_bonds();
    std::expected<void, core::Diagnostic> add_models();

    const AssemblyView* view_;
    // The target's atom chunks and first-model positions, in atom order.
    std::vector<core::AtomChunk> chunks_;
    core::UninitialisedVector<core::Vec3f> positions_;
    LabelLedger ledger_;
    core::StructureData target_;
    std::vector<CopySpan> spans_;
    // The instance id of every target atom, one per atom copied so far.
    std::vector<std::int64_t> instance_ids_;
    std::vector<core::SecondaryStructure> secondary_codes_;
    std::vector<core::SecondarySource> secondary_sources_;
    std::uint32_t atom_offset_ = 0;
    std::uint64_t total_atoms_ = 0;
    // The target holds the source's own rows (copy_whole_source).
    bool whole_source_ = false;
};

// The assembly `id` of `structure` with every copy placed (the view's own
// materialize). A ragged ensemble's assembly is a ragged ensemble of the
// assemblies of its models, in model order, each built from the entry's
// assembly set; the shell keeps the entry metadata and the model numbers.
// E6002 ("assembly") when the structure declares no assembly set.
std::expected<core::Structure, std::vector<core::Diagnostic>> materialize_assembly(const core::Structure& structure,
                                                                                   std::string_view id,
                                                                                   std::uint64_t limit);

}  // namespace korvalin::xtal
