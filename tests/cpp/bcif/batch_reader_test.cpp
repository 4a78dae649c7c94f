// The BinaryCIF batch reader: the offset index, the streaming decoders and
// the batch source, against the direct reader over the same files.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "atom_site_pack.hpp"
#include "bcif/container/document.hpp"
#include "bcif/reader/batch/source.hpp"
#include "bcif/reader/direct/reader.hpp"
#include "biotite_test_data.hpp"
#include "core/execution/context.hpp"
#include "core/io/input_buffer.hpp"
#include "core/io/structure_batch.hpp"
#include "core/structure/structure_data.hpp"
#include "test_paths.hpp"

namespace korvalin::bcif::reader::batch {
namespace {

using namespace bcif::testing;

// The same 1 MiB window serves every memory source here and is also passed to
// BcifBatchSource::open.
constexpr std::size_t kWindow = 1 << 20;

// Builds a fresh std::string from the bytes, so the source never points into the caller's vector
// and temporaries such as with_row_count(...) can be passed straight in.
std::unique_ptr<core::SourceBytes> memory(const Bytes& bytes) {
    return std::make_unique<core::MemorySourceBytes>(std::string(bytes.begin(), bytes.end()), kWindow);
}

// A path that cannot be opened gives an empty vector and no error here, so a missing fixture shows
// up later as a failure of whichever reader gets the bytes.
Bytes file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

core::ExecutionContext context() { return core::ExecutionContext::builder().workers(1).finish(); }

// Folds the result of an index build into one string: "ok" on success, the full diagnostic text
// otherwise. That lets the tests compare success and failure with the same kind of assertion.
std::string index_error(const Bytes& bytes) {
    auto source = memory(bytes);
    auto built = index::build(*source, 1 << 20, context());
    return built ? "ok" : built.error().to_string();
}

// A file whose only category holds `rows` in the map under the given header bytes.
Bytes with_row_count(const Bytes& count_bytes) {
    // The count is written raw, so a test can choose a marker the packer would not pick for the
    // number, or one that is no valid count at all. The column list stays empty because these
    // tests look only at the row count.
    return file(1, [&](Packer& pk) {
        block(pk, "B", 1, [&](Packer& b) {
            b.pack_map(3);
            str(b, "name");
            str(b, "_atom_site");
            str(b, "rowCount");
            raw(b, count_bytes);
            str(b, "columns");
            b.pack_array(0);
        });
    });
}

TEST(OffsetIndex, CategoriesCountsAndTruncation) {
    const Bytes no_blocks = packed([](Packer& pk) {
        pk.pack_map(1);
        str(pk, "version");
        str(pk, "0.3.0");
    });
    // The inner "data" map declares a single entry and carries the payload without any "encoding",
    // so the column's encoded data lacks one of its two parts.
    const Bytes only_data = one_category("_atom_site", 1, 1, [](Packer& c) {
        c.pack_map(2);
        str(c, "name");
        str(c, "id");
        str(c, "data");
        c.pack_map(1);
        str(c, "data");
        bin(c, Bytes{1});
    });
    // 0xFF is MessagePack's one-byte form of -1, so the last case is a well-formed integer that is
    // refused for its sign.
    for (const auto& [bytes, message] : std::vector<std::pair<Bytes, std::string>>{
             {no_blocks, "error[KORVALIN-E2001]: BinaryCIF block contains no atom_site category"},
             {only_data, "error[KORVALIN-E1401]: BinaryCIF encoded data is incomplete"},
             {with_row_count({0xFF}), "error[KORVALIN-E1401]: BinaryCIF row count is not an unsigned integer"},
         }) {
        EXPECT_EQ(index_error(bytes), message);
    }
    // An empty path macro means the component file is not configured, and this check is then left
    // out.
    if (std::string components = KORVALIN_BIOTITE_COMPONENTS; !components.empty()) {
        EXPECT_EQ(index_error(file_bytes(components)),
                  "error[KORVALIN-E2001]: BinaryCIF block contains no atom_site category");
    }

    // A signed 16-bit 300 reads as 300, as the direct reader reads it.
    auto source = memory(with_row_count({0xD1, 0x01, 0x2C}));
    // 0xD1 marks a signed 16-bit integer in big-endian order, so 01 2C is 1 x 256 + 44 = 300. A
    // signed marker is accepted as long as the value itself is not negative.
    auto built = index::build(*source, 1 << 20, context());
    ASSERT_TRUE(built.has_value()) << built.error().to_string();
    EXPECT_EQ(built->atom_site()->row_count, 300u);

    // A cut inside a skipped payload fails only when a later byte is needed.
    const auto columns = std::vector<Col>{{"id", ints({1, 2}), {}}};
    // Builds the same two-entry file with the 64-byte "tail" entry either before or after
    // "dataBlocks". The index has no use for that key, so in both orders its payload is something
    // to step over.
    auto with_tail = [&](bool tail_first) {
        return packed([&](Packer& pk) {
            pk.pack_map(2);
            if (tail_first) {
                str(pk, "tail");
                bin(pk, Bytes(64, 7));
            }
            str(pk, "dataBlocks");
            pk.pack_array(1);
            block(pk, "B", 1, [&](Packer& b) { pack_category(b, "_atom_site", 2, columns); });
            if (!tail_first) {
                str(pk, "tail");
                bin(pk, Bytes(64, 7));
            }
        });
    };
    Bytes last = with_tail(false);
    // Half of the tail's 64 payload bytes are gone, but nothing follows them, so the index never
    // has to read beyond the cut.
    last.resize(last.size() - 32);
    EXPECT_EQ(index_error(last), "ok");
    Bytes first = with_tail(true);
    // Here the cut at byte 40 also falls inside the tail payload, yet "dataBlocks" should come
    // after it. Stepping over 64 bytes lands past the end, and the next key cannot be read.
    first.resize(40);
    EXPECT_EQ(index_error(first), "error[KORVALIN-E1401]: truncated BinaryCIF MessagePack value");
}

// The values of an integer chain over `payload`, or the first failure.
std::string stream_values(std::uint32_t count, const std::function<void(Packer&)>& steps, const Bytes& payload) {
    // The steps are wrapped in an array header of `count` elements to form an encoding list.
    // `steps` must therefore pack exactly `count` descriptors, in encoding order; decoding applies
    // them from the last to the first.
    const Bytes list = packed([&](Packer& pk) {
        pk.pack_array(count);
        steps(pk);
    });
    // The source for the list is a temporary that is gone after this statement, so the parsed
    // encodings have to stand on their own. The payload's source is a named variable because every
    // next() call below reads from it.
    auto encodings = stream_primitive::read_encoding(*memory(list), 0, list.size(), 64);
    if (!encodings) return encodings.error().to_string();
    auto source = memory(payload);
    auto stream = IntegerStream::make(*encodings, 0, payload.size());
    if (!stream) return stream.error().to_string();
    std::string out;
    // Each step has three outcomes: an error, an empty optional at the end of the stream, or a
    // value. Values read before an error stay in front of its text, so a test that expects the
    // bare error also checks that nothing was yielded first.
    for (;;) {
        auto v = stream->next(*source);
        if (!v) return out + v.error().to_string();
        if (!*v) return out;
        out += std::to_string(**v) + " ";
    }
}

TEST(Streams, PackingRunsDeltasAndOffsets) {
    auto packed_int8 = [](Packer& pk) {
        packing(pk, 1, false, 1);
        byte_array(pk, 1);
    };
    // An Int8 packing adds up elements for as long as they equal a limit, 127 or -128, and ends
    // the value at the first other one: 127 + 127 + 5 = 259 and -128 - 3 = -131.
    EXPECT_EQ(stream_values(2, packed_int8, words<std::int8_t>({127, 127, 5, -128, -3})), "259 -131 ");
    // 127 is the upper limit and so promises a further element. With the payload at its end the
    // value can't be completed, and no partial 127 is yielded.
    EXPECT_EQ(stream_values(2, packed_int8, words<std::int8_t>({127})),
              "error[KORVALIN-E1401]: unterminated BinaryCIF packed integer");
    // The payload is read as (value, count) pairs: three 7s, no 8 and two 9s. A run of zero length
    // must be passed over without yielding a value and without being taken for the end of the
    // stream.
    EXPECT_EQ(stream_values(
                  2,
                  [](Packer& pk) {
                      run_length(pk, 5);
                      byte_array(pk, 3);
                  },
                  words<std::int32_t>({7, 3, 8, 0, 9, 2})),
              "7 7 7 9 9 ");
    // The origin 10 is added to the running sum, not yielded itself: 10 + 1 = 11, 11 + 1 = 12, 12
    // - 2 = 10.
    EXPECT_EQ(stream_values(
                  2,
                  [](Packer& pk) {
                      delta(pk, 10);
                      byte_array(pk, 3);
                  },
                  words<std::int32_t>({1, 1, -2})),
              "11 12 10 ");

    // The offsets are checked against a dictionary of 5 bytes. Equal neighbours such as 2, 2 are
    // allowed and describe an empty string; a falling pair, a first offset other than 0 and a last
    // offset other than 5 are each refused.
    const std::vector<std::pair<std::vector<std::uint32_t>, std::string>> offsets = {
        {{0, 2, 2, 5}, "ok"},
        {{0, 3, 2, 5}, "error[KORVALIN-E1401]: BinaryCIF string offsets are not ordered"},
        {{1, 5}, "error[KORVALIN-E1401]: BinaryCIF string offsets do not start at zero"},
        {{0, 4}, "error[KORVALIN-E1401]: BinaryCIF string offsets do not span dictionary"},
    };
    for (const auto& [list, message] : offsets) {
        auto valid = stream_primitive::validate_offsets(5, list);
        EXPECT_EQ(valid ? "ok" : valid.error().to_string(), message);
    }
}

// --- The batch source ---

std::expected<std::unique_ptr<BcifBatchSource>, core::StructureBatchError> open_bytes(const Bytes& bytes,
                                                                                      core::ReadOptions options = {}) {
    return BcifBatchSource::open(memory(bytes), kWindow, options, context());
}

// Adds the context items as label=value after the text, since to_string() alone does not show them
// in these expectations. One comparison then covers the code, the message and the context.
std::string summary(const core::Diagnostic& d) {
    std::string text = d.to_string();
    for (const auto& item : d.context) text += " " + item.label + "=" + item.value;
    return text;
}

// A lease and the end of the batches both give "no failure", so this text alone does not tell
// whether rows came back.
std::string failure(const core::BatchOutcome& outcome) {
    if (const auto* e = std::get_if<core::StructureBatchError>(&outcome)) return summary(e->to_diagnostic());
    return "no failure";
}

// Every batch of `rows` rows, drained.
std::vector<std::shared_ptr<const core::StructureBatch>> drain(BcifBatchSource& source, std::uint64_t rows) {
    std::vector<std::shared_ptr<const core::StructureBatch>> out;
    for (;;) {
        // The lease lives for one round of the loop only. The shared pointer taken from it is what
        // keeps the batch alive in `out`.
        core::BatchOutcome next = source.next_batch(rows, 64ull << 20, context());
        if (auto* lease = std::get_if<core::BatchLease>(&next)) {
            out.push_back(lease->batch());
            continue;
        }
        // Whatever is not a lease ends the loop. A failure is recorded here with its text, and the
        // batches read so far are still returned, so the caller's own comparisons run too.
        EXPECT_TRUE(std::holds_alternative<core::EndOfBatches>(next)) << failure(next);
        return out;
    }
}

// The values follow from the id: id 3 is named "C3" and sits at 1.5 on all three axes. The order
// of the columns matters, because tests replace columns[2] (label_atom_id) and columns[3]
// (Cartn_x) by position, and additional columns go to the end.
std::vector<Col> atoms(std::vector<std::int32_t> ids) {
    std::vector<std::string> names;
    std::vector<double> xs;
    for (std::int32_t id : ids) {
        names.push_back("C" + std::to_string(id));
        xs.push_back(id * 0.5);
    }
    return {{"id", ints(ids), {}},
            {"type_symbol", texts(std::vector<std::string>(ids.size(), "C")), {}},
            {"label_atom_id", texts(names), {}},
            {"Cartn_x", floats(xs), {}},
            {"Cartn_y", floats(xs), {}},
            {"Cartn_z", floats(xs), {}}};
}

TEST(BatchSource, DuplicatesRollbackIndexBoundsAndPresence) {
    auto columns = atoms({1, 2, 3});
    columns.push_back(Col{"id", ints({1, 2, 3}), {}});
    // The repeated "id" is refused when the source is opened, before any batch is asked for.
    auto duplicate = open_bytes(atom_site_file(3, columns));
    ASSERT_FALSE(duplicate.has_value());
    EXPECT_EQ(summary(duplicate.error().to_diagnostic()),
              "error[KORVALIN-E1401]: BinaryCIF atom_site contains a duplicate column item=id");

    // The third column's mask fails at row 3: every stream is back after the
    // failure, and two rows then read as they would have.
    columns = atoms({1, 2, 3});
    columns[2].mask = std::vector<std::uint8_t>{0, 0, 3};
    auto source = open_bytes(atom_site_file(3, columns));
    ASSERT_TRUE(source.has_value());
    const std::string expected =
        "error[KORVALIN-E1401]: BinaryCIF column label_atom_id: "
        "error[KORVALIN-E1401]: invalid BinaryCIF mask value 3 item=label_atom_id";
    // The call is made twice on purpose of comparison: only if the first failure gave back the
    // rows it had already read can the second one meet the same mask value and give the same text.
    EXPECT_EQ(failure((*source)->next_batch(3, 64ull << 20, context())), expected);
    EXPECT_EQ(failure((*source)->next_batch(3, 64ull << 20, context())), expected);
    // Two rows stop short of the bad mask value in row 3. Serials 1 and 2 show that the columns
    // before the failing one were rewound as well; x of the second row is 2 x 0.5 = 1.0.
    core::BatchOutcome two = (*source)->next_batch(2, 64ull << 20, context());
    ASSERT_TRUE(std::holds_alternative<core::BatchLease>(two)) << failure(two);
    const core::StructureBatch& batch = *std::get<core::BatchLease>(two);
    EXPECT_EQ(batch.serial, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(batch.position[1][0], 1.0f);
    EXPECT_EQ(batch.interner.resolve(batch.atom_name[1]).value_or(""), "C2");

    // A dictionary index beyond 32 bits: a Delta from 4294967295 over 1.
    columns = atoms({1});
    // The dictionary "N" with offsets 0 and 1 is valid; only the index is not. The delta gives
    // 4294967295 + 1 = 4294967296, which is 2^32 and one more than u32 can hold. Cut down to 32
    // bits it would be 0, the valid index of "N".
    columns[2].data = string_array(
        2,
        [](Packer& pk) {
            delta(pk, 4'294'967'295);
            byte_array(pk, 3);
        },
        "N", words<std::int32_t>({0, 1}), words<std::int32_t>({1}));
    source = open_bytes(atom_site_file(1, columns));
    // Opening succeeds, since the index is computed only when a row is read.
    ASSERT_TRUE(source.has_value());
    EXPECT_EQ(failure((*source)->next_batch(1, 64ull << 20, context())),
              "error[KORVALIN-E1401]: BinaryCIF column label_atom_id: error[KORVALIN-E1401]: BinaryCIF string "
              "index exceeds u32 item=label_atom_id");

    // No occupancy item: 1.0, unknown; a B-factor masked "." : inapplicable.
    columns = atoms({1, 2});
    columns.push_back(Col{"B_iso_or_equiv", floats({0, 4}), std::vector<std::uint8_t>{1, 0}});
    source = open_bytes(atom_site_file(2, columns));
    ASSERT_TRUE(source.has_value());
    auto batches = drain(**source, 8192);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0]->occupancy, (std::vector<float>{1.0f, 1.0f}));
    // The absence flags are numbered differently from the file's masks: here 1 is unknown and 2
    // inapplicable, while a mask value of 1 means "." and 2 means "?". The B-factor mask {1, 0}
    // therefore becomes {2, 0}.
    EXPECT_EQ(batches[0]->occupancy_absent, (std::vector<std::uint8_t>{1, 1}));
    EXPECT_EQ(batches[0]->b_factor_absent, (std::vector<std::uint8_t>{2, 0}));
}

// A float column as the archive's encoder writes it: FixedPoint, Delta,
// RunLength, IntegerPacking. Four rows make three runs, so the packing step
// holds six values (a value and a count per run), more than the row count.
TEST(BatchSource, PackedRunsMayOutnumberTheRows) {
    auto columns = atoms({1, 2, 3, 4});
    // x = 1.0, 1.0, 2.0, 4.0: times 10 with deltas 0, 0, 10, 20 from 10,
    // as runs (0, 2), (10, 1), (20, 1).
    columns[3].data = chain(
        5,
        [](Packer& pk) {
            fixed_point(pk, 10);
            delta(pk, 10);
            run_length(pk, 4);
            packing(pk, 1, false, 6);
            byte_array(pk, 1);
        },
        Bytes{0, 2, 10, 1, 20, 1});
    const Bytes bytes = atom_site_file(4, columns);
    const std::vector<float> expected{1.0f, 1.0f, 2.0f, 4.0f};

    core::ReadOptions options;
    options.perceive = false;
    // The direct reader serves as the reference, and is itself checked against the literal values
    // first, so agreement further down can't hide a mistake common to both.
    auto direct = direct::reader::read(core::InputBuffer::from_vector(bytes), options, context());
    ASSERT_TRUE(direct.has_value()) << direct.error().primary().to_string();
    std::vector<float> direct_x;
    for (const core::CoordinateBlock& block : direct->structure->coordinates.blocks()) {
        for (const core::Vec3f& p : block.positions()) direct_x.push_back(p[0]);
    }
    EXPECT_EQ(direct_x, expected);

    auto source = open_bytes(bytes, options);
    ASSERT_TRUE(source.has_value()) << source.error().to_diagnostic().to_string();
    std::vector<float> batch_x;
    // Batches of 3 split the four rows as 3 + 1. The delta sum of 20 reached at row 3 has to
    // survive into the second batch, where 20 + 20 = 40 gives 4.0.
    for (const auto& b : drain(**source, 3)) {
        for (const auto& p : b->position) batch_x.push_back(p[0]);
    }
    EXPECT_EQ(batch_x, expected);

    // The same bytes go through the container reader and its conversion as a third way to the
    // values. Row 3 counts from zero, so it is the fourth atom.
    auto document = container::BinaryDocument::parse(bytes, core::Limits{});
    ASSERT_TRUE(document.has_value()) << document.error().to_string();
    auto text = document->to_document();
    ASSERT_TRUE(text.has_value()) << text.error().to_string();
    const cif::Category* atom_site = text->blocks.at(0).find("atom_site");
    ASSERT_NE(atom_site, nullptr);
    EXPECT_EQ(atom_site->value("Cartn_x", 3)->floating(), 4.0);

    // Past twice the runs the count is still refused.
    columns[3].data = chain(
        4,
        [](Packer& pk) {
            delta(pk, 10);
            run_length(pk, 4);
            packing(pk, 1, false, 9);
            byte_array(pk, 1);
        },
        Bytes{0, 2, 10, 1, 20, 1});
    auto refused = direct::reader::read(core::InputBuffer::from_vector(atom_site_file(4, columns)), options, context());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(summary(refused.error().primary()),
              "error[KORVALIN-E1401]: declared element count exceeds the column bound declared=9 bound=8");
}

// --- Both roads ---

struct RoadCase {
    const char* name;
    // One entry per row. The test takes its row count from `models`, so both lists must have the
    // same length.
    std::vector<std::string> groups;
    std::vector<std::int32_t> models;
    bool first_model_only;
};

class BothRoads : public ::testing::TestWithParam<RoadCase> {};

TEST_P(BothRoads, KeepTheSameRowsAndFlags) {
    const RoadCase& c = GetParam();
    std::vector<std::int32_t> ids;
    // Ids run from 1, so a 0 from value_or(0) further down stands for a missing id and never
    // equals a real one.
    for (std::size_t i = 0; i < c.models.size(); ++i) ids.push_back(static_cast<std::int32_t>(i + 1));
    auto columns = atoms(ids);
    columns.push_back(Col{"group_PDB", texts(c.groups), {}});
    columns.push_back(Col{"pdbx_PDB_model_num", ints(c.models), {}});
    columns.push_back(Col{"label_comp_id", texts(std::vector<std::string>(ids.size(), "HOH")), {}});
    columns.push_back(Col{"label_asym_id", texts(std::vector<std::string>(ids.size(), "A")), {}});
    // Each row has a sequence id of its own. The direct side reads the hetero flag from the
    // residue, so rows with different group_PDB values should not fall into one residue.
    columns.push_back(Col{"label_seq_id", ints(ids), {}});
    const Bytes bytes = atom_site_file(ids.size(), columns);
    core::ReadOptions options;
    options.first_model_only = c.first_model_only;
    options.perceive = false;

    auto direct = direct::reader::read(core::InputBuffer::from_vector(bytes), options, context());
    ASSERT_TRUE(direct.has_value()) << direct.error().primary().to_string();
    // `data` is a reference into the result of the direct read, so `direct` has to outlive every
    // use of it.
    const core::StructureData& data = *direct->structure.operator->();
    std::vector<std::uint32_t> direct_ids;
    std::vector<std::uint8_t> direct_hetero;
    for (const core::AtomChunk& chunk : data.chunks.span()) {
        for (std::uint32_t r = 0; r < chunk.rows(); ++r) {
            direct_ids.push_back(chunk.atom_site_id(r).value_or(0));
            // The direct reader keeps the flag on the residue and the batch reader keeps it on the
            // row. Looking up the residue of each atom brings both to one flag per row.
            direct_hetero.push_back(data.topology.residues.is_hetero(*chunk.residue(r, data.topology.residues)));
        }
    }
    auto source = open_bytes(bytes, options);
    ASSERT_TRUE(source.has_value());
    std::vector<std::uint32_t> batch_ids;
    std::vector<std::uint8_t> batch_hetero;
    for (const auto& b : drain(**source, 2)) {
        batch_ids.insert(batch_ids.end(), b->serial.begin(), b->serial.end());
        batch_hetero.insert(batch_hetero.end(), b->heterogen.begin(), b->heterogen.end());
    }
    // Neither list is compared with literals: what is pinned is that both readers keep the same
    // rows in the same order, also when the batches are only two rows long.
    EXPECT_EQ(batch_ids, direct_ids);
    EXPECT_EQ(batch_hetero, direct_hetero);
}

// The cases are a lower-case "hetatm" beside the usual spelling, a model 1 that resumes after a
// row of model 2, and a file whose first model is numbered 5 and not 1. The names become part of
// the test names, where GoogleTest allows only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, BothRoads,
    ::testing::Values(RoadCase{"LowerCaseHetatm", {"hetatm", "HETATM", "ATOM"}, {1, 1, 1}, false},
                      RoadCase{
                          "FirstModelOverOneTwoOne", {"ATOM", "ATOM", "ATOM", "ATOM", "ATOM"}, {1, 1, 2, 1, 1}, true},
                      RoadCase{"LoneModelFive", {"ATOM", "ATOM"}, {5, 5}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain TEST can share the name with the fixture above because the parameterised tests are
// registered under "Cases/BothRoads".
TEST(BothRoads, FixturesDrainedAtAnyBatchSizeGiveTheDirectRows) {
    core::ReadOptions options;
    options.mode = core::ParseMode::Recover;
    options.perceive = false;
    for (const char* name : {"canonical_small.bcif", "small.bcif", "two_chains.bcif", "two_chains.compressed.bcif"}) {
        const Bytes bytes = file_bytes(std::string(KORVALIN_TEST_DATA_DIR) + "/bcif/" + name);
        auto direct = direct::reader::read(core::InputBuffer::from_vector(bytes), options, context());
        ASSERT_TRUE(direct.has_value()) << name;
        const core::StructureData& data = *direct->structure.operator->();
        std::vector<std::uint32_t> ids;
        for (const core::AtomChunk& chunk : data.chunks.span()) {
            for (std::uint32_t r = 0; r < chunk.rows(); ++r) ids.push_back(chunk.atom_site_id(r).value_or(0));
        }
        // Positions are taken from the first coordinate block only and indexed by the row number
        // over the whole file, so a fixture needs at least one block.
        const auto positions = data.coordinates.blocks().front().positions();
        // One row at a time puts a boundary after every row, 7 puts them at uneven places, and
        // 8192 lets a small file come back whole. The source is opened anew for each size because
        // draining uses it up.
        for (std::uint64_t rows : {1u, 7u, 8192u}) {
            auto source = open_bytes(bytes, options);
            ASSERT_TRUE(source.has_value()) << name;
            std::vector<std::uint32_t> batch_ids;
            std::size_t at = 0;
            for (const auto& b : drain(**source, rows)) {
                EXPECT_LE(b->serial.size(), rows);
                batch_ids.insert(batch_ids.end(), b->serial.begin(), b->serial.end());
                for (std::size_t i = 0; i < b->position.size(); ++i, ++at) {
                    // Absent positions are not compared, but the loop header still advances `at`,
                    // so the rows after them stay aligned with the direct reader's.
                    if (b->position_absent[i] != 0) continue;
                    EXPECT_EQ(b->position[i][0], positions[at][0]) << name << " row " << at;
                    EXPECT_EQ(b->position[i][2], positions[at][2]) << name << " row " << at;
                }
            }
            EXPECT_EQ(batch_ids, ids) << name << " at " << rows;
        }
    }
}

}  // namespace
}  // namespace korvalin::bcif::reader::batch
