#pragma once
// ModelCif values built in a test: a dense PAE matrix of a few residues and
// a small predicted model around it.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "modelcif/category_fixture.hpp"
#include "modelcif/model/model_cif.hpp"

namespace korvalin::modelcif::testing {

using fixture::category;

// The eight items of an AlphaFold-style pairwise loop.
inline std::vector<std::string> pairwise_items() {
    return {"ordinal_id",      "model_id",       "label_asym_id_1", "label_seq_id_1",
            "label_asym_id_2", "label_seq_id_2", "metric_id",       "metric_value"};
}

// A dense matrix of side n over residues (chain, seq, component) with the
// values in row-major order, model "1", metric "2", stored in `layout`.
struct Residue {
    std::string chain;
    std::int64_t seq = 0;
    std::string component;  // empty: none
};
inline DensePae dense_pae(const std::vector<Residue>& residues, const std::vector<double>& values, PaeLayout layout,
                          std::size_t position, std::vector<std::string> items = pairwise_items()) {
    const std::uint64_t n = residues.size();
    auto matrix = PaeMatrix::zeroed(n, layout, std::uint64_t{1} << 29);
    EXPECT_TRUE(matrix.has_value());
    for (std::uint64_t b = 0; b < values.size(); ++b) EXPECT_TRUE(matrix->set_f64(b / n, b % n, values[b]).has_value());
    DensePae pae{std::move(*matrix), {}, std::move(items), "1", "2", position};
    for (const Residue& r : residues) {
        ResidueIndex::Entry entry{r.seq, intern(pae.residues.chains, r.chain), ResidueIndex::kNoComponent};
        if (!r.component.empty()) entry.component = intern(pae.residues.components, r.component);
        pae.residues.entries.push_back(entry);
    }
    return pae;
}

// ma_qa_metric (two metrics), ma_qa_metric_local (two residues), an empty
// category, with a 2 x 2 PAE loop standing at `position`.
inline ModelCif predicted_model(std::size_t position, std::vector<double> values = {12.0, 1.23, 3.5, 0.0}) {
    ModelCif model;
    model.categories.push_back(category("ma_qa_metric", {{"id", {"1", "2"}},
                                                         {"name", {"pLDDT", "PAE"}},
                                                         {"type", {"pLDDT", "PAE"}},
                                                         {"mode", {"local", "local-pairwise"}}}));
    model.categories.push_back(category("ma_qa_metric_local", {{"ordinal_id", {"1", "2"}},
                                                               {"label_asym_id", {"A", "A"}},
                                                               {"label_seq_id", {"1", "2"}},
                                                               {"metric_id", {"1", "1"}},
                                                               {"metric_value", {"90.0", "75.5"}}}));
    model.categories.push_back(category("ma_empty", {{"id", {}}}));
    model.pae = dense_pae({{"A", 1, "GLY"}, {"A", 2, "GLY"}}, values, PaeLayout{100, PaeElement::Uint16, 2}, position);
    return model;
}

}  // namespace korvalin::modelcif::testing
