// Turning a finished pass into a structure: bonds, anisotropy, secondary
// structure from HELIX and SHEET, dialect annotations, frames, header records
// and the model table.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/anisotropy/anisotropy_table.hpp"
#include "core/annotation/atom_annotations.hpp"
#include "core/diagnostic/render.hpp"
#include "core/structure/record_hetero.hpp"
#include "pdb/reader/state.hpp"

namespace korvalin::pdb::reader {

// Paints one code per residue row from the HELIX and SHEET ranges of this pass and of the shared
// records. The work goes chain by chain: residues with a key are gathered, keys that repeat are
// dropped, range ends are looked up as rows, and the ranges found are painted in ascending order.
// It reads headers, so it has to run before build_headers, which empties them.
void ReadState::build_secondary_structure() {
    const auto& topology = data.topology;
    const std::size_t residue_rows = topology.residues.size();
    // A residue that no applied range covers keeps Unknown, and the last loop relies on that to
    // tell which residues got their code from the file.
    std::vector<core::SecondaryStructure> codes(residue_rows, core::SecondaryStructure::Unknown);

    // This pass's own ranges, after the shared records' in their groups, with
    // the residue keys of their ends; a range whose ends have no key is never applied.
    struct OwnRange {
        // Ranges are painted in ascending order of this value, so on overlapping residues the
        // range with the larger value decides the code.
        std::uint64_t order;
        SecondarySpan span;
        std::uint64_t start;
        std::uint64_t end;
    };
    std::vector<OwnRange> own;
    for (std::size_t i = 0; i < headers.size(); ++i) {
        const std::uint64_t key = headers.key(i);
        const bool helix = key == header::PdbHeaderText::name_key("HELIX");
        if (!helix && key != header::PdbHeaderText::name_key("SHEET")) continue;
        if (auto span = secondary_span(headers.line(i), helix)) {
            const auto start = residue_key(span->chain, span->first, span->start_insertion);
            const auto end = residue_key(span->chain, span->last, span->end_insertion);
            // A range is dropped here without a finding when either end has no key, so later code
            // can use both keys unchecked.
            if (!start || !end) continue;
            own.push_back(OwnRange{secondary_order(helix ? 1 : 3, i), std::move(*span), *start, *end});
        }
    }
    // Null stands both for no shared records and for shared records without ranges. The rest of
    // the function tests only this pointer, and the filter on residue numbers is used just when it
    // is null.
    const SecondaryIndex* shared = shared_ && !shared_->secondary.empty() ? &shared_->secondary : nullptr;
    // Without shared ranges only residues that some range ends at are looked
    // up: a residue passes when the low bits of its number are those of an
    // end (the few that pass by chance are never asked for).
    constexpr std::uint64_t kEndBits = 4096;
    std::vector<std::uint64_t> end_numbers;
    if (!shared && !own.empty()) {
        end_numbers.assign(kEndBits / 64, 0);
        for (const auto& range : own) {
            for (const std::uint64_t key : {range.start, range.end}) {
                // The upper 32 bits of a key are matched against the residue number taken as
                // unsigned, so this must stay in step with the test in the chain loop. Number 5000
                // gives bit 904, which is word 14, bit 8; residue 904 passes too but its key then
                // matches no range. Number -1 wraps to bit 4095, the last bit of word 63.
                const std::uint64_t bit = (key >> 32) % kEndBits;
                end_numbers[bit / 64] |= std::uint64_t{1} << (bit % 64);
            }
        }
    }

    // A range applies to a chain row holding exactly one residue at each end,
    // the end not before the start.
    struct Applied {
        std::uint64_t order;
        core::SecondaryStructure code;
        // Both rows are inclusive and index the residue table, not the chain, so they can be used
        // on codes directly.
        std::uint32_t start_row;
        std::uint32_t end_row;
    };
    // These three vectors are declared outside the loop and cleared for each chain, which lets
    // them reuse their storage. Nothing in them may be carried from one chain to the next.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> single;
    std::vector<Applied> applied;
    // With neither shared nor own ranges the loop body never runs and the whole table stays
    // Unknown.
    for (std::size_t c = 0; c < chain_rows.size() && (shared || !own.empty()); ++c) {
        const std::string_view label = data.symbols.resolve(chain_rows[c].author).value_or("");
        const std::uint32_t begin = chain_rows[c].first;
        const std::uint32_t count = chain_rows[c].count;
        if (count == 0) continue;
        // A label longer than one byte has no key, and then neither has any of its residues.
        if (!shared && label.size() > 1) continue;
        keyed.clear();
        for (std::uint32_t r = begin; r < begin + count && r < residue_rows; ++r) {
            const std::int32_t number = topology.residues.auth_number[r];
            // A residue without a number cannot be the end of a range, yet it still gets a code
            // when it lies between two ends, because painting goes by row and not by key.
            if (number == core::NO_SEQUENCE_NUMBER) continue;
            if (!shared) {
                const std::uint64_t bit = static_cast<std::uint32_t>(number) % kEndBits;
                // The filter cannot hide a duplicate: residues with equal keys have equal numbers
                // and so test the same bit, which means they pass or fail together.
                if ((end_numbers[bit / 64] >> (bit % 64) & 1u) == 0) continue;
            }
            const core::SymbolId ins = topology.residues.insertion_code[r];
            const std::string_view ins_text = ins == core::NO_SYMBOL ? "" : data.symbols.resolve(ins).value_or("");
            if (const auto key = residue_key(label, number, ins_text)) keyed.emplace_back(*key, r);
        }
        // Equal keys must be neighbours for the duplicate test below, and the binary search in
        // row_of needs ascending keys. Chains numbered in ascending order usually arrive sorted
        // and skip the sort.
        if (!std::is_sorted(keyed.begin(), keyed.end())) std::sort(keyed.begin(), keyed.end());
        single.clear();
        for (std::size_t i = 0; i < keyed.size(); ++i) {
            // A key held by two residues is ambiguous, so neither is kept. Keys 10, 11, 11, 12
            // leave 10 and 12, and a range from 11 to 12 is then not applied in this chain.
            const bool repeated = (i > 0 && keyed[i - 1].first == keyed[i].first) ||
                                  (i + 1 < keyed.size() && keyed[i + 1].first == keyed[i].first);
            if (!repeated) single.push_back(keyed[i]);
        }
        auto row_of = [&](std::uint64_t key) -> std::optional<std::uint32_t> {
            // Pairing the key with row 0 places the search at or before the entry for that key,
            // whatever its row. The key still has to be compared, since lower_bound stops at the
            // next larger key when the one asked for is missing.
            const auto it = std::lower_bound(single.begin(), single.end(), std::pair{key, std::uint32_t{0}});
            if (it == single.end() || it->first != key) return std::nullopt;
            return it->second;
        };
        applied.clear();
        if (shared) {
            // From each residue, the shared ranges starting there: by their list
            // or, when it is longer, by the row's residues as possible ends.
            for (const auto& [start, start_row] : single) {
                const auto from = shared->starting_at(start);
                // The shorter side is walked, so the work for one start is bounded by the number
                // of uniquely keyed residues in the chain, even when very many shared ranges begin
                // at the same key.
                if (from.size() <= single.size()) {
                    for (const std::size_t i : from) {
                        const auto& range = shared->range(i);
                        const auto end_row = row_of(range.end);
                        if (end_row && *end_row >= start_row) {
                            applied.push_back(Applied{range.order, range.code, start_row, *end_row});
                        }
                    }
                } else {
                    for (const auto& [end, end_row] : single) {
                        // This is the same rule as in the other branch: the end may equal the
                        // start, giving a range of one residue, but may not come before it in row
                        // order.
                        if (end_row < start_row) continue;
                        if (const auto i = shared->find(start, end)) {
                            const auto& range = shared->range(*i);
                            applied.push_back(Applied{range.order, range.code, start_row, end_row});
                        }
                    }
                }
            }
        }
        for (const auto& range : own) {
            const auto start_row = row_of(range.start);
            const auto end_row = row_of(range.end);
            if (start_row && end_row && *end_row >= *start_row) {
                applied.push_back(Applied{range.order, range.span.code, *start_row, *end_row});
            }
        }
        // Shared ranges were collected by start residue and own ranges appended after them, so the
        // list is not yet in painting order.
        std::sort(applied.begin(), applied.end(), [](const Applied& a, const Applied& b) { return a.order < b.order; });
        for (const auto& range : applied) {
            // Later ranges overwrite earlier ones. If a helix covers rows 1 to 10 and a sheet with
            // a larger order covers rows 8 to 12, rows 1 to 7 stay helix and 8 to 12 become sheet.
            // End rows come from keyed residues, which lie below residue_rows, so the index stays
            // in bounds.
            for (std::size_t r = range.start_row; r <= range.end_row; ++r) codes[r] = range.code;
        }
    }
    std::vector<core::SecondarySource> sources(residue_rows, core::SecondarySource::Unassigned);
    for (std::size_t r = 0; r < residue_rows; ++r) {
        if (codes[r] != core::SecondaryStructure::Unknown) sources[r] = core::SecondarySource::File;
    }
    data.secondary = core::SecondaryTable(core::SharedVec<core::SecondaryStructure>(std::move(codes)),
                                          core::SharedVec<core::SecondarySource>(std::move(sources)));
}

// Stores the resolution and the header extension, taking the shared value as it is or building a
// new one from the shared text followed by this pass's records. Afterwards headers is empty, so
// whatever needs the records has to run earlier.
void ReadState::build_headers() {
    // A pass without header records of its own shares the one value of the shared records.
    if (shared_ && headers.empty()) {
        if (shared_->resolution) data.metadata.resolution = static_cast<float>(*shared_->resolution);
        if (shared_->header_value) {
            data.extensions.insert(std::string(header::PdbHeaders::kExtensionKey), shared_->header_value);
        }
        return;
    }
    // The shared records come first.
    header::PdbHeaderText records;
    if (shared_ && shared_->header_value) {
        records = shared_->header_value->text();
        records.append(headers);
    } else {
        records = std::move(headers);
    }
    headers = header::PdbHeaderText();
    header::PdbHeaders kept(std::move(records));
    // The resolution has to be read before kept is moved into the extension below.
    if (const auto resolution = kept.resolution()) data.metadata.resolution = static_cast<float>(*resolution);
    if (!kept.empty()) {
        data.extensions.insert(std::string(header::PdbHeaders::kExtensionKey),
                               std::make_shared<const header::PdbHeaders>(std::move(kept)));
    }
}

// Turns the per-atom values gathered during the pass into annotation columns. A list that is empty
// adds no column, and a column that cannot be built from its entries is reported as error 6009
// while the others are still tried.
void ReadState::build_annotations() {
    auto real_column = [&](const std::vector<DialectValue<double>>& values, std::string_view name) {
        if (values.empty()) return;
        // Every value given (the usual PQR and PDBQT read): the values as
        // they stand over the all-present mask, which is what the entries
        // give then.
        if (values.size() <= core::BitVec::MAX_LEN &&
            std::none_of(values.begin(), values.end(), [](const DialectValue<double>& v) { return v.absent; })) {
            std::vector<core::RealColumn::Stored> stored;
            stored.reserve(values.size());
            for (const auto& v : values) stored.push_back(v.value);
            data.annotations.insert(
                name, core::RealColumn{core::SharedVec<core::RealColumn::Stored>(std::move(stored)),
                                       core::ValidityMask::all_present(static_cast<std::uint32_t>(values.size()))});
            return;
        }
        std::vector<std::pair<double, core::Presence>> entries;
        entries.reserve(values.size());
        for (const auto& v : values)
            entries.emplace_back(v.value, v.absent ? core::Presence::Absent : core::Presence::Present);
        auto column = core::RealColumn::from_entries(std::move(entries));
        if (!column) {
            findings.push(core::Diagnostic(core::Code::error(6009)));
            return;
        }
        data.annotations.insert(name, std::move(*column));
    };
    if (!segments.empty()) {
        // build calls this before it assigns data.chunks from the atom builder, so atom_index
        // supplies the count when atom_count still gives zero.
        const std::uint32_t atoms_read = data.atom_count() != 0 ? data.atom_count() : atom_index;
        // The column needs one entry per atom. Atoms past the end of the list are filled with
        // NO_SYMBOL, which also sends the column down the slower path with absent entries.
        segments.resize(atoms_read, core::NO_SYMBOL);
        // Every atom with a segment (the usual case): the symbols as they
        // stand over the all-present mask, which is what the entries give then.
        if (segments.size() <= core::BitVec::MAX_LEN &&
            std::find(segments.begin(), segments.end(), core::NO_SYMBOL) == segments.end()) {
            const auto rows = static_cast<std::uint32_t>(segments.size());
            // The room was taken for the whole text; a model of a many-model
            // file keeps what it holds.
            if (segments.capacity() > rows + rows / 4) segments.shrink_to_fit();
            data.annotations.insert("segid", core::SymbolColumn{core::SharedVec<core::SymbolId>(std::move(segments)),
                                                                core::ValidityMask::all_present(rows)});
            // Leaves the vector empty for certain after the move, so the block below does not
            // insert the column a second time.
            segments = {};
        }
    }
    if (!segments.empty()) {
        std::vector<std::pair<core::SymbolId, core::Presence>> entries;
        entries.reserve(segments.size());
        for (const core::SymbolId id : segments) {
            // An absent entry carries symbol 0 merely as a filler; the Absent mark beside it is
            // what says the atom has no segment.
            entries.emplace_back(id == core::NO_SYMBOL ? core::SymbolId{0} : id,
                                 id == core::NO_SYMBOL ? core::Presence::Absent : core::Presence::Present);
        }
        if (auto column = core::SymbolColumn::from_entries(std::move(entries))) {
            data.annotations.insert("segid", std::move(*column));
        } else {
            findings.push(core::Diagnostic(core::Code::error(6009)));
        }
    }
    if (!hetero_differs.empty()) {
        const std::uint32_t atoms_read = data.atom_count() != 0 ? data.atom_count() : atom_index;
        if (auto column = core::record_hetero_column(data.topology.residues, atoms_read, hetero_differs)) {
            data.annotations.insert(core::kHeteroAnnotation, std::move(*column));
        }
    }
    real_column(charges, "charge");
    real_column(radii, "radius");
    if (!atom_types.empty()) {
        std::vector<std::pair<core::SymbolId, core::Presence>> entries;
        entries.reserve(atom_types.size());
        for (const auto& v : atom_types) {
            entries.emplace_back(v.value, v.absent ? core::Presence::Absent : core::Presence::Present);
        }
        auto column = core::SymbolColumn::from_entries(std::move(entries));
        if (!column) {
            findings.push(core::Diagnostic(core::Code::error(6009)));
        } else {
            data.annotations.insert("autodock_type", std::move(*column));
        }
    }
}

// On failure the findings travel inside the error, because build has already moved them out of
// this state. On success they are still here and go to the options together with the structure.
ReadResult ReadState::finish() {
    auto built = build();
    if (!built) return std::unexpected(std::move(built.error()));
    return options->finish(std::move(*built), std::move(findings));
}

// Closes the pass and moves its data into the structure, so it can run only once per state. The
// shared findings and the last chain are settled first, since the tables built afterwards depend
// on complete chains.
std::expected<core::Structure, core::Findings> ReadState::build() {
    take_shared_findings();
    close_chain();
    if (serials_differ) {
        findings.push(core::Diagnostic(core::Code::warning(1201))
                          .with_message("atom serials differ between models of the same atoms; model 1's serials "
                                        "are kept"));
    }
    // Without atoms the read fails whichever case applies. Twelve coordinate records that did not
    // parse give error 1201 with rows 12; a file with no such records and no rejected atom lines
    // gives error 1001; rejected lines alone add nothing here.
    if (!atoms_seen) {
        if (unparsed_coordinate_records != 0) {
            findings.push(core::Diagnostic(core::Code::error(1201))
                              .with_message("coordinate records are present but their fields do not parse")
                              .with_context("rows", unparsed_coordinate_records));
        } else if (rejected_atom_lines == 0) {
            // Atom lines left out are the cause, named by their own findings.
            findings.push(core::Diagnostic(core::Code::error(1001))
                              .with_message("the file contains no coordinate records")
                              .with_context(core::kRemedyLabel,
                                            "check that it is the coordinate file meant; a PDB file gives its atoms "
                                            "in ATOM and HETATM records"));
        }
        return std::unexpected(core::Findings(std::move(findings).finish()));
    }
    const bool shared_bonds = shared_ && (!shared_->connections.empty() || !shared_->link_requests.empty());
    if (shared_bonds || !connections.empty() || !link_requests.empty()) merge_bonds();
    if (!anisotropy_atoms.empty()) {
        // The atom and tensor columns grow together, so the test on one decides for both. With a
        // capacity of 1000, 499 entries are shrunk and 500 are left.
        if (anisotropy_atoms.capacity() / 2 > anisotropy_atoms.size()) {
            anisotropy_atoms.shrink_to_fit();
            anisotropy_tensors.shrink_to_fit();
        }
        data.anisotropy = core::AnisotropyTableBuilder::finish_columns(std::move(anisotropy_atoms),
                                                                       std::move(anisotropy_tensors), true);
    }
    build_secondary_structure();
    build_label_chains();
    if (branch_records != 0) {
        findings.push(core::Diagnostic(core::Code::warning(4101))
                          .with_message(std::to_string(branch_records) +
                                        " PDBQT BRANCH record(s) define a torsion tree that is not kept; a PDBQT "
                                        "write is rigid"));
    }
    build_annotations();
    // If no model was closed during the pass, the atom builder still holds everything and yields
    // both the chunks and the only coordinate frame. Otherwise the open model is completed as one
    // more frame.
    if (first_model_closed) {
        finish_frame();
    } else {
        core::BuiltChunks built = std::move(atoms).finish();
        data.chunks = core::SharedVec<core::AtomChunk>(std::move(built.chunks));
        frames.push_back(std::move(built.coordinates));
    }
    build_headers();
    // Stays zero when the chain table is too large for a 32-bit count; the error is recorded and
    // the models are then added with no chains.
    std::uint32_t chain_count = 0;
    if (data.topology.chains.size() > std::numeric_limits<std::uint32_t>::max()) {
        findings.push(core::Diagnostic(core::Code::error(1901))
                          .with_message("the chain table exceeds the supported index range"));
    } else {
        chain_count = static_cast<std::uint32_t>(data.topology.chains.size());
    }
    // Has to come before the pushes below, as the model table refuses a serial it already holds.
    // Every model is given the same chains, starting at 0, because the models share one topology.
    renumber_repeated_model_serials(model_serials, findings);
    for (const std::int32_t serial : model_serials) {
        if (!data.topology.models.push(serial, 0, chain_count)) {
            findings.push(core::Diagnostic(core::Code::error(3001)));
        }
    }
    if (frames.size() == 1) {
        data.coordinates = core::CoordinateStore::shared(std::move(frames.front()));
        // Reported only for a single frame, where one cell must serve the whole structure; with
        // several frames a differing cell can belong to its own model.
        if (later_cell_at) {
            findings.push(core::Diagnostic(core::Code::warning(1201))
                              .with_message("a CRYST1 after the atoms differs from the cell before them; the first "
                                            "cell is kept")
                              .at(*later_cell_at));
        }
    } else {
        // Counted before frames is moved away, as the cells have to be resolved for the same
        // number of models.
        const std::size_t models = frames.size();
        data.coordinates = core::CoordinateStore::per_model(std::move(frames), std::move(frame_values));
        // Each model keeps its own cell; the structure's is the first model's.
        if (!model_cells.empty()) {
            std::vector<std::optional<core::UnitCell>> cells = model_cells.resolve(models);
            data.cell = cells.front();
            data.coordinates.set_model_cells(std::move(cells));
        }
    }
    return core::Structure(std::move(data));
}

// Gives each repeat a new serial above the largest in the list and leaves first uses alone.
// Serials 1, 2, 2, 5, 1 become 1, 2, 6, 5, 7, with one warning for each change.
void renumber_repeated_model_serials(std::vector<std::int32_t>& serials, core::Diagnostics& findings) {
    if (serials.size() < 2) return;
    // Most files number their models once each: a sorted copy shows it
    // without a set node per model.
    std::vector<std::int32_t> sorted(serials);
    // Only the copy is sorted, because the position of a serial in the original list says which
    // model it belongs to.
    std::ranges::sort(sorted);
    if (std::ranges::adjacent_find(sorted) == sorted.end()) return;
    std::int32_t largest = sorted.back();
    std::unordered_set<std::int32_t> seen;
    seen.reserve(serials.size());
    for (std::int32_t& serial : serials) {
        if (seen.insert(serial).second) continue;
        // Past the largest 32-bit serial nothing is left to take; the model
        // table then refuses the repeat as it always has.
        if (largest == std::numeric_limits<std::int32_t>::max()) continue;
        const std::int32_t repeated = serial;
        // Counting up from the largest serial means a new number cannot clash with one that
        // appears later in the list.
        serial = ++largest;
        seen.insert(serial);
        findings.push(core::Diagnostic(core::Code::warning(1202))
                          .with_message("MODEL serial repeats an earlier model")
                          .with_context("serial", repeated)
                          .with_context("renumbered", serial));
    }
}

}  // namespace korvalin::pdb::reader
