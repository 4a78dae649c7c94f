// fuzz-needs: cif pdb
// The streamed batch readers over arbitrary text: the mmCIF batch source over
// an in-memory window source, and the PDB window parser driven the way a
// caller drives it (windows of whole lines, resumed where a row limit
// stopped). Window sizes and row limits are drawn from the input. Every batch
// must make progress: a reader that stops moving is a hang.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cif/batch/batch_source.hpp"
#include "core/util/fnv.hpp"
#include "fuzz_support.hpp"
#include "pdb/batch/window.hpp"
#include "read_options.hpp"

namespace {

using namespace korvalin;
using fuzz::require;

using MemorySource = core::MemorySourceBytes;

// A position marked present is finite, as in a structure read whole.
void check_batch(const core::StructureBatch& batch) {
    for (std::size_t i = 0; i < batch.position.size(); ++i) {
        if (i < batch.position_absent.size() && batch.position_absent[i]) continue;
        for (float v : batch.position[i]) require(std::isfinite(v), "a batch row holds a non-finite position");
    }
}

void mmcif_batches(std::string_view text, std::uint64_t bits) {
    const std::size_t window = std::size_t{16} << (bits % 10);  // 16 B .. 8 KiB
    const std::uint64_t max_rows = 1 + (bits >> 4) % 64;
    cif::MmcifBatchSource source(std::make_unique<MemorySource>(std::string(text), window), window,
                                 fuzz::options_for(text, 0xB));
    const auto& context = fuzz::small_context();
    for (std::size_t guard = 0;; ++guard) {
        require(guard <= text.size() + 2, "the mmCIF batch source does not finish");
        core::BatchOutcome outcome = source.next_batch(max_rows, 1u << 24, context);
        if (auto* lease = std::get_if<core::BatchLease>(&outcome)) {
            require((*lease)->model.size() >= 1 && (*lease)->model.size() <= max_rows, "a batch out of its limits");
            check_batch(**lease);
            continue;
        }
        if (auto* error = std::get_if<core::StructureBatchError>(&outcome)) {
            (void)error->message();
            (void)error->to_diagnostic();
        }
        return;
    }
}

void pdb_windows(std::string_view text, std::uint64_t bits) {
    const std::size_t window = std::size_t{16} << (bits % 10);
    const auto row_limit = static_cast<std::uint32_t>(1 + (bits >> 4) % 64);
    const core::ReadOptions options = fuzz::options_for(text, 0xC);
    std::int32_t model = 1;
    std::uint8_t stop = 0;
    std::size_t at = 0;
    std::uint64_t identity = 0;
    while (at < text.size()) {
        // Whole lines up to the window size, at least one line.
        std::size_t end = std::min(text.size(), at + window);
        if (end < text.size()) {
            const std::size_t feed = text.rfind('\n', end - 1);
            end = feed != std::string_view::npos && feed >= at ? feed + 1 : text.find('\n', at);
            end = end == std::string_view::npos ? text.size() : std::max(end, at + 1);
        }
        const std::string_view piece = text.substr(at, end - at);
        auto result = pdb::batch::parse_window(piece, core::StructureBatchBuilder({7, identity, 0}, row_limit),
                                               row_limit, stop, options, model);
        if (!result) {
            (void)result.error().to_diagnostic();
            return;
        }
        check_batch(result->batch);
        require(result->consumed <= piece.size(), "a window consumed more than it was given");
        require(result->rows <= row_limit, "a window pushed more rows than its limit");
        require(result->consumed > 0 || piece.empty(), "a window made no progress");
        stop = result->stop;
        at += result->consumed;
        ++identity;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const std::uint64_t bits = core::fnv1a64(text) * 0x9E3779B97F4A7C15ull >> 17;
    mmcif_batches(text, bits);
    pdb_windows(text, bits >> 20);
    return 0;
}
