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
#include "bcif/writer/structure.hpp"
#include "bcif/writer/tables.hpp"
#include "cif/reader/direct_reader.hpp"
#include "cif/reader/reader_fixtures.hpp"
#include "cif/writer_fixtures.hpp"
#include "cif/write/bonds.hpp"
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

cif::write::CifWriteOptions options(std::string_view block = "test") {
    cif::write::CifWriteOptions o;
    o.with_block_id(std::string(block));
    o.generated_connections = true;
    return o;
}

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

container::EncodedFile file_of(const Bytes& bytes) {
    auto doc = container::BinaryDocument::parse(bytes, core::Limits{});
    EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().to_string());
    return doc ? doc->file() : container::EncodedFile{};
}

cif::Document document_of(const Bytes& bytes) {
    auto doc = container::BinaryDocument::parse(bytes, core::Limits{});
    EXPECT_TRUE(doc.has_value());
    auto text = doc->to_document();
    EXPECT_TRUE(text.has_value());
    return std::move(*text);
}

std::string context_of(const core::Diagnostic& d) {
    std::string out;
    for (const auto& item : d.context) out += (out.empty() ? "" : " ") + item.label + "=" + item.value;
    return out;
}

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
        case cif::ValueKind::Float: return tables::shortest_decimal(*v.floating());
    }
    return "";
}

std::vector<std::string> cells(const Bytes& bytes, std::string_view category, std::string_view item) {
    const cif::Document doc = document_of(bytes);
    const cif::Category* c = doc.blocks.at(0).find(category);
    std::vector<std::string> out;
    if (c == nullptr || c->column(item) == nullptr) return {"<absent>"};
    for (const cif::CifValue& v : c->column(item)->values) out.push_back(cell_text(v));
    return out;
}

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
    for (int i = 0; i < n; ++i) m.atom({.name = "CA", .element = "C", .xyz = {float(i), 0, 0}});
    return m;
}

// `models` per-model blocks over the same atoms, numbered 1, 2, ...
core::Structure per_model(StructureMaker m, int models, int table_rows) {
    core::StructureData d = m.finish_data();
    std::vector<core::CoordinateBlock> blocks;
    for (int k = 0; k < models; ++k) {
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
    d.metadata.id = "1ABC";
    const core::Structure plain(d);
    auto bytes = write(plain, options("blk"));
    ASSERT_TRUE(bytes);
    // Keys in order: the map's first entries as MessagePack.
    const std::string expected_head = std::string("\x83\xa7version\xa5" "0.3.0\xa7" "encoder\xae") +
                                      "korvalin 0.6.4\xaa" "dataBlocks\x91\x82\xa6" "header\xa3" "blk";
    EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + expected_head.size()), expected_head);
    const auto f = file_of(*bytes);
    EXPECT_EQ(f.version, "0.3.0");
    EXPECT_EQ(f.encoder, "korvalin 0.6.4");
    ASSERT_EQ(f.data_blocks.size(), 1u);
    EXPECT_EQ(f.data_blocks[0].header, "blk");
    EXPECT_EQ(category_names(*bytes), (std::vector<std::string>{"_entry", "_entity", "_entity_poly", "_atom_site"}));

    StructureMaker b = atoms(2);
    b.bond(0, 1, "covale");
    auto with_bond = write(b.finish());
    ASSERT_TRUE(with_bond);
    EXPECT_EQ(category_names(*with_bond), (std::vector<std::string>{"_entity", "_entity_poly", "_atom_site", "_struct_conn"}));
}

TEST(BcifWriterRows, RowCountOverModels) {
    auto three = write(per_model(atoms(10), 3, 3));
    ASSERT_TRUE(three);
    EXPECT_EQ(category(file_of(*three), "_atom_site")->row_count, 30u);
    std::vector<std::string> numbers;
    for (const char* n : {"1", "2", "3"}) numbers.insert(numbers.end(), 10, n);
    EXPECT_EQ(cells(*three, "atom_site", "pdbx_PDB_model_num"), numbers);

    // Ragged: members of 10 and 12 atoms.
    std::vector<core::Structure> members = {atoms(10).finish(), atoms(12).finish()};
    core::StructureData d = atoms(10).finish_data();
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
    auto zero = write(core::Structure(empty), options(), {}, 0);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().code.number, 7901);
}

TEST(BcifWriterRows, WorkspaceLimit) {
    EXPECT_TRUE(structure::check_workspace(2'500'000, 100'000'000));
    auto over = structure::check_workspace(2'500'001, 100'000'000);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().to_string(),
              "error[KORVALIN-E7901]: BinaryCIF atom-column workspace exceeds the output policy");
    EXPECT_EQ(context_of(over.error()), "required=100000040 limit=100000000");
    EXPECT_FALSE(structure::check_workspace(std::numeric_limits<std::uint64_t>::max(), 1000));
    // Through the writer: 10 rows need 400 bytes.
    EXPECT_TRUE(write(atoms(10).finish(), options(), {}, 400));
    EXPECT_FALSE(write(atoms(10).finish(), options(), {}, 399));
}

}  // namespace
}  // namespace korvalin::bcif::writer
