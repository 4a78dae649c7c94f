// The block's metadata on every model of a ragged ensemble: each model gets
// what reading the block with that model alone gives (entities, struct_conn
// bonds and their findings, anisotropy, secondary structure, sequence
// references), through the direct reader and the document lowering alike,
// and findings past the ceiling are counted for every model.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cif/lower/block_lowering.hpp"
#include "cif/lower/ensemble.hpp"
#include "cif/lower/entry.hpp"
#include "cif/reader/direct_reader.hpp"
#include "cif/write/canonical.hpp"
#include "core/execution/context.hpp"
#include "core/structure/sequence_references.hpp"
#include "fixtures.hpp"

namespace korvalin::cif::lower {
namespace {

using core::Code;

// The metadata before atom_site: entity with its sequence, struct_asym and
// struct_conf; after it: entity_poly, struct_conn, anisotropy, a sheet range
// and the sequence references (one alignment row lacks its ends: E2001).
const std::string kBefore =
    "data_ens\n_entry.id ENS\n"
    "loop_\n_entity.id\n_entity.type\n_entity.pdbx_description\n1 polymer 'chain one'\n2 water ?\n"
    "loop_\n_entity_poly_seq.entity_id\n_entity_poly_seq.num\n_entity_poly_seq.mon_id\n1 1 CYS\n1 2 CYS\n1 3 GLY\n"
    "loop_\n_struct_asym.id\n_struct_asym.entity_id\nA 1\nW 2\n"
    "loop_\n_struct_conf.conf_type_id\n_struct_conf.beg_label_asym_id\n_struct_conf.beg_label_seq_id\n"
    "_struct_conf.end_label_asym_id\n_struct_conf.end_label_seq_id\nHELX_P A 1 A 2\n";

const std::string kAfter =
    "loop_\n_entity_poly.entity_id\n_entity_poly.type\n1 polypeptide(L)\n"
    "loop_\n_struct_conn.id\n_struct_conn.conn_type_id\n_struct_conn.ptnr1_label_asym_id\n"
    "_struct_conn.ptnr1_label_comp_id\n_struct_conn.ptnr1_label_seq_id\n_struct_conn.ptnr1_label_atom_id\n"
    "_struct_conn.ptnr2_label_asym_id\n_struct_conn.ptnr2_label_comp_id\n_struct_conn.ptnr2_label_seq_id\n"
    "_struct_conn.ptnr2_label_atom_id\n_struct_conn.ptnr2_symmetry\n"
    "s1 disulf A CYS 1 SG A CYS 2 SG 1_555\n"
    "s2 covale A CYS 2 SG A GLY 3 N 1_555\n"
    "s3 metalc A CYS 1 SG A CYS 2 SG 2_555\n"
    "loop_\n_atom_site_anisotrop.id\n_atom_site_anisotrop.U[1][1]\n_atom_site_anisotrop.U[2][2]\n"
    "_atom_site_anisotrop.U[3][3]\n_atom_site_anisotrop.U[1][2]\n_atom_site_anisotrop.U[1][3]\n"
    "_atom_site_anisotrop.U[2][3]\n2 0.1 0.2 0.3 0 0 0\n5 0.4 0.5 0.6 0 0 0\n"
    "loop_\n_struct_sheet_range.beg_label_asym_id\n_struct_sheet_range.beg_label_seq_id\n"
    "_struct_sheet_range.end_label_asym_id\n_struct_sheet_range.end_label_seq_id\nA 3 A 3\n"
    "loop_\n_struct_ref.id\n_struct_ref.entity_id\n_struct_ref.db_name\n1 1 UNP\n"
    "loop_\n_struct_ref_seq.align_id\n_struct_ref_seq.ref_id\n_struct_ref_seq.seq_align_beg\n"
    "_struct_ref_seq.seq_align_end\n_struct_ref_seq.db_align_beg\n_struct_ref_seq.db_align_end\n"
    "1 1 1 3 10 12\n2 1 ? ? 1 2\n";

// Three models that describe different atoms: model 1 has both cysteines
// and the glycine (both bonds resolve), model 2 lacks the glycine (s2 does
// not resolve), model 3 names the second sulphur differently (s1 and s2 do
// not resolve) and adds a water.
const std::vector<std::vector<std::string>> kModels = {
    {"ATOM 1 S SG . CYS A 1 1 11 0 0 0 1 10 ? 1", "ATOM 2 S SG . CYS A 1 2 12 2 0 0 1 10 ? 1",
     "ATOM 3 N N . GLY A 1 3 13 4 0 0 1 10 ? 1"},
    {"ATOM 4 S SG . CYS A 1 1 11 0 1 0 1 10 ? 2", "ATOM 5 S SG . CYS A 1 2 12 2 1 0 1 10 ? 2"},
    {"ATOM 6 S SG . CYS A 1 1 11 0 2 0 1 10 ? 3", "ATOM 7 S SX . CYS A 1 2 12 2 2 0 1 10 ? 3",
     "HETATM 8 O O . HOH W 2 . 50 9 9 9 1 10 ? 3"},
};

std::string models_text(const std::vector<std::vector<std::string>>& models) {
    std::vector<std::string> rows;
    for (const auto& model : models) rows.insert(rows.end(), model.begin(), model.end());
    return kBefore + testing::atom_site(rows) + kAfter;
}

enum class Path { Direct, Document };

struct Read {
    core::Structure structure;
    std::vector<core::Diagnostic> findings;
};

Read read(const std::string& text, Path path, core::ReadOptions options = {}) {
    options.mode = core::ParseMode::Recover;
    if (path == Path::Direct) {
        auto out = reader::read(text, options, core::ExecutionContext::builder().workers(1).finish());
        EXPECT_TRUE(out.has_value());
        if (!out) return {};
        return {out->structure, out->findings};
    }
    auto lowered = lower(testing::parse_text(text), options);
    EXPECT_TRUE(lowered.has_value());
    if (!lowered) return {};
    auto out = options.finish(lowered->structure, std::move(lowered->findings));
    EXPECT_TRUE(out.has_value());
    if (!out) return {};
    return {out->structure, out->findings};
}

// Everything a model carries from the metadata, as texts.
struct Metadata {
    std::vector<std::string> entities;  // id, kind, description, sequence
    std::vector<std::string> chains;    // label, entity, polymer kind
    std::vector<std::string> bonds;     // atoms and type
    std::vector<std::string> anisotropy;
    std::vector<int> secondary;
    std::vector<std::string> references;
    std::string canonical;

    friend bool operator==(const Metadata&, const Metadata&) = default;
};

Metadata metadata_of(const core::Structure& s) {
    const core::StructureData& d = s.data();
    auto text = [&](core::SymbolId id) { return std::string(d.symbols.resolve(id).value_or("-")); };
    Metadata m;
    const auto& entities = d.topology.entities;
    for (std::size_t i = 0; i < entities.size(); ++i) {
        std::string e = text(entities.id[i]) + "/" + std::to_string(static_cast<int>(entities.kind[i])) + "/" +
                        text(entities.description[i]) + "/";
        for (core::SymbolId mon : entities.sequence_of(core::EntityIndex(static_cast<std::uint32_t>(i))))
            e += text(mon) + ",";
        m.entities.push_back(e);
    }
    const auto& chains = d.topology.chains;
    for (std::size_t c = 0; c < chains.size(); ++c)
        m.chains.push_back(text(chains.label[c]) + "/" + std::to_string(chains.entity[c]) + "/" +
                           std::to_string(static_cast<int>(chains.polymer_kind[c])));
    for (const core::BondRecord& b : d.bonds.rows())
        m.bonds.push_back(std::to_string(b.atom_a.value()) + "-" + std::to_string(b.atom_b.value()) + "/" +
                          (b.kind.has_value() ? text(b.kind.raw()) : "-"));
    for (std::size_t i = 0; i < d.anisotropy.size(); ++i)
        m.anisotropy.push_back(std::to_string(d.anisotropy.atoms()[i].value()) + ":" +
                               std::to_string(d.anisotropy.tensors()[i][0]));
    for (core::SecondaryStructure code : d.secondary.structure()) m.secondary.push_back(static_cast<int>(code));
    if (auto refs = s.extension<core::SequenceReferences>()) {
        for (const auto& r : refs->references) m.references.push_back("ref " + r.id + "/" + r.entity_id);
        for (const auto& a : refs->alignments) m.references.push_back("aln " + a.align_id + "/" + a.ref_id);
    }
    std::string out;
    write::CifWriteOptions options;
    options.block_id = "m";
    if (write::write_canonical_to(out, s, options)) m.canonical = out;
    return m;
}

// (code, category, row) of every finding that names a metadata row.
std::multiset<std::tuple<std::string, std::string, std::uint64_t>> metadata_findings(
    const std::vector<core::Diagnostic>& findings) {
    std::multiset<std::tuple<std::string, std::string, std::uint64_t>> out;
    for (const auto& d : findings)
        if (d.category && *d.category != "atom_site") out.emplace(core::to_string(d.code), *d.category, d.row);
    return out;
}

class EnsembleMetadata : public ::testing::TestWithParam<Path> {};

TEST_P(EnsembleMetadata, EveryRaggedModelGetsWhatReadingItAloneGives) {
    const Read ensemble = read(models_text(kModels), GetParam());
    const auto models = ensemble.structure.ragged_models();
    ASSERT_EQ(models.size(), kModels.size());
    std::multiset<std::tuple<std::string, std::string, std::uint64_t>> alone_findings;
    for (std::size_t k = 0; k < kModels.size(); ++k) {
        SCOPED_TRACE("model " + std::to_string(k + 1));
        const Read alone = read(models_text({kModels[k]}), GetParam());
        EXPECT_EQ(metadata_of(models[k]), metadata_of(alone.structure));
        // The models share one symbol table, which holds every model's texts.
        EXPECT_TRUE(models[k]->symbols.shares_storage_with(models[0]->symbols));
        for (std::uint32_t i = 0; i < alone.structure->symbols.local_count(); ++i)
            EXPECT_TRUE(models[k]->symbols.get(*alone.structure->symbols.resolve(core::FIRST_LOCAL_SYMBOL + i)));
        alone_findings.merge(metadata_findings(alone.findings));
    }
    EXPECT_EQ(metadata_findings(ensemble.findings), alone_findings);
}

TEST_P(EnsembleMetadata, EveryRaggedModelCarriesTheBlockMetadata) {
    const Read ensemble = read(models_text(kModels), GetParam());
    const auto models = ensemble.structure.ragged_models();
    ASSERT_EQ(models.size(), 3u);
    std::vector<Metadata> m;
    for (const auto& model : models) m.push_back(metadata_of(model));

    auto kind = [](core::EntityKind k) { return std::to_string(static_cast<int>(k)); };
    const std::vector<std::string> entities = {"1/" + kind(core::EntityKind::Polymer) + "/chain one/CYS,CYS,GLY,",
                                               "2/" + kind(core::EntityKind::Water) + "/-/"};
    for (const Metadata& each : m) EXPECT_EQ(each.entities, entities);
    const std::string protein = "A/0/" + std::to_string(static_cast<int>(core::PolymerKind::Protein));
    const std::string water = "W/1/" + std::to_string(static_cast<int>(core::PolymerKind::None));
    EXPECT_EQ(m[0].chains, (std::vector<std::string>{protein}));
    EXPECT_EQ(m[2].chains, (std::vector<std::string>{protein, water}));

    EXPECT_EQ(m[0].bonds, (std::vector<std::string>{"0-1/disulf", "1-2/covale"}));
    EXPECT_EQ(m[1].bonds, (std::vector<std::string>{"0-1/disulf"}));
    EXPECT_TRUE(m[2].bonds.empty());
    for (const auto& model : models) EXPECT_TRUE(model->bonds.available());

    // Serial 2 is model 1's second atom; serial 5 model 2's second atom.
    EXPECT_EQ(m[0].anisotropy, (std::vector<std::string>{"1:0.100000"}));
    EXPECT_EQ(m[1].anisotropy, (std::vector<std::string>{"1:0.400000"}));
    EXPECT_TRUE(m[2].anisotropy.empty());
    EXPECT_TRUE(models[2]->anisotropy.available());

    const int helix = static_cast<int>(core::SecondaryStructure::AlphaHelix);
    const int strand = static_cast<int>(core::SecondaryStructure::Strand);
    EXPECT_EQ(m[0].secondary, (std::vector<int>{helix, helix, strand}));
    EXPECT_EQ(m[1].secondary, (std::vector<int>{helix, helix}));

    const std::vector<std::string> references = {"ref 1/1", "aln 1/1"};
    for (const Metadata& each : m) EXPECT_EQ(each.references, references);

    // Per model: W3013 for s3, E2001 for the second alignment; W3016 for s2
    // in model 2 and for s1 and s2 in model 3, whose partners are atoms of
    // model 1 only: a model reads without them.
    const auto found = metadata_findings(ensemble.findings);
    auto count = [&](const char* code, const char* category, std::uint64_t row) {
        return found.count({code, category, row});
    };
    EXPECT_EQ(count("KORVALIN-W3013", "struct_conn", 2), 3u);
    EXPECT_EQ(count("KORVALIN-E2001", "struct_ref_seq", 1), 3u);
    EXPECT_EQ(count("KORVALIN-W3016", "struct_conn", 0), 1u);
    EXPECT_EQ(count("KORVALIN-W3016", "struct_conn", 1), 2u);
    EXPECT_EQ(found.size(), 9u);
}

TEST_P(EnsembleMetadata, FindingsPastTheCeilingAreCountedForEveryModel) {
    // 40 one-atom models whose atom names differ, and 300 connections that
    // resolve in none: 12,000 W3016, of which 10,000 are kept.
    std::vector<std::string> rows;
    for (int m = 1; m <= 40; ++m)
        rows.push_back("ATOM " + std::to_string(m) + " C C" + std::to_string(m) + " . GLY A 1 1 1 0 0 0 1 10 ? " +
                       std::to_string(m));
    std::string conn =
        "loop_\n_struct_conn.id\n_struct_conn.conn_type_id\n_struct_conn.ptnr1_label_asym_id\n"
        "_struct_conn.ptnr1_label_comp_id\n_struct_conn.ptnr1_label_seq_id\n_struct_conn.ptnr1_label_atom_id\n"
        "_struct_conn.ptnr2_label_asym_id\n_struct_conn.ptnr2_label_comp_id\n_struct_conn.ptnr2_label_seq_id\n"
        "_struct_conn.ptnr2_label_atom_id\n";
    for (int r = 0; r < 300; ++r) conn += "c covale A GLY 1 X" + std::to_string(r) + " A GLY 1 C1\n";
    const Read ensemble = read("data_x\n" + testing::atom_site(rows) + conn, GetParam());
    ASSERT_EQ(ensemble.structure.ragged_models().size(), 40u);
    ASSERT_EQ(ensemble.findings.size(), 10'001u);
    EXPECT_EQ(testing::count_code(ensemble.findings, Code::warning(3016)), 10'000u);
    const core::Diagnostic& summary = ensemble.findings.back();
    EXPECT_EQ(summary.code, Code::warning(1901));
    EXPECT_EQ(summary.context_value("suppressed"), "2000");
    EXPECT_EQ(summary.context_value("retained"), "10000");
    // The kept ones are the first models' rows in order.
    EXPECT_EQ(ensemble.findings.front().row, 0u);
}

INSTANTIATE_TEST_SUITE_P(Paths, EnsembleMetadata, ::testing::Values(Path::Direct, Path::Document),
                         [](const auto& info) { return info.param == Path::Direct ? "Direct" : "Document"; });

// Rows without a model number belong to model 1, and to every model from 2
// up whose first row they follow (they continue the open model).
TEST(ModelRows, RowsWithoutNumberContinueTheOpenModel) {
    const Document doc = testing::parse_text(
        "data_x\nloop_\n_atom_site.id\n_atom_site.pdbx_PDB_model_num\n1 2\n2 ?\n3 3\n4 ?\n5 0\n6 2\n");
    const Category& atom_site = *doc.blocks[0].find("atom_site");
    const AtomSiteColumns columns(atom_site);
    const std::vector<ModelRange> runs = model_ranges(atom_site);
    const ModelRows rows(columns, runs);
    auto of = [&](std::int64_t m) {
        auto span = rows.of(m);
        return std::vector<std::uint32_t>(span.begin(), span.end());
    };
    EXPECT_EQ(of(2), (std::vector<std::uint32_t>{0, 1, 3, 5}));
    EXPECT_EQ(of(1), (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(of(3), (std::vector<std::uint32_t>{2, 3}));
    EXPECT_EQ(of(0), (std::vector<std::uint32_t>{4}));
    EXPECT_TRUE(of(7).empty());
}

}  // namespace
}  // namespace korvalin::cif::lower
