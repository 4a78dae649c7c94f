// Chains of atom_site rows without chain labels (label_asym_id "." or "?"):
// the author chains are the chains, on every reader path. With chain labels,
// the labels alone decide.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cif/batch/batch_source.hpp"
#include "cif/lower/entry.hpp"
#include "cif/reader/bulk.hpp"
#include "cif/reader/direct_reader.hpp"
#include "cif/document/document_sink.hpp"
#include "core/execution/context.hpp"
#include "core/io/source.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::cif {
namespace {

// Two author chains, A then B, of `residues` residues each; every row carries
// `label` as its label_asym_id. Chain B numbers its residues from 1 again, or
// goes on from where chain A ended.
std::string two_author_chains(std::string_view label, int residues, bool renumber) {
    // The 18 tags set the order of the values in every row below, so a column added or moved here
    // must be added or moved in the row text too.
    std::string text =
        "data_TEST\n#\nloop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.type_symbol\n"
        "_atom_site.label_atom_id\n_atom_site.label_alt_id\n_atom_site.label_comp_id\n_atom_site.label_asym_id\n"
        "_atom_site.label_entity_id\n_atom_site.label_seq_id\n_atom_site.pdbx_PDB_ins_code\n_atom_site.Cartn_x\n"
        "_atom_site.Cartn_y\n_atom_site.Cartn_z\n_atom_site.occupancy\n_atom_site.B_iso_or_equiv\n"
        "_atom_site.auth_seq_id\n_atom_site.auth_asym_id\n_atom_site.pdbx_PDB_model_num\n";
    int id = 1;
    for (const char* chain : {"A", "B"}) {
        // The condition covers the whole "B and not renumbered" test. With 3 residues, chain B
        // runs 4 to 6 when numbering goes on, and 1 to 3 when it starts again; chain A starts at 1
        // either way.
        const int first = *chain == 'B' && !renumber ? residues + 1 : 1;
        for (int r = first; r < first + residues; ++r) {
            for (const char* atom : {"N", "CA"}) {
                const std::string n = std::to_string(r);
                // The type symbol is the first letter of the atom name, so "CA" gives C. The id
                // runs on across both chains, and the residue number fills both label_seq_id and
                // auth_seq_id.
                text += "ATOM " + std::to_string(id++) + " " + std::string(atom, 1) + " " + atom + " . GLY " +
                        std::string(label) + " 1 " + n + " ? 1.5 2.5 3.5 1.00 10.0 " + n + " " + chain + " 1\n";
            }
        }
    }
    return text + "#\n";
}

// Holds resolved texts instead of symbol ids, because ids are looked up in the symbol table of one
// structure and the readers each build their own.
struct Chain {
    std::string label, author;
    std::uint32_t residues;
    friend bool operator==(const Chain&, const Chain&) = default;
};

std::vector<Chain> chains_of(const core::StructureData& data) {
    auto text = [&](core::SymbolId id) { return std::string(data.symbols.resolve(id).value_or("<none>")); };
    std::vector<Chain> out;
    const auto& chains = data.topology.chains;
    for (std::size_t c = 0; c < chains.size(); ++c) {
        out.push_back({text(chains.label[c]), text(chains.auth_label[c]), chains.residue_count[c]});
    }
    return out;
}

core::ExecutionContext with_workers(std::size_t n) { return core::ExecutionContext::builder().workers(n).finish(); }

// The chain texts of the rows the batch reader gives, one entry per change.
std::vector<std::string> batch_chain_runs(const std::string& text) {
    MmcifBatchSource source(std::make_unique<core::MemorySourceBytes>(text, 1 << 16), 1 << 16, {});
    std::vector<std::string> runs;
    const auto context = with_workers(1);
    // The bound ends the test even if the source never stops giving batches.
    for (int guard = 0; guard < 10000; ++guard) {
        core::BatchOutcome outcome = source.next_batch(1000, 1 << 22, context);
        auto* lease = std::get_if<core::BatchLease>(&outcome);
        // Whatever is not a lease ends the loop, be it the end of the rows or an error.
        if (lease == nullptr) break;
        const core::StructureBatch& batch = **lease;
        for (std::size_t i = 0; i < batch.rows; ++i) {
            const std::string chain(batch.interner.resolve(batch.chain[i]).value_or(""));
            // The list outlives the single batch, so a chain split over two batches still counts
            // once: A A | A B gives A, B. A chain that came back later would be listed again.
            if (runs.empty() || runs.back() != chain) runs.push_back(chain);
        }
    }
    return runs;
}

struct Case {
    const char* name;
    std::string label;
    int residues;  // enough residues take the direct reader's parallel scan
    bool renumber;
    std::vector<Chain> chains;
    // The batch reader gives one chain text per row, so a row without a label is expected under
    // its author chain name.
    std::vector<std::string> batch_runs;
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

class AuthorChains : public ::testing::TestWithParam<Case> {};

TEST_P(AuthorChains, EveryReaderPathGivesTheSameChains) {
    const Case& c = GetParam();
    const std::string text = two_author_chains(c.label, c.residues, c.renumber);
    // Ties the case to the path it is meant for: the 1200 residue cases must exceed the bulk
    // threshold and the small ones must not. If the threshold moves, this fails before a case can
    // silently test the wrong path.
    ASSERT_EQ(text.size() > reader::bulk::kLeastText, c.residues > 100) << text.size();

    auto parsed = parse(text);
    ASSERT_TRUE(parsed.has_value());
    auto lowered = lower::lower(parsed->value, {});
    ASSERT_TRUE(lowered.has_value());
    EXPECT_EQ(chains_of(lowered->structure.data()), c.chains) << "document lowering";
    EXPECT_TRUE(lowered->findings.empty());

    // The same text is read with one worker and with eight, so the chains must not depend on how
    // the work is divided.
    for (const std::size_t workers : {std::size_t{1}, std::size_t{8}}) {
        auto direct = reader::read(text, {}, with_workers(workers));
        ASSERT_TRUE(direct.has_value()) << direct.error().primary().to_string();
        EXPECT_EQ(chains_of(*direct->structure.operator->()), c.chains) << workers << " workers";
        EXPECT_TRUE(direct->findings.empty()) << direct->findings.front().to_string();
    }

    EXPECT_EQ(batch_chain_runs(text), c.batch_runs) << "batch reader";
}

// The OneLabel cases number on from A to B, which keeps the residue numbers under label C
// distinct: 1 to 3 and 4 to 6 make one chain of 6, and its author name is that of the first rows,
// A.
INSTANTIATE_TEST_SUITE_P(
    Cases, AuthorChains,
    ::testing::Values(Case{"NoLabels", ".", 1, true, {{"<none>", "A", 1}, {"<none>", "B", 1}}, {"A", "B"}},
                      Case{"UnknownLabels", "?", 3, true, {{"<none>", "A", 3}, {"<none>", "B", 3}}, {"A", "B"}},
                      Case{"NoLabelsNumberedOn", ".", 3, false, {{"<none>", "A", 3}, {"<none>", "B", 3}}, {"A", "B"}},
                      Case{
                          "NoLabelsLarge", ".", 1200, true, {{"<none>", "A", 1200}, {"<none>", "B", 1200}}, {"A", "B"}},
                      // One label over both author chains: the label decides,
                      // as it always has.
                      Case{"OneLabel", "C", 3, false, {{"C", "A", 6}}, {"C"}},
                      Case{"OneLabelLarge", "C", 1200, false, {{"C", "A", 2400}}, {"C"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvalin::cif
