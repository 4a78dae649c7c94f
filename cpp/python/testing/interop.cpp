// Private helpers of the Arrow export tests: structures with the features
// the atom, residue, chain and bond tables must export, windows and batches
// asked for directly, and files written from the batches of several tables.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "core/chunk/chunk_builder.hpp"
#include "core/structure/coordinate_store.hpp"
#include "core/structure/structure_data.hpp"
#include "interop/columnar/atoms.hpp"
#include "interop/columnar/bond.hpp"
#include "interop/columnar/chain.hpp"
#include "interop/columnar/residue.hpp"
#include "interop/file/ipc_writer.hpp"
#include "interop/file/parquet_writer.hpp"
#include "interop/tensor/dlpack.hpp"
#include "python/interop/atom_tables.hpp"
#include "python/testing/fillers.hpp"
#include "python/common/arrow_stream.hpp"
#include "python/root/structure.hpp"

namespace nb = nanobind;

namespace korvalin::python {
namespace {

namespace columnar = korvalin::interop::columnar;
namespace file = korvalin::interop::file;
namespace arrow = korvalin::interop::arrow;

// Both overloads exist so that one generic lambda in write_atom_batches can turn either writer's
// error into text, whether that error is already a string or an ArrowError.
std::string text_of(const std::string& text) { return text; }
std::string text_of(const arrow::ArrowError& error) { return error.to_string(); }

// A structure built for the Arrow export tests: `residues` residues of
// `atoms_per_residue` carbon atoms named "CA" in one chain "A" (or one chain
// per residue with `chain_per_residue`), atom i at (i, 2i, 3i) with
// occupancy 0.5 and B-factor i. Options (dict):
//   "occupancy": {row: "unknown" | "absent"}; "element": {row: number};
//   "altloc": {row: text}; "label_seq": {residue: int or None};
//   "no_position": [row, ...];
//   "plddt": "real" | "integer" (value row + 0.5 / row, all present);
//   "encoded_occupancy": True (one chunk whose occupancies are constant);
//   "ragged": True (two per-model structures of this one);
//   "bonds": [(a, b, order code, kind text or None)]; "bond_count": n
//   (bonds (i, i + 1), single, no kind).
core::Structure test_structure(std::uint32_t residues, std::uint32_t atoms_per_residue, bool chain_per_residue,
                               const nb::dict& options) {
    core::StructureData data;
    // Ids come from this structure's own symbol table, which moves into the result together with
    // the records that hold them.
    auto intern = [&](std::string_view text) { return *data.symbols.intern(text); };
    // A missing key gives a null object, which is not the same as a stored None, so callers test
    // is_valid(). For "ragged" and "encoded_occupancy" that test is all there is: the key's
    // presence turns them on and the value is not read.
    auto option = [&](const char* key) -> nb::object {
        return options.contains(key) ? nb::borrow(options[key]) : nb::object();
    };
    nb::object occupancy = option("occupancy"), element = option("element"), altloc = option("altloc");
    // Null when the map was not given or has no entry for the row. An entry whose value is None
    // comes back valid, which "label_seq" relies on to tell "no number" from "not overridden".
    auto lookup = [](const nb::object& map, std::uint32_t row) -> nb::object {
        if (!map.is_valid() || !nb::cast<nb::dict>(map).contains(nb::int_(row))) return nb::object();
        return map[nb::int_(row)];
    };
    core::ChunkBuilder builder;
    core::SymbolId ca = intern("CA"), ala = intern("ALA");
    // Running atom index over all residues. It keys the per-atom options and fixes positions and
    // B-factors, and after the loops it is the atom count that sizes the "plddt" column.
    std::uint32_t row = 0;
    for (std::uint32_t r = 0; r < residues; ++r) {
        core::ResidueRecord residue;
        residue.name = ala;
        residue.number = static_cast<std::int32_t>(r + 1);
        residue.auth_number = residue.number;
        // Keyed by the zero-based residue index, not by its number: {0: 7} changes the residue
        // numbered 1. The author number was copied beforehand, so it keeps r + 1 and the two
        // numberings can differ.
        if (nb::object seq = lookup(option("label_seq"), r); seq.is_valid()) {
            residue.number = seq.is_none() ? core::NO_SEQUENCE_NUMBER : nb::cast<std::int32_t>(seq);
        }
        // The atom run is half-open and must be pushed before the inner loop advances row. With
        // two atoms per residue, residue 1 gets [2, 4).
        if (!data.topology.residues.push(residue, row, row + atoms_per_residue))
            throw nb::value_error("residue refused");
        for (std::uint32_t a = 0; a < atoms_per_residue; ++a, ++row) {
            core::AtomRecord atom;
            float x = static_cast<float>(row);
            atom.position = core::Vec3f{x, 2 * x, 3 * x};
            atom.occupancy = 0.5f;
            atom.occupancy_presence = core::Presence::Present;
            atom.b_factor = x;
            atom.b_factor_presence = core::Presence::Present;
            atom.name = ca;
            atom.residue = core::ResidueIndex(r);
            atom.element = core::Element(6);
            // Only the presence changes; the stored value stays 0.5. Any word other than "unknown"
            // means absent.
            if (nb::object state = lookup(occupancy, row); state.is_valid()) {
                atom.occupancy_presence =
                    nb::cast<std::string>(state) == "unknown" ? core::Presence::Unknown : core::Presence::Absent;
            }
            // The whole list is scanned for each atom, so its order and repeats do not matter and
            // a row beyond the last atom matches nothing. The cost is atoms times list length,
            // which suits short lists.
            if (nb::object rows = option("no_position"); rows.is_valid()) {
                for (nb::handle absent : rows) {
                    if (nb::cast<std::uint32_t>(absent) == row) atom.position.reset();
                }
            }
            // The cast is to eight bits, so a number outside 0 to 255 fails here instead of
            // wrapping to another element.
            if (nb::object number = lookup(element, row); number.is_valid()) {
                atom.element = core::Element(nb::cast<std::uint8_t>(number));
            }
            if (nb::object label = lookup(altloc, row); label.is_valid()) {
                atom.alt_id = core::AltId::from_label(intern(nb::cast<std::string>(label)));
            }
            builder.push(atom);
        }
    }
    // Finishing consumes the builder and yields the chunks and the coordinates as two parts. Both
    // must come from the same build so that their rows line up.
    core::BuiltChunks built = std::move(builder).finish();
    data.chunks = core::SharedVec<core::AtomChunk>(std::move(built.chunks));
    data.coordinates = core::CoordinateStore::shared(std::move(built.coordinates));
    // Without residues there is no chain in either mode, which avoids a chain "A" over an empty
    // range. Four residues give four chains or one.
    std::uint32_t chain_rows = chain_per_residue ? residues : (residues > 0 ? 1 : 0);
    for (std::uint32_t c = 0; c < chain_rows; ++c) {
        core::ChainRecord chain;
        chain.label = intern(chain_per_residue ? "C" + std::to_string(c) : std::string("A"));
        // Half-open residue range: with one chain per residue, chain "C2" covers [2, 3); otherwise
        // "A" covers [0, residues).
        std::uint32_t first = chain_per_residue ? c : 0, end = chain_per_residue ? c + 1 : residues;
        if (!data.topology.chains.push(chain, first, end)) throw nb::value_error("chain refused");
    }
    // One entry per atom, so this has to follow the atom loop. Any word other than "real" selects
    // the integer column; row 3 holds 3.5 in the real one and 3 in the integer one.
    if (nb::object kind = option("plddt"); kind.is_valid()) {
        if (nb::cast<std::string>(kind) == "real") {
            std::vector<std::pair<double, core::Presence>> entries;
            for (std::uint32_t i = 0; i < row; ++i) entries.emplace_back(i + 0.5, core::Presence::Present);
            data.annotations.insert("plddt", core::AtomAnnotation(*core::RealColumn::from_entries(std::move(entries))));
        } else {
            std::vector<std::pair<std::int64_t, core::Presence>> entries;
            for (std::uint32_t i = 0; i < row; ++i) entries.emplace_back(i, core::Presence::Present);
            data.annotations.insert("plddt",
                                    core::AtomAnnotation(*core::IntegerColumn::from_entries(std::move(entries))));
        }
    }
    // "bonds" and "bond_count" fill the same builder, listed bonds first, so giving both options
    // yields the two sets together.
    core::BondTableBuilder bonds;
    if (nb::object list = option("bonds"); list.is_valid()) {
        for (nb::handle item : list) {
            core::BondRecord bond;
            bond.atom_a = core::AtomIndex(nb::cast<std::uint32_t>(item[0]));
            bond.atom_b = core::AtomIndex(nb::cast<std::uint32_t>(item[1]));
            bond.order = static_cast<core::BondOrder>(nb::cast<std::uint8_t>(item[2]));
            if (!item[3].is_none()) bond.kind = core::OptionalSymbol(intern(nb::cast<std::string>(item[3])));
            bonds.push(bond);
        }
    }
    // A count of n names atoms 0 to n, so the structure needs at least n + 1 atoms for both ends
    // of the last bond to exist.
    if (nb::object count = option("bond_count"); count.is_valid()) {
        for (std::uint32_t i = 0; i < nb::cast<std::uint32_t>(count); ++i) {
            bonds.push({core::AtomIndex(i), core::AtomIndex(i + 1), {}, core::BondOrder::Single, {}});
        }
    }
    // Runs even when no bond was asked for, so the structure then gets an empty table that still
    // carries the availability flag.
    data.bonds = std::move(bonds).finish_with_availability(true);
    // Rewrites chunk 0 alone, so the option needs at least one chunk, and further chunks of a
    // larger structure would keep the encoding they were built with.
    if (option("encoded_occupancy").is_valid()) {
        core::AtomChunk& chunk = data.chunks.mut()[0];
        core::AtomChunkColumns columns = chunk.columns();
        // These bits read as an IEEE single are 0.5 (exponent field 126, hence 2 to the power -1),
        // the occupancy each atom was given above. Only the encoding changes, so the chunk's atom
        // range and summary can be reused below.
        columns.occupancy = core::EncodedColumn<float>(core::EncodedColumn<float>::Constant{0x3F000000u, chunk.rows()});
        chunk = core::AtomChunk(chunk.first_atom(), chunk.end_atom(), chunk.summary(), std::move(columns));
    }
    core::Structure structure(std::move(data));
    // The outer structure copies the finished one, topology and annotations included, and replaces
    // only its coordinates with a store made of the same structure twice. This must come last, so
    // that both models carry the other options.
    if (option("ragged").is_valid()) {
        core::StructureData outer = structure.data();
        outer.coordinates = core::CoordinateStore::ragged({structure, structure});
        return core::Structure(std::move(outer));
    }
    return structure;
}

}  // namespace

// Structures enter Python through PyStructure::wrap, and the table probes read them back through
// their handle. Table and writer errors are returned as text by write_atom_batches and
// table_batch_error, so a test can compare the wording without catching an exception.
void bind_interop_testing(nb::module_& m) {
    // DLPack tensors made and not yet deleted (capsule release checks).
    m.def("dlpack_live_tensors", [] { return korvalin::interop::tensor::live_tensor_count(); });
    // Three atoms whose one coordinate block holds two positions.
    m.def("structure_without_coordinates", [] {
        // The topology and chunks still describe three atoms after the coordinates are replaced,
        // so row 2 has no position in the block.
        core::StructureData data = test_structure(1, 3, false, nb::dict()).data();
        std::vector<core::Vec3f> two(2, core::Vec3f{0, 0, 0});
        data.coordinates = core::CoordinateStore::shared(core::CoordinateBlock::from_positions(two));
        return PyStructure::wrap(core::Structure(std::move(data)));
    });
    m.def(
        "atom_table_structure",
        [](std::uint32_t residues, std::uint32_t atoms_per_residue, bool chain_per_residue, nb::dict options) {
            return PyStructure::wrap(test_structure(residues, atoms_per_residue, chain_per_residue, options));
        },
        nb::arg("residues"), nb::arg("atoms_per_residue") = 1, nb::arg("chain_per_residue") = false,
        nb::arg("options") = nb::dict());
    // The capsule of rows [start, end) of the atom table.
    m.def("atom_table_window", [](const PyStructure& s, std::uint64_t start, std::uint64_t end) {
        // The bounds are passed on unchanged; the table decides what happens to a window outside
        // its rows.
        return interop::arrow_capsule(columnar::AtomTable(s.handle).arrow_stream_rows(start, end));
    });
    m.def("residue_table_window", [](const PyStructure& s, std::uint64_t start, std::uint64_t end) {
        return interop::arrow_capsule(columnar::ResidueTable(s.handle).arrow_stream_rows(start, end));
    });
    // Writes the atom batches of several structures (of one schema, each
    // table with its own dictionaries) into one file of `format` ("ipc" or
    // "parquet"); the error text, or None.
    m.def("write_atom_batches",
          [](const std::string& format, nb::list structures, const std::string& path) -> nb::object {
              std::vector<columnar::AtomTable> tables;
              for (nb::handle item : structures) tables.emplace_back(nb::cast<const PyStructure&>(item).handle);
              // The file is assembled in memory, and the output path is opened only after the
              // writer has finished without error. A refused batch therefore leaves an existing
              // file at that path untouched.
              file::StringSink sink;
              // Generic over the writer, since both kinds offer write and finish. It stops at the
              // first error and returns its text; an empty optional means that all batches were
              // written and the file was finished.
              auto each = [&](auto& writer) -> std::optional<std::string> {
                  for (const auto& table : tables) {
                      for (std::size_t k = 0; k < table.batch_count(); ++k) {
                          auto batch = table.batch(k);
                          if (!batch) return batch.error().to_string();
                          // The writer was opened with the first table's schema, so each batch is
                          // put on that same schema while keeping its own columns. Two structures
                          // with two batches each give four batches in one file.
                          auto rebuilt = arrow::RecordBatch::make(tables.front().schema(), batch->columns());
                          if (!rebuilt) return rebuilt.error().to_string();
                          if (auto done = writer.write(*rebuilt); !done) return text_of(done.error());
                      }
                  }
                  if (auto done = writer.finish(); !done) return text_of(done.error());
                  return std::nullopt;
              };
              std::optional<std::string> failure;
              if (format == "ipc") {
                  auto writer = file::IpcFileWriter::open(sink, tables.front().schema());
                  // The two writers report a failed open differently: this error has to be
                  // converted to text, while the Parquet one is used as text directly.
                  failure = writer ? each(*writer) : std::optional(writer.error().to_string());
              } else {
                  auto writer = file::ParquetFileWriter::open(sink, tables.front().schema());
                  failure = writer ? each(*writer) : std::optional(writer.error());
              }
              if (failure) return nb::cast(*failure);
              std::FILE* out = std::fopen(path.c_str(), "wb");
              // Failing to open the path raises a value error, unlike the batch and writer
              // failures, which are returned as text.
              if (out == nullptr) throw nb::value_error("cannot open the output");
              std::fwrite(sink.bytes().data(), 1, sink.bytes().size(), out);
              std::fclose(out);
              return nb::none();
          });
    // The error text of batch k of a table ("atoms", "residues", "chains",
    // "bonds"), None when the batch builds.
    m.def("table_batch_error", [](const std::string& table, const PyStructure& s, std::uint64_t k) -> nb::object {
        // Takes the result of any table's batch call and drops the batch itself; only success or
        // the error text reaches Python. The temporary table lives until the end of the full
        // expression, so it outlasts this call.
        auto text = [](const auto& batch) -> nb::object {
            return batch ? nb::none() : nb::cast(batch.error().to_string());
        };
        if (table == "atoms") return text(columnar::AtomTable(s.handle).batch(k));
        if (table == "residues") return text(columnar::ResidueTable(s.handle).batch(k));
        if (table == "chains") return text(columnar::ChainTable(s.handle).batch(k));
        // Any word other than the three tested above ends up here, not just "bonds".
        return text(columnar::BondTable(s.handle).batch(k));
    });
}

}  // namespace korvalin::python
