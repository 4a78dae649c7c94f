// The BinaryCIF structure writer: file layout, row counts and the workspace
// check, the atom_site walk and cells, metadata, struct_conn, extra tables,
// and read-back through the BinaryCIF reader to the structure written.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <limits>

#include "bcif/container/document.hpp"
#include "bcif/messagepack/reader.hpp"
#include "bcif/reader/direct/reader.hpp"
#include "bcif/writer/connections.hpp"
#include "bcif/writer/diagnostics.hpp"
#include "bcif/writer/structure.hpp"
#include "bcif/writer/tables.hpp"
#include "cif/reader/direct_reader.hpp"
#include "cif/reader/reader_fixtures.hpp"
#include "cif/writer_fixtures.hpp"
#include "cif/write/bonds.hpp"
#include "cif/write/canonical.hpp"
#include "core/execution/context.hpp"
#include "core/io/input_buffer.hpp"
#include "core/structure/sequence_references.hpp"
#include "core/structure/structure_data.hpp"
#include "test_paths.hpp"

namespace korvalin::bcif::writer {
namespace {

using cif::testing::AtomSpec;
using cif::testing::StructureMaker;
using Bytes = std::vector<std::uint8_t>;

// Common options for the tests. The fixed block name makes repeated outputs comparable byte for
// byte, and generated connections are switched on so that bonds can reach `_struct_conn`.
cif::write::CifWriteOptions options(std::string_view block = "test") {
    cif::write::CifWriteOptions o;
    o.with_block_id(std::string(block));
    o.generated_connections = true;
    return o;
}

// Runs the buffer overload of the writer and, on each failure, also checks that the buffer was
// left empty. Every test that expects an error through this helper thus checks the all-or-nothing
// rule too.
std::expected<Bytes, core::Diagnostic> write(const core::Structure& s, cif::write::CifWriteOptions o = options(),
                                             std::vector<container::EncodedCategory> extra = {},
                                             std::uint64_t limit = structure::kDefaultWorkspaceLimit) {
    Bytes out;
    auto r = structure::write_with_extra(s, o, std::move(extra), limit, out);
    if (!r) {
        EXPECT_TRUE(out.empty());
        return std::unexpected(r.error());
    }
    return out;
}

// A function that returns a value cannot use the fatal ASSERT macros, so a parse failure is
// recorded and an empty file returned. Helpers that then ask for block 0 use `at`, which throws
// instead of reading out of range.
container::EncodedFile file_of(const Bytes& bytes) {
    auto doc = container::BinaryDocument::parse(bytes, core::Limits{});
    EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().to_string());
    return doc ? doc->file() : container::EncodedFile{};
}

// Decodes the columns into typed cells, whereas `file_of` stops at the encoded columns. Tests use
// this one for values and `file_of` for masks, stored names and row counts.
cif::Document document_of(const Bytes& bytes) {
    auto doc = container::BinaryDocument::parse(bytes, core::Limits{});
    EXPECT_TRUE(doc.has_value());
    auto text = doc->to_document();
    EXPECT_TRUE(text.has_value());
    return std::move(*text);
}

// Flattens the context into one comparable line, in stored order, such as "required=100000040
// limit=100000000".
std::string context_of(const core::Diagnostic& d) {
    std::string out;
    for (const auto& item : d.context) out += (out.empty() ? "" : " ") + item.label + "=" + item.value;
    return out;
}

// Names come back as stored in the file, with their leading underscore ("_atom_site"), while
// `cells` looks categories up in the decoded document without it ("atom_site").
std::vector<std::string> category_names(const Bytes& bytes) {
    std::vector<std::string> names;
    const container::EncodedFile f = file_of(bytes);
    for (const auto& c : f.data_blocks.at(0).categories) names.push_back(c.name);
    return names;
}

// A value as text: "." and "?" for masked cells, texts in quotes, numbers bare.
std::string cell_text(const cif::CifValue& v) {
    switch (v.kind()) {
        case cif::ValueKind::Inapplicable: return ".";
        case cif::ValueKind::Unknown: return "?";
        case cif::ValueKind::Text: return "'" + std::string(*v.text()) + "'";
        case cif::ValueKind::Integer: return std::to_string(*v.integer());
        // An integral float prints without a fraction, so 1.0 and the integer 1 both give "1". A
        // test that cares about the difference has to check the value's kind as well.
        case cif::ValueKind::Float: return tables::shortest_decimal(*v.floating());
    }
    return "";
}

std::vector<std::string> cells(const Bytes& bytes, std::string_view category, std::string_view item) {
    const cif::Document doc = document_of(bytes);
    const cif::Category* c = doc.blocks.at(0).find(category);
    std::vector<std::string> out;
    // A missing category or column gives a marker of its own, so it cannot be mistaken for a
    // column with zero rows, which gives an empty list.
    if (c == nullptr || c->column(item) == nullptr) return {"<absent>"};
    for (const cif::CifValue& v : c->column(item)->values) out.push_back(cell_text(v));
    return out;
}

// The pointer refers into the file passed in. A temporary from `file_of` is fine within one
// expression, but a pointer kept for later needs a named file that outlives it.
const container::EncodedCategory* category(const container::EncodedFile& f, std::string_view name) {
    for (const auto& c : f.data_blocks.at(0).categories) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

std::vector<std::string> column_names(const container::EncodedCategory& c) {
    std::vector<std::string> names;
    for (const auto& col : c.columns) names.push_back(col.name);
    return names;
}

// One chain of one residue of n carbon atoms, entity 1.
StructureMaker atoms(int n, std::string_view chain = "A") {
    StructureMaker m;
    m.entity("1", core::EntityKind::Polymer);
    m.chain(chain, chain).residue("GLY", 1, 1);
    // The x coordinate equals the atom's index, while the names are all the same, so rows can be
    // told apart by `Cartn_x`.
    for (int i = 0; i < n; ++i) m.atom({.name = "CA", .element = "C", .xyz = {float(i), 0, 0}});
    return m;
}

// `models` per-model blocks over the same atoms, numbered 1, 2, ...
core::Structure per_model(StructureMaker m, int models, int table_rows) {
    // The number of coordinate blocks and the number of model table rows are separate arguments,
    // so a test can make them disagree: 2 blocks with 1 row is the failing case in `WalkFailures`.
    core::StructureData d = m.finish_data();
    std::vector<core::CoordinateBlock> blocks;
    for (int k = 0; k < models; ++k) {
        // The end of the last chunk is the atom count of the structure, so each block covers all
        // atoms. Block k places every atom at x = k, which shows in the output which block a row
        // came from.
        std::vector<core::Vec3f> p(d.chunks.span().back().end_atom(), core::Vec3f{float(k), 0, 0});
        blocks.push_back(core::CoordinateBlock::from_positions(p));
    }
    d.coordinates = core::CoordinateStore::per_model(std::move(blocks));
    d.topology.models = core::ModelTable{};
    for (int k = 0; k < table_rows; ++k) (void)d.topology.models.push(k + 1, 0, 1);
    return core::Structure(std::move(d));
}

TEST(BcifWriterLayout, FileMapAndCategoryOrder) {
    StructureMaker m = atoms(2);
    core::StructureData d = m.finish_data();
    // The entry id is what brings in `_entry`; the second structure below has none and its list
    // starts at `_entity`.
    d.metadata.id = "1ABC";
    const core::Structure plain(d);
    auto bytes = write(plain, options("blk"));
    ASSERT_TRUE(bytes);
    // Keys in order: the map's first entries as MessagePack.
    const std::string expected_head = std::string(
                                          "\x83\xa7version\xa5"
                                          "0.3.0\xa7"
                                          "encoder\xae") +
                                      "korvalin 0.6.4\xaa"
                                      "dataBlocks\x91\x82\xa6"
                                      "header\xa3"
                                      "blk";
    // Each string is preceded by a byte holding its length: 0xA0 plus 14, or 0xAE, stands before
    // "korvalin 0.6.4". A version string of another length therefore changes that byte too. The
    // literals are split after the escapes because a following digit or letter from a to f would
    // be read as part of the hex number.
    EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + expected_head.size()), expected_head);
    const auto f = file_of(*bytes);
    EXPECT_EQ(f.version, "0.3.0");
    EXPECT_EQ(f.encoder, "korvalin 0.6.4");
    ASSERT_EQ(f.data_blocks.size(), 1u);
    EXPECT_EQ(f.data_blocks[0].header, "blk");
    EXPECT_EQ(category_names(*bytes), (std::vector<std::string>{"_entry", "_entity", "_entity_poly", "_atom_site"}));

    StructureMaker b = atoms(2);
    // One bond is enough to add `_struct_conn`, and it has to come after `_atom_site`.
    b.bond(0, 1, "covale");
    auto with_bond = write(b.finish());
    ASSERT_TRUE(with_bond);
    EXPECT_EQ(category_names(*with_bond),
              (std::vector<std::string>{"_entity", "_entity_poly", "_atom_site", "_struct_conn"}));
}

TEST(BcifWriterRows, RowCountOverModels) {
    auto three = write(per_model(atoms(10), 3, 3));
    ASSERT_TRUE(three);
    EXPECT_EQ(category(file_of(*three), "_atom_site")->row_count, 30u);
    std::vector<std::string> numbers;
    // Ten copies of each number in turn: the rows run through all atoms of one model before the
    // next model starts.
    for (const char* n : {"1", "2", "3"}) numbers.insert(numbers.end(), 10, n);
    EXPECT_EQ(cells(*three, "atom_site", "pdbx_PDB_model_num"), numbers);

    // Ragged: members of 10 and 12 atoms.
    std::vector<core::Structure> members = {atoms(10).finish(), atoms(12).finish()};
    core::StructureData d = atoms(10).finish_data();
    // The topology here has 10 atoms, but the ragged store holds members of 10 and 12. The
    // expected count is their sum, 22, and not the 20 that two models times the topology's atoms
    // would give.
    d.coordinates = core::CoordinateStore::ragged(members);
    d.topology.models = core::ModelTable{};
    (void)d.topology.models.push(1, 0, 1);
    (void)d.topology.models.push(2, 0, 1);
    auto ragged = write(core::Structure(std::move(d)));
    ASSERT_TRUE(ragged);
    EXPECT_EQ(category(file_of(*ragged), "_atom_site")->row_count, 22u);

    // Empty structure: zero rows, but a zero limit fails.
    core::StructureData empty = core::StructureData::empty();
    (void)empty.topology.models.push(1, 0, 0);
    auto none = write(core::Structure(empty));
    ASSERT_TRUE(none) << none.error().to_string();
    EXPECT_EQ(category(file_of(*none), "_atom_site")->row_count, 0u);
    // At 40 bytes a row, zero rows need zero bytes, which would fit a limit of zero. The error
    // expected here therefore comes from the limit being zero, not from the size.
    auto zero = write(core::Structure(empty), options(), {}, 0);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().code.number, 7901);
}

TEST(BcifWriterRows, WorkspaceLimit) {
    // The need is 40 bytes for each row and the limit is inclusive: 2,500,000 rows take exactly
    // 100,000,000 bytes and pass, while one more row takes 100,000,040 and fails.
    EXPECT_TRUE(structure::check_workspace(2'500'000, 100'000'000));
    auto over = structure::check_workspace(2'500'001, 100'000'000);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().to_string(),
              "error[KORVALIN-E7901]: BinaryCIF atom-column workspace exceeds the output policy");
    EXPECT_EQ(context_of(over.error()), "required=100000040 limit=100000000");
    // Forty times this row count does not fit in 64 bits. The check has to refuse such a count as
    // well.
    EXPECT_FALSE(structure::check_workspace(std::numeric_limits<std::uint64_t>::max(), 1000));
    // Through the writer: 10 rows need 400 bytes.
    EXPECT_TRUE(write(atoms(10).finish(), options(), {}, 400));
    EXPECT_FALSE(write(atoms(10).finish(), options(), {}, 399));
}

// Chain A (auth "") of entity 1 with an iron and a carbon with a charge;
// chain B (no auth label, no entity) with H, D, an unknown element and an
// atom without position in a residue without sequence numbers.
core::Structure cell_structure(bool charged) {
    StructureMaker m;
    m.entity("1", core::EntityKind::Polymer);
    m.chain("A", "", 0).residue("FE", 5, 5);
    m.atom({.name = "FE", .element = "Fe", .xyz = {1.5f, 2, 3}});
    // A charge of 0 differs from no charge: the zero is a known value and is enough to make the
    // charge column appear.
    m.atom({.name = "C1", .element = "C", .charge = charged ? std::optional<std::int8_t>(0) : std::nullopt});
    // Only one entity is declared, at index 0, so index 7 refers to none and `label_entity_id`
    // becomes "." for this chain. The missing author label is `nullopt` here, unlike chain A's,
    // which is present but empty.
    m.chain("B", std::nullopt, 7, core::PolymerKind::None).residue("HOH", core::NO_SEQUENCE_NUMBER, 9);
    m.atom({.name = "H1", .element = "H"});
    m.atom({.name = "D1", .element = "D"});
    m.atom({.name = "X1", .element = ""});
    m.atom({.name = "O", .element = "O", .has_position = false});
    return m.finish();
}

TEST(BcifWriterAtomSite, ColumnsWithAndWithoutFormalCharge) {
    std::vector<std::string> items(cif::write::kAtomSiteColumns.begin(), cif::write::kAtomSiteColumns.end());
    for (bool charged : {false, true}) {
        auto bytes = write(cell_structure(charged));
        ASSERT_TRUE(bytes);
        const auto f = file_of(*bytes);
        std::vector<std::string> expected = items;
        // Entry 19, counted from zero, is the formal charge column, which is left out when no atom
        // has a charge. Adding or removing a column before it in `kAtomSiteColumns` moves this
        // index.
        if (!charged) expected.erase(expected.begin() + 19);
        EXPECT_EQ(column_names(*category(f, "_atom_site")), expected) << charged;
        if (charged) {
            // One charged atom brings the column in for every row, and the other atoms get "?"
            // instead of a made-up 0.
            EXPECT_EQ(cells(*bytes, "atom_site", "pdbx_formal_charge"),
                      (std::vector<std::string>{"?", "0", "?", "?", "?", "?"}));
        }
    }
}

TEST(BcifWriterAtomSite, Cells) {
    auto bytes = write(cell_structure(false));
    ASSERT_TRUE(bytes);
    using V = std::vector<std::string>;
    // Several cells differ from the input on purpose: "Fe" is written in capitals, D is written as
    // H, and the unknown element becomes an empty text instead of "?". The atom without a position
    // gets "?" coordinates, while atoms given no `xyz` but still marked as positioned get 0. An
    // empty author chain stays empty; only an absent one is replaced by the label chain.
    const std::pair<std::string_view, V> expected[] = {
        {"group_PDB", V(6, "'ATOM'")},
        {"id", {"1", "2", "3", "4", "5", "6"}},
        {"type_symbol", {"'FE'", "'C'", "'H'", "'H'", "''", "'O'"}},
        {"label_alt_id", V(6, ".")},
        {"label_asym_id", {"'A'", "'A'", "'B'", "'B'", "'B'", "'B'"}},
        {"label_entity_id", {"'1'", "'1'", ".", ".", ".", "."}},
        {"label_seq_id", {"5", "5", ".", ".", ".", "."}},
        {"auth_seq_id", {"5", "5", "9", "9", "9", "9"}},
        {"pdbx_PDB_ins_code", V(6, "?")},
        {"Cartn_x", {"1.5", "0", "0", "0", "0", "?"}},
        {"Cartn_z", {"3", "0", "0", "0", "0", "?"}},
        // Without an author chain, the label chain stands for it.
        {"auth_asym_id", {"''", "''", "'B'", "'B'", "'B'", "'B'"}},
        {"auth_atom_id", {"'FE'", "'C1'", "'H1'", "'D1'", "'X1'", "'O'"}},
    };
    for (const auto& [item, values] : expected) EXPECT_EQ(cells(*bytes, "atom_site", item), values) << item;
    // A column of all "." keeps one empty dictionary text with mask 1 on every row.
    const auto f = file_of(*bytes);
    // A mask is stored only where a column has masked cells. `id` and `label_atom_id` have a value
    // in each row and carry none, while `label_alt_id` is "." throughout and needs one.
    for (const auto& column : category(f, "_atom_site")->columns) {
        if (column.name == "id" || column.name == "label_atom_id") {
            EXPECT_FALSE(column.mask.has_value());
        }
        if (column.name == "label_alt_id") {
            EXPECT_TRUE(column.mask.has_value());
        }
    }
}

TEST(BcifWriterAtomSite, ModelsOfSharedAndPerModelStores) {
    // One shared block with three model-table rows: one model.
    core::StructureData d = atoms(2).finish_data();
    (void)d.topology.models.push(2, 0, 1);
    (void)d.topology.models.push(3, 0, 1);
    auto shared = write(core::Structure(std::move(d)));
    ASSERT_TRUE(shared);
    // The coordinate blocks decide how many models are written, not the model table: with one
    // shared block, three table rows still give 2 atom rows, both under model 1.
    EXPECT_EQ(cells(*shared, "atom_site", "pdbx_PDB_model_num"), (std::vector<std::string>{"1", "1"}));
    // Two blocks, model 1 then model 2, each with its own coordinates.
    auto two = write(per_model(atoms(2), 2, 2));
    ASSERT_TRUE(two);
    EXPECT_EQ(cells(*two, "atom_site", "pdbx_PDB_model_num"), (std::vector<std::string>{"1", "1", "2", "2"}));
    EXPECT_EQ(cells(*two, "atom_site", "Cartn_x"), (std::vector<std::string>{"0", "0", "1", "1"}));
}

TEST(BcifWriterAtomSite, WalkFailures) {
    // A residue whose name is absent (a blank one is a name, written as "").
    core::StructureData nameless = atoms(1).finish_data();
    // Overwrites the only residue's name with the "absent" symbol.
    nameless.topology.residues.name.mut()[0] = core::NO_SYMBOL;
    const core::Structure bad_name(std::move(nameless));
    // Two coordinate blocks with a single model table row leave the second block without a model
    // number.
    const core::Structure bad_models = per_model(atoms(2), 2, 1);
    for (const core::Structure* s : {&bad_name, &bad_models}) {
        // Over a projection made directly the walk fails inside the category.
        const auto o = options();
        // Building the projection by hand bypasses the checks that the writer makes when it
        // creates one, so the failure is met during serialization. The projection holds pointers
        // to the structure and the options, which is why the options are a named local that
        // outlives it.
        const cif::write::CanonicalProjection projection{s, &o, "test", {}};
        Bytes out;
        messagepack::VectorWriter target(out);
        messagepack::Writer writer(target, true);
        auto r = structure::AtomCategory{&projection, 3}.serialize(writer);
        ASSERT_FALSE(r);
        const core::Diagnostic d = encoding_diagnostic(r.error());
        // The walk's own error, 4105, arrives as text inside a 1401 diagnostic, because it passed
        // through the MessagePack writer's error type on the way out.
        EXPECT_TRUE(d.to_string().starts_with(
            "error[KORVALIN-E1401]: error[KORVALIN-E4105]: structure cannot be projected to canonical BinaryCIF: "))
            << d.to_string();
        // The context does not survive that wrapping. The direct path below keeps both the code
        // 4105 and a context that gives the reason.
        EXPECT_TRUE(d.context.empty());
        // Through the writer the projection fails first, with its reason.
        auto written = write(*s);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().code.number, 4105);
        EXPECT_FALSE(context_of(written.error()).empty());
    }
}

// Chain A holds one residue; the 3-atom residue after it lies in no chain.
core::Structure residue_outside_chains() {
    StructureMaker m = atoms(1);
    m.chain("B", "B").residue("ALA", 2, 2);
    // N and C double as their own element symbols; only CA needs another. Comparing with a
    // `std::string` compares the characters, where two plain `const char*` values would compare
    // addresses.
    for (const char* n : {"N", "CA", "C"}) m.atom({.name = n, .element = n == std::string("CA") ? "C" : n});
    core::StructureData d = m.finish_data();
    // The chain table is replaced after building, keeping only chain A over the first residue. The
    // second residue and its 3 atoms stay in their tables, so the structure has 4 atoms of which a
    // walk over the chains meets 1.
    core::ChainTable chains;
    (void)chains.push(
        core::ChainRecord{d.topology.chains.label[0], d.topology.chains.auth_label[0], 0, core::PolymerKind::Protein},
        0, 1);
    d.topology.chains = chains;
    return core::Structure(std::move(d));
}

TEST(BcifWriterAtomSite, ResidueInNoChainCountsWalkedRows) {
    auto bytes = write(residue_outside_chains());
    ASSERT_TRUE(bytes) << bytes.error().to_string();
    // The declared row count must match the rows actually visited, which is 1, and not the atom
    // count of 4. Otherwise the category would announce more rows than its columns hold.
    EXPECT_EQ(category(file_of(*bytes), "_atom_site")->row_count, 1u);
    // It reads back as the mmCIF writer's text of the same structure does.
    std::string text;
    ASSERT_TRUE(cif::write::write_canonical_to(text, residue_outside_chains(), options()));
    const auto context = core::ExecutionContext::builder().workers(1).finish();
    auto from_text = cif::reader::read(text, core::ReadOptions{}, context);
    // Reading both formats back and comparing the dumps checks that the binary writer and the
    // mmCIF writer drop the same atoms.
    auto from_binary =
        reader::direct::reader::read(core::InputBuffer::from_vector(*bytes), core::ReadOptions{}, context);
    ASSERT_TRUE(from_text && from_binary);
    EXPECT_EQ(cif::reader::testing::dump_structure(from_binary->structure),
              cif::reader::testing::dump_structure(from_text->structure));
}

TEST(BcifWriterMetadata, Categories) {
    // A bare structure has no metadata category.
    StructureMaker bare;
    // With no entity declared and no polymer, nothing calls for the entity categories, so
    // `_atom_site` stands alone.
    bare.chain("A", "A", 0, core::PolymerKind::None).residue("HOH", 1, 1).atom({.name = "O", .element = "O"});
    auto plain = write(bare.finish());
    ASSERT_TRUE(plain);
    EXPECT_EQ(category_names(*plain), (std::vector<std::string>{"_atom_site"}));

    core::StructureData d = atoms(1).finish_data();
    // An empty id is still an id: `_entry` is written with an empty text instead of being left
    // out.
    d.metadata.id = "";
    // Cell lengths are rounded to four decimals, with halves going away from zero: 90.00004 gives
    // 90, 90.00005 gives 90.0001 and -90.00005 gives -90.0001.
    d.cell = core::UnitCell{90.00004, 90.00005, -90.00005, 90, 90, 90};
    core::SequenceReferences refs_value;
    auto* refs = &refs_value;
    // The absent database code and the empty sequence should both come out as "?", unlike the
    // empty entry id, which stays a text.
    refs->references.push_back({"1", "1", "UNP", std::nullopt, "P1", ""});
    // The strand lists cover three ways of joining: two names give "A,B", an empty list gives "?",
    // and two empty names give a lone comma, which is a text and not a missing value.
    for (auto strands :
         {std::vector<std::string>{"A", "B"}, std::vector<std::string>{}, std::vector<std::string>{"", ""}}) {
        refs->alignments.push_back({"1", "1", strands, 1, 2, 3, std::nullopt});
    }
    core::Structure s(std::move(d));
    s = s.with_extension(refs_value);
    auto o = options();
    // Each column of `_x` tests one typing rule: integers with a "?" stay integers, a 2.5 turns
    // the whole column into floats, an "A" turns the numbers into texts, and a column of "." has
    // no values at all. The second data block checks that its categories join the same output
    // block.
    o.extra_cif = "loop_\n_x.a\n_x.b\n_x.c\n_x.d\n1 2.5 1 .\n2 1 A .\n? 3 B .\ndata_second\n_y.z 7\n";
    auto bytes = write(s, o);
    ASSERT_TRUE(bytes) << bytes.error().to_string();
    using V = std::vector<std::string>;
    EXPECT_EQ(cells(*bytes, "entry", "id"), V{"''"});
    EXPECT_EQ(cells(*bytes, "cell", "length_a"), V{"90"});
    EXPECT_EQ(cells(*bytes, "cell", "length_b"), V{"90.0001"});
    EXPECT_EQ(cells(*bytes, "cell", "length_c"), V{"-90.0001"});
    EXPECT_EQ(cells(*bytes, "struct_ref", "db_code"), V{"?"});
    EXPECT_EQ(cells(*bytes, "struct_ref", "pdbx_seq_one_letter_code"), V{"?"});
    EXPECT_EQ(cells(*bytes, "struct_ref_seq", "pdbx_strand_id"), (V{"'A,B'", "?", "','"}));
    EXPECT_EQ(cells(*bytes, "struct_ref_seq", "db_align_end"), (V{"?", "?", "?"}));
    EXPECT_EQ(cells(*bytes, "x", "a"), (V{"1", "2", "?"}));
    EXPECT_EQ(cells(*bytes, "x", "b"), (V{"2.5", "1", "3"}));
    EXPECT_EQ(cells(*bytes, "x", "c"), (V{"'1'", "'A'", "'B'"}));
    EXPECT_EQ(cells(*bytes, "x", "d"), (V{".", ".", "."}));
    // Integers in a float column are floats; numbers beside a text are texts.
    const cif::Document doc = document_of(*bytes);
    // `cells` prints this value as "1" whether it is an integer or a float, so only the kind shows
    // that the 2.5 above it widened the column.
    EXPECT_EQ(doc.blocks[0].find("x")->column("b")->values[1].kind(), cif::ValueKind::Float);
    EXPECT_EQ(doc.blocks[0].find("x")->column("a")->values[0].kind(), cif::ValueKind::Integer);
    const auto names = category_names(*bytes);
    // The size check keeps the unsigned subtractions below from wrapping around. The categories
    // from the extra text keep their order and stand before the last category, whereas tables
    // passed to `write_structure_with_tables` go at the very end.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[names.size() - 3], "_x");
    EXPECT_EQ(names[names.size() - 2], "_y");
}

TEST(BcifWriterMetadata, FailureWritesNothing) {
    auto o = options();
    // The quote is left open, so the extra text fails to parse and the whole write must fail with
    // it.
    o.extra_cif = "_x.a 'open\n";
    Bytes out;
    auto r = structure::write_with_extra(atoms(1).finish(), o, {}, structure::kDefaultWorkspaceLimit, out);
    ASSERT_FALSE(r);
    EXPECT_TRUE(out.empty());
    // Counts calls instead of bytes, because the sink overload must find the bad extra text before
    // it writes anything, including the opening of the file map.
    struct Counting final : core::ByteWriter {
        std::size_t calls = 0;
        std::expected<void, core::IoError> write_all(std::string_view) override {
            ++calls;
            return {};
        }
        std::expected<void, core::IoError> flush() override { return {}; }
    } sink;
    EXPECT_FALSE(structure::write_with_extra(atoms(1).finish(), o, structure::kDefaultWorkspaceLimit, sink));
    EXPECT_EQ(sink.calls, 0u);
}

TEST(BcifWriterConnections, Rows) {
    StructureMaker none = atoms(3);
    // Bonds inferred from distance are not written as connections. As this is the only bond, the
    // category disappears instead of being written with zero rows.
    none.bond(0, 1, "covale", core::BondOrder::Single, core::BondProvenance::InferredDistance);
    auto inferred = write(none.finish());
    ASSERT_TRUE(inferred);
    EXPECT_EQ(category(file_of(*inferred), "_struct_conn"), nullptr);

    StructureMaker m = atoms(3);
    // Of these three bonds the middle one is inferred and dropped. Ids number the written rows, so
    // the third bond gets id 2. Its empty type and its order value of 5 have no text to write and
    // become "?".
    m.bond(0, 1, "covale", core::BondOrder::Aromatic, core::BondProvenance::File)
        .bond(0, 2, "covale", core::BondOrder::Single, core::BondProvenance::InferredDistance)
        .bond(1, 2, "", static_cast<core::BondOrder>(5), core::BondProvenance::Ccd);
    auto bytes = write(m.finish());
    ASSERT_TRUE(bytes);
    using V = std::vector<std::string>;
    EXPECT_EQ(cells(*bytes, "struct_conn", "id"), (V{"1", "2"}));
    EXPECT_EQ(cells(*bytes, "struct_conn", "conn_type_id"), (V{"'covale'", "?"}));
    EXPECT_EQ(cells(*bytes, "struct_conn", "pdbx_value_order"), (V{"'AROM'", "?"}));
    EXPECT_EQ(cells(*bytes, "struct_conn", "details"), (V{"?", "?"}));
    EXPECT_EQ(cells(*bytes, "struct_conn", "pdbx_ptnr2_label_alt_id"), (V{".", "."}));
    // With no extra tables, `_struct_conn` is the last category, so `back()` picks it.
    EXPECT_EQ(file_of(*bytes).data_blocks[0].categories.back().columns.size(), 16u);
}

TEST(BcifWriterConnections, UnresolvedPartners) {
    StructureMaker m = atoms(2);
    // The structure has atoms 0 and 1 only, so the bond points past the end. The encoder has to
    // report the bond and the atom by index instead of reading there.
    m.bond(0, 9, "covale");
    const cif::write::CifWriteOptions o = options();
    const core::Structure beyond = m.finish();
    const cif::write::CanonicalProjection projection{&beyond, &o, "test", {}};
    auto r = connections::encode(projection);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code.number, 4105);
    EXPECT_EQ(context_of(r.error()), "reason=bond 0 refers to absent atom 9");

    core::StructureData d = residue_outside_chains().data();
    core::BondTableBuilder bonds;
    // Atom 2 exists but belongs to the residue outside the chains, so there is no chain label to
    // write for it. This is a different failure from an atom that is absent.
    bonds.push(core::BondRecord{core::AtomIndex(0), core::AtomIndex(2), core::OptionalSymbol::none(),
                                core::BondOrder::Single, core::BondProvenance::File});
    d.bonds = std::move(bonds).finish_with_availability(true);
    const core::Structure outside(std::move(d));
    const cif::write::CanonicalProjection p2{&outside, &o, "test", {}};
    auto r2 = connections::encode(p2);
    ASSERT_FALSE(r2);
    EXPECT_EQ(context_of(r2.error()), "reason=bond 0 endpoint 2 has no required `label_asym_id`");
}

// A table over fixed cells.
struct FixedTable final : tables::ColumnTable {
    std::string table_name;
    std::vector<std::string> items;
    std::vector<std::vector<tables::TableValue>> columns;
    std::string_view name() const override { return table_name; }
    // The row count comes from the first column, so the columns of a table must have equal
    // lengths; `cell` indexes without a check.
    std::uint64_t row_count() const override { return columns.empty() ? 0 : columns[0].size(); }
    std::uint64_t column_count() const override { return columns.size(); }
    // The returned views point into the table's own strings, so the table has to stay alive and
    // unchanged while it is written.
    std::string_view item(std::uint64_t c) const override { return items[c]; }
    tables::TableValue cell(std::uint64_t c, std::uint64_t r) const override { return columns[c][r]; }
};

TEST(BcifWriterTables, ExtraCategoriesComeLast) {
    using tables::TableValue;
    FixedTable t;
    t.table_name = "ma_qa_metric_local_pairwise";
    t.items = {"f", "t", "u"};
    // The same typing rules as for extra CIF text, now from typed cells: the 2.5 makes column f
    // float, the "x" makes column t text so its 1 becomes '1', and column u holds only unknowns.
    t.columns = {{TableValue(std::int64_t{1}), TableValue(2.5), TableValue(std::int64_t{3})},
                 {TableValue(std::int64_t{1}), TableValue(std::string_view("x")), TableValue(tables::Inapplicable{})},
                 {TableValue(tables::Unknown{}), TableValue(tables::Unknown{}), TableValue(tables::Unknown{})}};
    const tables::ColumnTable* list[] = {&t};
    auto bytes = tables::write_structure_with_tables(atoms(1).finish(), options(), list);
    ASSERT_TRUE(bytes);
    // The table gives its name without an underscore; the stored name has one.
    EXPECT_EQ(category_names(*bytes).back(), "_ma_qa_metric_local_pairwise");
    using V = std::vector<std::string>;
    EXPECT_EQ(cells(*bytes, "ma_qa_metric_local_pairwise", "f"), (V{"1", "2.5", "3"}));
    EXPECT_EQ(cells(*bytes, "ma_qa_metric_local_pairwise", "t"), (V{"'1'", "'x'", "."}));
    EXPECT_EQ(cells(*bytes, "ma_qa_metric_local_pairwise", "u"), (V{"?", "?", "?"}));

    auto none = tables::write_structure_with_tables(atoms(1).finish(), options(), {});
    ASSERT_TRUE(none);
    // An empty table list must give exactly the bytes of the plain writer.
    EXPECT_EQ(*none, *write(atoms(1).finish()));

    using D = std::pair<double, std::string_view>;
    // Small values are written out without an exponent (1e-7 gives "0.0000001"), integral values
    // have no trailing ".0", and the non-finite values have fixed spellings.
    for (const auto& [value, text] :
         {D{2.0, "2"}, D{1.5, "1.5"}, D{1e-7, "0.0000001"}, D{std::numeric_limits<double>::quiet_NaN(), "NaN"},
          D{-std::numeric_limits<double>::infinity(), "-inf"}}) {
        EXPECT_EQ(tables::shortest_decimal(value), text);
    }
}

Bytes file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string bond_dump(const core::Structure& s) {
    std::string out;
    for (std::size_t i = 0; i < s->bonds.size(); ++i) {
        const auto b = s->bonds.row(i);
        // Bonds that are not connections are left out on both sides: the writer does not write
        // them, so they could not come back and would make equal structures look different.
        if (!cif::write::bonds::is_connection(b)) continue;
        out += std::to_string(b.atom_a.value()) + "-" + std::to_string(b.atom_b.value()) + ":" +
               std::to_string(static_cast<int>(b.order)) + " ";
    }
    return out;
}

std::string entity_dump(const core::Structure& s) {
    std::string out;
    const auto& e = s->topology.entities;
    for (std::size_t i = 0; i < e.size(); ++i) {
        // The id is resolved to its text through the structure's own symbol table, since symbol
        // numbers belong to one structure and cannot be compared between two. An id that does not
        // resolve prints as "-".
        out += std::string(s->symbols.resolve(e.id[i]).value_or("-")) + "/" +
               std::to_string(static_cast<int>(e.kind[i])) + " ";
    }
    return out;
}

// Every fixture, mmCIF or BinaryCIF, written and read back.
TEST(BcifWriterRoundTrip, FixturesReadBackToTheSameStructure) {
    const auto context = core::ExecutionContext::builder().workers(1).finish();
    const std::string dir = KORVALIN_TEST_DATA_DIR;
    core::ReadOptions recover;  // the fixtures hold an atom without position
    recover.mode = core::ParseMode::Recover;
    std::vector<core::Structure> sources;
    for (const char* name : {"/cif/canonical_small.cif", "/cif/two_chains.cif"}) {
        const Bytes text = file_bytes(dir + name);
        auto read = cif::reader::read(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()),
                                      recover, context);
        ASSERT_TRUE(read) << name << read.error().primary().to_string();
        sources.push_back(read->structure);
    }
    for (const char* name : {"/bcif/small.bcif", "/bcif/two_chains.bcif", "/bcif/canonical_small.bcif",
                             "/bcif/two_chains.compressed.bcif"}) {
        auto read =
            reader::direct::reader::read(core::InputBuffer::from_vector(file_bytes(dir + name)), recover, context);
        ASSERT_TRUE(read) << name;
        sources.push_back(read->structure);
    }
    for (const core::Structure& source : sources) {
        auto bytes = write(source);
        ASSERT_TRUE(bytes) << bytes.error().to_string();
        // Writing the same structure twice must give identical bytes, so nothing in the output may
        // depend on the run.
        EXPECT_EQ(*bytes, *write(source));
        auto back = reader::direct::reader::read(core::InputBuffer::from_vector(*bytes), recover, context);
        ASSERT_TRUE(back) << back.error().primary().to_string();
        EXPECT_EQ(cif::reader::testing::dump_structure(back->structure), cif::reader::testing::dump_structure(source));
        EXPECT_EQ(bond_dump(back->structure), bond_dump(source));
        EXPECT_EQ(entity_dump(back->structure), entity_dump(source));
    }
}

// A sink that refuses every write from the n-th on (0-based).
struct FailingSink final : core::ByteWriter {
    std::size_t fail_at;
    std::size_t calls = 0;
    std::string bytes;
    explicit FailingSink(std::size_t n) : fail_at(n) {}
    std::expected<void, core::IoError> write_all(std::string_view b) override {
        // The counter goes up for refused calls too. With `fail_at` 0 the very first write fails;
        // with the largest value the sink accepts every write a test can make and simply counts
        // them.
        if (calls++ >= fail_at) return std::unexpected(core::IoError::with_text("disk full"));
        bytes += b;
        return {};
    }
    std::expected<void, core::IoError> flush() override { return {}; }
};

TEST(BcifWriterSink, FailureTexts) {
    const core::Structure s = atoms(3).finish();
    // A sink that accepts everything records both the bytes and the number of writes. The bytes
    // must equal those of the buffer overload, and the count serves to place the later failure.
    FailingSink probe(std::numeric_limits<std::size_t>::max());
    ASSERT_TRUE(structure::write_with_extra(s, options(), structure::kDefaultWorkspaceLimit, probe));
    Bytes whole;
    ASSERT_TRUE(structure::write_with_extra(s, options(), {}, structure::kDefaultWorkspaceLimit, whole));
    EXPECT_EQ(probe.bytes, std::string(whole.begin(), whole.end()));
    // The file map's first write, then a write well inside atom_site's columns.
    FailingSink first(0);
    auto head = structure::write_with_extra(s, options(), structure::kDefaultWorkspaceLimit, first);
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().to_string(),
              "error[KORVALIN-E1401]: invalid value write: error while writing multi-byte MessagePack value");
    // The failing position is counted back from the end of the recorded run, so it relies on the
    // same structure and options producing the same sequence of writes. With no bonds and no
    // tables, the late writes fall in `_atom_site`.
    FailingSink inside(probe.calls - 20);
    auto column = structure::write_with_extra(s, options(), structure::kDefaultWorkspaceLimit, inside);
    ASSERT_FALSE(column);
    // A failure inside a category is wrapped once more than one in the file map, hence the
    // repeated code in the expected text.
    EXPECT_EQ(column.error().to_string(),
              "error[KORVALIN-E1401]: error[KORVALIN-E1401]: invalid value write: error while writing multi-byte "
              "MessagePack value");
    // A sink keeps what it received before the failure, unlike the buffer overload, which leaves
    // its output empty. A caller that streams has to discard the partial output itself.
    EXPECT_FALSE(inside.bytes.empty());
}

}  // namespace
}  // namespace korvalin::bcif::writer
