/*
 * Checks that reading mmCIF atom rows batch by batch gives the same rows as reading the whole text
 * at once. Both results are flattened into one plain row type: the direct reader's structure is
 * walked model by model and atom by atom, while the batch source is drained until it stops giving
 * leases. Most inputs come from one generated two-model sample, read through windows and row
 * limits small enough to cut it in awkward places. Further tests pin what surrounds the rows:
 * where the loop ends, byte allowances, batch markers, retry after an error and compressed input.
 */
#include <gtest/gtest.h>

#include <span>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../core/io/io_test_support.hpp"
#include "cif/batch/batch_source.hpp"
#include "cif/reader/direct_reader.hpp"
#include "core/execution/context.hpp"
#include "core/io/source_file.hpp"
#include "core/structure/handles.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::cif {
namespace {

using core::testing::TempDir;

using TextSource = core::MemorySourceBytes;

// One atom row in the form both readers can give it.
struct Row {
    // Model numbers are widened to 64 bits so that values from either reader fit without a cast
    // that could change them.
    std::int64_t model;
    std::string chain, component, insertion, name, alt;
    std::int32_t sequence;
    std::uint32_t serial;
    std::uint8_t element;
    bool has_position;
    float x, y, z;
    float occupancy;
    // The occupancy value is compared even when it is marked absent, so both readers must also
    // agree on the number they store for a missing occupancy. Position and B factor are set to
    // zero instead when absent.
    bool occupancy_absent;
    float b_factor;
    std::optional<int> charge;
    bool hetero;

    // Floats are compared exactly, with no tolerance: both readers must turn the same text into
    // the same float.
    friend bool operator==(const Row&, const Row&) = default;
};

// Coordinates, occupancy and B factor are not printed, so two rows that look alike in a failure
// message may still differ there. The element is cast to int because a stream would write the
// 8-bit number as a character; q-999 stands for no charge.
void PrintTo(const Row& r, std::ostream* os) {
    *os << r.model << " " << r.chain << " " << r.component << " " << r.sequence << r.insertion << " " << r.name << " "
        << r.alt << " #" << r.serial << " e" << int(r.element) << " het" << r.hetero << " q" << r.charge.value_or(-999);
}

core::ExecutionContext context() { return core::ExecutionContext::builder().workers(1).finish(); }

std::vector<Row> direct_rows(const std::string& text, const core::ReadOptions& options = {}) {
    auto read = reader::read(std::string_view(text), options, context());
    // A fatal assertion cannot be used in a function that returns a value, so a failed read is
    // reported here and gives an empty list.
    EXPECT_TRUE(read) << (read ? "" : read.error().diagnostics.front().to_string());
    std::vector<Row> rows;
    if (!read) return rows;
    const core::Structure& s = read->structure;
    // At least one pass is made, so a structure that reports no coordinate models still yields its
    // rows, from the default positions.
    for (std::uint32_t m = 0; m < std::max<std::size_t>(1, s->coordinates.model_count()); ++m) {
        const auto positions = s.model_positions(m).value_or(s.positions());
        const core::StructureData& d = s.data();
        // Only the model number and the positions change between passes. Serial, names, occupancy,
        // B factor and charge are stored once per atom, so they repeat for each model; a text
        // compared through this function needs the same values in every model.
        for (const core::AtomRef atom : core::atom_refs(d)) {
            const core::ResidueRef residue = *atom.residue();
            const auto chain = d.topology.chains.containing(residue.index());
            const std::uint32_t a = atom.index().value();
            // Chunk columns are indexed from the chunk's own first atom: atom 103 in a chunk that
            // starts at 100 is entry 3.
            const core::AtomChunk& chunk = *core::find_chunk(d.chunks.span(), a);
            const auto occ = *chunk.occupancy(a - chunk.first_atom());
            const auto b = *chunk.b_factor(a - chunk.first_atom());
            const auto charge = *chunk.formal_charge(a - chunk.first_atom());
            // Presence is asked of the chunk, since the position array has an entry for the atom
            // either way; a missing position is written as zeros so that its stored content cannot
            // affect the comparison.
            const bool has_pos = chunk.position_presence(a - chunk.first_atom()) == core::Presence::Present;
            Row r{d.topology.models.number[m],
                  std::string(core::ChainRef(d, *chain).label().value_or("")),
                  std::string(atom.component_name().value_or("")),
                  std::string(residue.ins_code().value_or("")),
                  std::string(atom.name().value_or("")),
                  std::string(atom.alt_label().value_or("")),
                  d.topology.residues.number[residue.index().value()],
                  atom.atom_site_id().value_or(0),
                  atom.element()->atomic_number(),
                  has_pos,
                  has_pos ? positions[a][0] : 0.0f,
                  has_pos ? positions[a][1] : 0.0f,
                  has_pos ? positions[a][2] : 0.0f,
                  occ.first,
                  occ.second != core::Presence::Present,
                  b.second == core::Presence::Present ? b.first : 0.0f,
                  charge.second == core::Presence::Present ? std::optional<int>(charge.first) : std::nullopt,
                  d.topology.residues.is_hetero(residue.index())};
            rows.push_back(r);
        }
    }
    return rows;
}

// Copies each row into owned strings, so the rows stay valid after the lease that held the batch
// is gone.
void append_rows(std::vector<Row>& rows, const core::StructureBatch& batch) {
    auto text = [&](core::SymbolId id) { return std::string(batch.interner.resolve(id).value_or("")); };
    for (std::size_t i = 0; i < batch.rows; ++i) {
        const bool has_pos = !batch.position_absent[i];
        // An alternate location is stored as symbol id plus one, with 0 for none: 5 means symbol
        // 4. A charge counts only when its state is 0, and every other state becomes no charge.
        rows.push_back(Row{
            static_cast<std::int32_t>(batch.model[i]), text(batch.chain[i]), text(batch.component[i]),
            text(batch.insertion[i]), text(batch.atom_name[i]), batch.alt_loc[i] == 0 ? "" : text(batch.alt_loc[i] - 1),
            batch.sequence[i], batch.serial[i], batch.element[i], has_pos, has_pos ? batch.position[i][0] : 0.0f,
            has_pos ? batch.position[i][1] : 0.0f, has_pos ? batch.position[i][2] : 0.0f, batch.occupancy[i],
            batch.occupancy_absent[i] != 0, batch.b_factor_absent[i] ? 0.0f : batch.b_factor[i],
            batch.charge_state[i] == 0 ? std::optional<int>(batch.charge[i]) : std::nullopt, batch.heterogen[i] != 0});
    }
}

struct Drained {
    std::vector<Row> rows;
    // Start and end marker of each batch, in the order the batches came.
    std::vector<std::pair<int, int>> markers;
    std::optional<std::string> error;
};

// Collects rows and markers until something other than a lease comes back. An error leaves its
// message next to the rows read before it; the end of the rows, or no room, leaves the error
// empty. The source is only borrowed, so a test can go on using it afterwards, for its counters or
// for a second call.
Drained drain(core::BatchSource& source, std::uint64_t max_rows = 1000, std::uint64_t max_bytes = 1 << 22) {
    Drained out;
    const auto ctx = context();
    for (int guard = 0; guard < 100000; ++guard) {
        core::BatchOutcome outcome = source.next_batch(max_rows, max_bytes, ctx);
        if (auto* lease = std::get_if<core::BatchLease>(&outcome)) {
            append_rows(out.rows, **lease);
            out.markers.emplace_back((*lease)->start_marker, (*lease)->end_marker);
            continue;
        }
        if (auto* error = std::get_if<core::StructureBatchError>(&outcome)) out.error = error->message();
        break;
    }
    return out;
}

// The window size goes both to the byte source and to the reader, so the two agree.
MmcifBatchSource from_text(std::string text, std::size_t window = 1 << 16, core::ReadOptions options = {}) {
    return MmcifBatchSource(std::make_unique<TextSource>(std::move(text), window), window, options);
}

// An entity loop comes first, so a reader has to pass over another category before it meets the
// atoms. The atom loop has 19 columns, and each row appended to this header must supply 19 values.
constexpr std::string_view kHeader =
    "data_TEST\n#\n_entry.id TEST\n#\nloop_\n_entity.id\n_entity.type\n1 polymer\n#\n"
    "loop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.type_symbol\n_atom_site.label_atom_id\n"
    "_atom_site.label_alt_id\n_atom_site.label_comp_id\n_atom_site.label_asym_id\n_atom_site.label_entity_id\n"
    "_atom_site.label_seq_id\n_atom_site.pdbx_PDB_ins_code\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n"
    "_atom_site.Cartn_z\n_atom_site.occupancy\n_atom_site.B_iso_or_equiv\n_atom_site.pdbx_formal_charge\n"
    "_atom_site.auth_seq_id\n_atom_site.auth_asym_id\n_atom_site.pdbx_PDB_model_num\n";

// Two models of a few residues with hydrogens, alternate locations, quoted
// names, a hetero group, charges (one outside the range) and comments.
std::string sample(int residues = 12) {
    // Each model has three rows per residue, two more for every fourth residue, and one hetero
    // row. With 12 residues that is 36 + 6 + 1 = 43 rows per model and 86 in all; with 2 residues
    // it is 7 and 14.
    std::string text(kHeader);
    for (int model = 1; model <= 2; ++model) {
        // The id starts again in each model because the direct reader keeps one serial per atom
        // for all models; numbers that ran on would make the second model differ between the
        // readers.
        int id = 1;
        for (int r = 1; r <= residues; ++r) {
            const std::string n = std::to_string(r);
            const std::string m = std::to_string(model);
            // Captures the id by reference, so each call takes the next number. The B factor
            // follows the residue: residue 1 has 11.5, residue 12 has 22.5.
            auto row = [&](std::string_view group, std::string_view el, std::string_view name, std::string_view alt,
                           std::string_view comp, std::string_view x, std::string_view charge) {
                text += std::string(group) + " " + std::to_string(id++) + " " + std::string(el) + " " +
                        std::string(name) + " " + std::string(alt) + " " + std::string(comp) + " A 1 " + n + " ? " +
                        std::string(x) + " 2.5 -3.25 1.00 " + std::to_string(10 + r) + ".5 " + std::string(charge) +
                        " " + n + " A " + m + "\n";
            };
            row("ATOM", "N", "N", ".", "GLY", "1.125", "?");
            // The name holds an apostrophe inside double quotes and the coordinate is a quoted
            // number, so both readers must unquote before they interpret.
            row("ATOM", "C", "\"C'\"", ".", "GLY", "'4.5'", "0");
            row("ATOM", "H", "H", ".", "GLY", "0.5", "?");
            if (r % 4 == 0) {
                row("ATOM", "O", "OXT", "A", "GLY", "7", "-1");
                row("ATOM", "O", "OXT", "B", "GLY", "7.5", "200");
            }
            if (r % 5 == 0) text += "# a comment between rows\n";
        }
        text +=
            "HETATM " + std::to_string(id++) + " Fe FE . FE B . . ? 9 9 9 . . 3 . B " + std::to_string(model) + "\n";
    }
    // A loop of another category follows, so the atom rows end at a keyword and not at the end of
    // the text.
    text += "#\nloop_\n_struct_conf.id\nC1\n#\n";
    return text;
}

TEST(BatchSource, RowsEqualTheDirectReader) {
    const std::string text = sample();
    // A plain row is about 59 bytes long, so with the 64-byte window nearly every row crosses a
    // window edge; the largest window holds the whole text.
    for (const std::size_t window : {std::size_t{64}, std::size_t{100}, std::size_t{257}, std::size_t{1} << 16}) {
        auto source = from_text(text, window);
        // Seven rows at a time also makes batches end inside a residue and inside a model.
        const Drained got = drain(source, 7);
        ASSERT_FALSE(got.error) << *got.error << " window " << window;
        EXPECT_EQ(got.rows, direct_rows(text)) << "window " << window;
    }
}

TEST(BatchSource, CoordinateBeyondTheFloatRangeIsNoPosition) {
    // Found by fuzzing: the row held an infinite position marked present.
    std::string text = sample();
    // The search goes on from the place just replaced. The new text does not contain the old, so
    // the loop moves forward and ends. 1e39 is a valid double but lies above the largest float,
    // about 3.4e38.
    for (std::size_t at = text.find(" 1.125 "); at != std::string::npos; at = text.find(" 1.125 ", at)) {
        text.replace(at, 7, " 1e39 ");
    }
    core::ReadOptions recover;
    recover.mode = core::ParseMode::Recover;  // the unreadable coordinate fails a permissive read
    auto source = from_text(text, 1 << 16, recover);
    const Drained got = drain(source, 7);
    ASSERT_FALSE(got.error) << *got.error;
    const std::vector<Row> direct = direct_rows(text, recover);
    ASSERT_FALSE(direct.empty());
    // Checked on its own, because the comparison below would also pass if both readers gave the
    // same wrong position. The first row is one of those replaced.
    EXPECT_FALSE(direct.front().has_position);
    EXPECT_EQ(got.rows, direct);
}

TEST(BatchSource, FilteringOptionsKeepTheDirectReadersRows) {
    const std::string text = sample(5);
    // The sample has 18 rows per model, 5 of them hydrogens, so each option removes rows alone and
    // both act together on the first model.
    for (const bool first_model : {false, true}) {
        for (const bool no_hydrogens : {false, true}) {
            core::ReadOptions options;
            options.first_model_only = first_model;
            options.discard_hydrogens = no_hydrogens;
            auto source = from_text(text, 1 << 16, options);
            const Drained got = drain(source);
            EXPECT_EQ(got.rows, direct_rows(text, options)) << first_model << no_hydrogens;
        }
    }
    // A first model numbered 2 keeps its rows.
    std::string later = std::string(kHeader) +
                        "ATOM 1 C CA . GLY A 1 1 ? 1 2 3 1 10 ? 1 A 2\n"
                        "ATOM 1 C CA . GLY A 1 1 ? 4 5 6 1 10 ? 1 A 3\n";
    core::ReadOptions first;
    // The first model is the first one met, not the one numbered 1: the row of model 2 stays and
    // that of model 3 goes.
    first.first_model_only = true;
    auto source = from_text(later, 1 << 16, first);
    const Drained got = drain(source);
    // The count is asserted first because two empty lists would compare equal.
    ASSERT_EQ(got.rows.size(), 1u);
    EXPECT_EQ(got.rows, direct_rows(later, first));
}

TEST(BatchSource, LoopEndsWhereTheParserEndsIt) {
    // Each of the five rows tries a first value that could be taken for something else: a quoted
    // tag, a quoted data heading, stop_, and a lower-case hetatm. All are ordinary values, so none
    // of them ends the loop.
    const std::string body = std::string(kHeader) +
                             "ATOM 1 C CA . GLY A 1 1 ? 1 2 3 1 10 ? 1 A 1\n"
                             "'_x' 2 C CB . GLY A 1 1 ? 1 2 3 1 10 ? 1 A 1\n"
                             "'data_x' 3 C CG . GLY A 1 1 ? 1 2 3 1 10 ? 1 A 1\n"
                             "stop_ 4 C CD . GLY A 1 1 ? 1 2 3 1 10 ? 1 A 1\n"
                             "hetatm 5 C CE . GLY A 1 1 ? 1 2 3 1 10 ? 1 A 1\n";
    // Every tail ends the loop in its own way: a data heading in either case, a new loop, a lone
    // tag, a save frame. The first tail opens another block with its own atom_site loop, whose row
    // must not be added to the five.
    for (std::string_view tail : {"DATA_next\nloop_\n_atom_site.id\n9\n", "data_next\n_x.y 1\n", "loop_\n_x.y\n1\n",
                                  "_x.y 1\n", "save_frame\n_x.y 1\nsave_\n"}) {
        const std::string text = body + std::string(tail);
        auto source = from_text(text);
        const Drained got = drain(source);
        ASSERT_EQ(got.rows.size(), 5u) << tail;
        EXPECT_EQ(got.rows, direct_rows(text)) << tail;
        // The group name is matched by exact case, so hetatm does not mark a hetero atom.
        EXPECT_FALSE(got.rows[4].hetero);
    }
}

TEST(BatchSource, NoAtomSiteLoopGivesTheEnd) {
    // Four ways to have no usable loop: another category only, atom_site items outside a loop, a
    // tag in the wrong case, and a loop that stands only in the second block.
    for (std::string_view text :
         {"data_x\n_cell.length_a 5\n", "data_x\n_atom_site.id 1\n_atom_site.Cartn_x 1\n",
          "data_x\nloop_\n_atom_site.ID\n1\n2\n", "data_a\n_x.y 1\ndata_b\nloop_\n_atom_site.id\n1\n"}) {
        auto source = from_text(std::string(text));
        const auto ctx = context();
        EXPECT_TRUE(std::holds_alternative<core::EndOfBatches>(source.next_batch(10, 1 << 20, ctx))) << text;
        // Asking again after the end must give the end again.
        EXPECT_TRUE(std::holds_alternative<core::EndOfBatches>(source.next_batch(10, 1 << 20, ctx)));
    }
}

TEST(BatchSource, AllowanceAndCapacity) {
    const std::string text = sample(2);
    auto source = from_text(text);
    const auto ctx = context();
    // One byte below what the first row needs. The call fails without using up the row, which the
    // last call in this test then reads from the same source.
    auto outcome = source.next_batch(10, 65'663, ctx);
    auto* error = std::get_if<core::StructureBatchError>(&outcome);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message(), "record requires 65664 bytes but demand permits 65663");
    EXPECT_EQ(error->to_diagnostic().code, core::Code::error(5101));

    // A limit of zero rows or zero bytes is answered as no room, not as an error, and also leaves
    // the source where it was.
    EXPECT_TRUE(std::holds_alternative<core::NoBatchRoom>(source.next_batch(0, 1 << 20, ctx)));
    EXPECT_TRUE(std::holds_alternative<core::NoBatchRoom>(source.next_batch(10, 0, ctx)));

    outcome = source.next_batch(10, 65'664, ctx);
    auto* lease = std::get_if<core::BatchLease>(&outcome);
    ASSERT_NE(lease, nullptr);
    // Ten rows were allowed, but the bytes suffice for just one, so the byte limit decides.
    EXPECT_EQ((*lease)->rows, 1u);
    EXPECT_EQ((*lease)->source, (core::BatchSourceWords{0, 0, 0}));
}

TEST(BatchSource, MarkersAndIdentities) {
    const std::string text = sample(2);  // 7 rows per model, 14 in all
    auto source = from_text(text);
    const Drained got = drain(source, 5);
    // 14 rows by 5 give batches of 5, 5 and 4. The first starts with 0 and later ones with 3; the
    // short last batch ends with 0.
    EXPECT_EQ(got.markers, (std::vector<std::pair<int, int>>{{0, 3}, {3, 3}, {3, 0}}));
    EXPECT_EQ(source.rows_delivered(), 14u);

    auto exact = from_text(text);
    const Drained full = drain(exact, 7);
    // By 7, both batches are full. The second ends with 3 although no row follows it, unlike the
    // short batch above.
    EXPECT_EQ(full.markers, (std::vector<std::pair<int, int>>{{0, 3}, {3, 3}}));
    EXPECT_EQ(exact.batches_delivered(), 2u);
}

TEST(BatchSource, RetryAfterAFailureReadsTheSameRows) {
    // The first row's atom name alone outgrows a small allowance.
    const std::string long_name(70'000, 'X');
    const std::string text = std::string(kHeader) + "ATOM 1 C " + long_name +
                             " . GLY A 1 1 ? 1 2 3 1 10 ? 1 A 1\nATOM 2 C CB . GLY A 1 1 ? 1 2 3 1 10 ? 1 A 1\n";
    // The window of 131,072 bytes holds the whole 70,000-byte name, so it is the byte allowance
    // that fails and not the window.
    auto source = from_text(text, 1 << 17);
    const auto ctx = context();
    auto outcome = source.next_batch(1, 65'664, ctx);
    auto* error = std::get_if<core::StructureBatchError>(&outcome);
    ASSERT_NE(error, nullptr);
    EXPECT_NE(error->get_if<core::StructureBatchError::DemandExceeded>(), nullptr) << error->message();
    const Drained got = drain(source, 1, 1 << 20);
    ASSERT_EQ(got.rows.size(), 2u);
    EXPECT_EQ(got.rows[0].name, long_name);
    // The start marker is still 0, so the failed call did not count as the first batch.
    EXPECT_EQ(got.markers.front(), (std::pair<int, int>{0, 3}));
}

TEST(BatchSource, TokenLongerThanAWindow) {
    const std::string text =
        std::string(kHeader) + "ATOM 1 C\n;" + std::string(300, 'x') + "\n;\n. GLY A 1 1 ? 1 2 3 1 10 ? 1 A 1\n";
    // The 300-byte text field cannot fit into a 128-byte window, which must come out as an error
    // and not as a cut value.
    auto source = from_text(text, 128);
    const Drained got = drain(source);
    ASSERT_TRUE(got.error);
    EXPECT_TRUE(got.error->starts_with("record requires ")) << *got.error;

    // Here the window is ample, so the missing closing semicolon is the cause and must be the one
    // named.
    auto open = from_text(std::string(kHeader) + "ATOM 1 C\n;never closed\n", 1 << 16);
    const Drained unterminated = drain(open);
    ASSERT_TRUE(unterminated.error);
    EXPECT_NE(unterminated.error->find("multiline CIF value was not terminated"), std::string::npos);
}

TEST(BatchSource, CompressedInputsThroughSpillGiveTheSameRows) {
    // Declared first and so destroyed last, after the sources that read the files in it.
    TempDir dir;
    const std::string text = sample(30);
    const auto ctx =
        core::ExecutionContext::builder().workers(1).temporary_storage(dir.path() / "spill", 1 << 24).finish();
    // The text is many times longer than 512 bytes, so each source has to move its window again
    // and again.
    const std::size_t window = 512;
    auto plain = core::WindowedFile::open(dir.write("in.cif", text), window, ctx);
    auto gz = core::open_gzip(dir.write("in.cif.gz", core::testing::gzip_member(text)), window, ctx);
    auto zst = core::open_zstd(dir.write("in.cif.zst", core::testing::zstd_frame(text)), window, ctx);
    // All three are checked before any is dereferenced below.
    ASSERT_TRUE(plain && gz && zst);
    const std::vector<Row> expected = direct_rows(text);
    std::vector<std::unique_ptr<core::SourceBytes>> sources;
    sources.push_back(std::make_unique<core::WindowedSourceFile>(std::move(*plain)));
    sources.push_back(std::make_unique<core::WindowedSourceFile>(std::move(*gz)));
    sources.push_back(std::make_unique<core::WindowedSourceFile>(std::move(*zst)));
    for (auto& s : sources) {
        // Takes over the byte source, so each entry of the list serves for one drain.
        MmcifBatchSource source(std::move(s), window, core::ReadOptions{});
        const Drained got = drain(source, 50);
        ASSERT_FALSE(got.error) << *got.error;
        EXPECT_EQ(got.rows, expected);
    }
}

}  // namespace
}  // namespace korvalin::cif
