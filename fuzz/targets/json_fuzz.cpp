// fuzz-needs: modelcif interop fx
// The JSON the system reads, every reader on every input: the predicted
// aligned error importer (both forms) with the element request and byte
// budget drawn from the input, and the dataset manifest (an accepted
// manifest holds distinct identifiers; filters, batches and the temporal,
// cluster and random splits partition its selection), and the motif
// definition document (read, then validated into the model; every refusal
// has a description). The data-store manifest's JSON form is driven by the
// `tables` target.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "interop/dataset/manifest.hpp"
#include "interop/dataset/splitting.hpp"
#include "modelcif/dense/json.hpp"
#include "modelcif/dense/pae.hpp"
#include "motif_checks.hpp"

namespace {

using namespace korvalin;
using fuzz::require;

void check_pae(std::string_view text, std::uint8_t pick) {
    // The four elements and the automatic choice; budgets from 64 bytes to 1 MiB.
    constexpr std::uint8_t kRequests[] = {0, 1, 2, 3, modelcif::kAutomaticLayout};
    const std::uint8_t request = kRequests[pick % 5];
    const std::uint64_t budget = std::uint64_t{64} << (2 * ((pick / 5) % 8));
    auto read = modelcif::read_pae_json(text, budget, request);
    if (!read) {
        require(!read.error().message().empty(), "a PAE error without a message");
        return;
    }
    const modelcif::PaeMatrix& matrix = *read;
    const std::uint64_t n = matrix.size();
    require(matrix.nbytes() <= budget, "a PAE matrix over its byte budget");
    require(matrix.nbytes() == n * n * modelcif::cell_size(matrix.element()), "a PAE matrix of another size");
    if (request != modelcif::kAutomaticLayout) {
        require(static_cast<std::uint8_t>(matrix.element()) == request, "a PAE matrix in another element");
    }
    for (std::uint64_t k = 0; k < n && k < 64; ++k) {
        const auto value = matrix.get_f64(k, n - 1 - k);
        // A requested float element rounds as IEEE does: a value past its
        // range is stored as an infinity, and the quantisation error says so.
        require(value.has_value() && (std::isfinite(*value) || std::isinf(matrix.max_quantisation_error())),
                "a PAE cell that does not decode");
    }
    require(!matrix.get_f64(n, 0).has_value(), "a PAE cell outside the matrix");
}

void check_partition(const interop::dataset::Dataset& dataset,
                     const std::vector<const interop::dataset::Dataset*>& parts) {
    std::vector<std::uint64_t> all;
    for (const auto* part : parts) all.insert(all.end(), part->selection().begin(), part->selection().end());
    std::vector<std::uint64_t> expected = dataset.selection();
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    require(all == expected, "parts that do not partition the selection");
}

void check_dataset(std::string_view text, std::uint8_t pick) {
    namespace ds = interop::dataset;
    auto dataset = ds::Dataset::from_json(text, "base");
    if (!dataset) {
        require(!dataset.error().message().empty(), "a dataset error without a message");
        return;
    }
    std::set<std::string_view> ids;
    for (std::size_t k = 0; k < dataset->size(); ++k) {
        require(ids.insert(dataset->at(k).id).second, "an accepted manifest with a repeated identifier");
    }
    if (auto batches = dataset->batches(1 + pick % 4)) {
        std::vector<const ds::Dataset*> parts;
        for (const ds::Dataset& batch : *batches) parts.push_back(&batch);
        check_partition(*dataset, parts);
    }
    ds::DatasetFilter filter;
    filter.minimum_atoms = pick;
    if (auto kept = dataset->filter(filter)) {
        for (std::size_t k = 0; k < kept->size(); ++k) {
            require(kept->at(k).atom_count >= pick, "a filter that keeps a smaller entry");
        }
    }
    // The splits that do not align sequences (those are quadratic in the
    // sequence lengths, and alignment has its own tests).
    constexpr ds::SplitStrategy::Kind kKinds[] = {
        ds::SplitStrategy::Kind::Temporal, ds::SplitStrategy::Kind::StructuralCluster, ds::SplitStrategy::Kind::Random};
    ds::SplitOptions options;
    options.strategy.kind = kKinds[pick % 3];
    options.strategy.seed = pick;
    options.ratios = {0.5, 0.25, 0.25};
    if (auto split = ds::split(*dataset, options)) {
        check_partition(*dataset, {&split->train, &split->validation, &split->test});
    } else {
        require(!split.error().message().empty(), "a split error without a message");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const std::uint8_t pick = size > 0 ? data[size - 1] : 0;
    check_pae(text, pick);
    check_dataset(text, pick);
    fuzz::check_motif_document(fx::read_json_document(text));
    return 0;
}
