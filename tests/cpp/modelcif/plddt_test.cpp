// The per-atom pLDDT annotation: which rows count, how residues match, the
// presence of unmatched atoms, and the errors that stop the annotation.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/chunk/chunk_builder.hpp"
#include "core/structure/coordinate_store.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"
#include "modelcif/category_fixture.hpp"
#include "modelcif/lower/plddt.hpp"

namespace korvalin::modelcif {
namespace {

using fixture::category;
using fixture::Items;

// Metric 1 of the given type, metric 2 a PAE; the local rows as given.
ModelCif model_of(std::string type, const Items& local) {
    ModelCif model;
    // Metric 2 stays a PAE whatever the type of metric 1, so a local row that names metric 2 never
    // counts as pLDDT.
    model.categories.push_back(
        category("ma_qa_metric", {{"id", {"1", "2"}}, {"type", {type, "PAE"}}, {"mode", {"local", "global"}}}));
    model.categories.push_back(category("ma_qa_metric_local", local));
    return model;
}

// Rows for A:4 MET (80.5), A:5 GLY (91.25), B:1 (no comp), model 1, metric 1.
Items local_rows() {
    // Tests reach into this list by index: 2 is the residue number, 3 the component, 4 the metric
    // and 5 the value. The component . in the last row states no name, so that row still matches
    // the ALA at B:1.
    return {{"model_id", {"1", "1", "1"}},     {"label_asym_id", {"A", "A", "B"}},
            {"label_seq_id", {"4", "5", "1"}}, {"label_comp_id", {"MET", "GLY", "."}},
            {"metric_id", {"1", "1", "1"}},    {"metric_value", {"80.5", "91.25", "60"}}};
}

// A residue without seq keeps the default number of its record, which is how the tests build a
// water that has no sequence number.
struct Residue {
    std::string name;
    std::optional<std::int32_t> seq;
    std::uint32_t atoms;
};
struct Chain {
    std::string label;
    std::vector<Residue> residues;
};

// One model of the chains, one coordinate block.
core::StructureData structure_data(const std::vector<Chain>& chains) {
    core::StructureData data;
    core::ChunkBuilder builder;
    // Both counters run on across chains, because residue and atom ranges index the whole
    // structure and not one chain.
    std::uint32_t atom = 0, residue = 0;
    for (const Chain& chain : chains) {
        const std::uint32_t first_residue = residue;
        for (const Residue& r : chain.residues) {
            core::ResidueRecord record;
            // Names are interned in the table of the same data object that is returned, so the
            // symbols in the records can be resolved there.
            record.name = *data.symbols.intern(r.name);
            if (r.seq) record.number = *r.seq;
            // The range is half open and is pushed before the atoms: atom is still the first index
            // here, and the loop below moves it to the end.
            EXPECT_TRUE(data.topology.residues.push(record, atom, atom + r.atoms));
            for (std::uint32_t a = 0; a < r.atoms; ++a, ++atom) {
                core::AtomRecord record_atom;
                record_atom.position = core::Vec3f{0, 0, 0};
                record_atom.residue = core::ResidueIndex(residue);
                record_atom.name = *data.symbols.intern("C");
                builder.push(record_atom);
            }
            ++residue;
        }
        core::ChainRecord record;
        record.label = *data.symbols.intern(chain.label);
        // The chain is pushed after its residues because the end of its range is known only now.
        EXPECT_TRUE(data.topology.chains.push(record, first_residue, residue));
    }
    // The single model spans all chains, from 0 up to but not including their count.
    EXPECT_TRUE(data.topology.models.push(1, 0, static_cast<std::uint32_t>(chains.size())));
    core::BuiltChunks built = std::move(builder).finish();
    data.chunks = core::SharedVec<core::AtomChunk>(std::move(built.chunks));
    data.coordinates = core::CoordinateStore::shared(std::move(built.coordinates));
    return data;
}

// Nine atoms in all: MET has 0 and 1, GLY 2 to 4, SER 5, HOH 6 and ALA 7 and 8. SER has no local
// row and HOH no sequence number, which gives the two kinds of missing value.
const std::vector<Chain> kChains = {
    {"A", {{"MET", 4, 2}, {"GLY", 5, 3}, {"SER", 6, 1}, {"HOH", std::nullopt, 1}}},
    {"B", {{"ALA", 1, 2}}},
};

std::vector<std::string> column_text(const core::RealColumn& column) {
    std::vector<std::string> out;
    for (std::uint32_t row = 0; row < column.row_count(); ++row) {
        switch (column.presence(row)) {
            // to_string writes six decimals, so the first five characters of 80.500000 are 80.50
            // and those of 8050.000000 are 8050. with the point.
            case core::Presence::Present: out.push_back(std::to_string(*column.value(row)).substr(0, 5)); break;
            case core::Presence::Unknown: out.push_back("unknown"); break;
            case core::Presence::Absent: out.push_back("absent"); break;
        }
        // A row without a value must still hold 0.0 in the value array, so its content does not
        // depend on leftovers.
        if (column.presence(row) != core::Presence::Present) {
            EXPECT_EQ(column.values[row], 0.0);
        }
    }
    return out;
}

TEST(Plddt, EveryAtomOfAResidueTakesItsValue) {
    const core::Structure structure(structure_data(kChains));
    for (std::string type : {"pLDDT", "pLDDT all-atom"}) {
        auto column = plddt_annotation(model_of(type, local_rows()), structure);
        // The outer test says that no error occurred, the inner one that a column was made; a
        // model without pLDDT rows passes the first and not the second.
        ASSERT_TRUE(column && *column) << type;
        EXPECT_EQ(column_text(**column), (std::vector<std::string>{"80.50", "80.50", "91.25", "91.25", "91.25",
                                                                   "unknown", "absent", "60.00", "60.00"}))
            << type;
        EXPECT_EQ(unit_interval_plddt_rows(model_of(type, local_rows())), 0u);
    }
    // A metric stated in [0, 1] is put on the 0-100 scale.
    auto scaled = plddt_annotation(model_of("pLDDT in [0,1]", local_rows()), structure);
    ASSERT_TRUE(scaled && *scaled);
    EXPECT_EQ(column_text(**scaled), (std::vector<std::string>{"8050.", "8050.", "9125.", "9125.", "9125.", "unknown",
                                                               "absent", "6000.", "6000."}));
    EXPECT_TRUE(unit_interval_plddt("pLDDT all-atom in [0,1]"));
    // The range in the type is not enough; the type must be a pLDDT as well.
    EXPECT_FALSE(unit_interval_plddt("PAE in [0,1]"));
}

TEST(Plddt, RowsThatDoNotCount) {
    const core::Structure structure(structure_data(kChains));
    // The type is matched by case and in full: neither plddt nor the shortened pLDD counts.
    for (std::string type : {"plddt", "PAE", "pLDD"}) {
        auto none = plddt_annotation(model_of(type, local_rows()), structure);
        ASSERT_TRUE(none) << type;
        EXPECT_FALSE(*none) << type;
    }
    // A model without any category is no error either; the result is an empty optional.
    EXPECT_EQ(plddt_annotation(ModelCif{}, structure), std::nullopt);

    // Rows of the PAE metric and of an undeclared metric are skipped; a
    // label_comp_id other than the residue name leaves the atoms unknown.
    Items rows = local_rows();
    // Only the third row still names metric 1. It counts, so a column is made, but its CYS does
    // not match the ALA at B:1 and no atom gets a value.
    rows[4].second = {"2", "9", "1"};
    rows[3].second[2] = "CYS";
    auto column = plddt_annotation(model_of("pLDDT", rows), structure);
    ASSERT_TRUE(column && *column);
    EXPECT_EQ(column_text(**column), (std::vector<std::string>{"unknown", "unknown", "unknown", "unknown", "unknown",
                                                               "unknown", "absent", "unknown", "unknown"}));
}

TEST(Plddt, Errors) {
    const core::Structure structure(structure_data(kChains));
    struct Case {
        const char* what;
        std::string item;
        std::vector<std::string> values;
        std::string message;
    };
    // The message for several models names the first two found, 1 and 2, and leaves out 3. A:12 is
    // not in the structure, so duplicates are found among the rows and not among the atoms.
    const std::vector<Case> cases = {
        {"two models", "model_id", {"1", "2", "3"}, "pLDDT rows address multiple ModelCIF models: 1 and 2"},
        // Two rows of A:12 with equal values are still a duplicate.
        {"a residue twice", "label_seq_id", {"12", "12", "12"}, "duplicate pLDDT for residue A:12"},
    };
    for (const Case& c : cases) {
        Items rows = local_rows();
        for (auto& [item, values] : rows) {
            if (item == c.item) values = c.values;
        }
        // Equal values rule out a conflict of values as the cause of the error.
        if (c.item == "label_seq_id") rows[5].second = {"70", "70", "70"};
        auto result = plddt_annotation(model_of("pLDDT", rows), structure);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error().message(), c.message) << c.what;
    }

    // A dense ensemble of 5 cannot take one column; one model block can.
    core::StructureData data = structure_data(kChains);
    const core::CoordinateBlock block = *data.coordinates.current_block();
    // Five coordinate blocks stand for five models, while the topology still has one.
    data.coordinates = core::CoordinateStore::per_model({block, block, block, block, block});
    // data is passed as an lvalue so that it can be given other coordinates and used again below.
    auto five = plddt_annotation(model_of("pLDDT", local_rows()), core::Structure(data));
    ASSERT_FALSE(five);
    EXPECT_EQ(five.error().kind, ModelCifError::Kind::CoordinateModels);
    EXPECT_EQ(five.error().message(), "cannot attach one pLDDT column to 5 coordinate models");
    data.coordinates = core::CoordinateStore::per_model({block});
    EXPECT_TRUE(plddt_annotation(model_of("pLDDT", local_rows()), core::Structure(data)));
    // Without pLDDT rows the coordinates are not looked at.
    data.coordinates = core::CoordinateStore::per_model({block, block});
    // Two coordinate models would be an error with pLDDT rows; with metric 1 as a PAE the result
    // is empty instead.
    EXPECT_EQ(plddt_annotation(model_of("PAE", local_rows()), core::Structure(data)), std::nullopt);
}

TEST(Plddt, StructureWithoutModel) {
    // A structure without atoms still gets a column, with no rows, because the model does have
    // pLDDT rows.
    auto column = plddt_annotation(model_of("pLDDT", local_rows()), core::Structure());
    ASSERT_TRUE(column && *column);
    EXPECT_EQ((*column)->row_count(), 0u);
}

}  // namespace
}  // namespace korvalin::modelcif
