// fuzz-needs: pdb
// The PDB-family reader over arbitrary text, as PDB, PQR and PDBQT in turn,
// under a small memory budget and one worker. The read options come from a
// hash of the input, so every combination is visited and a crash replays.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/execution/context.hpp"
#include "core/util/fnv.hpp"
#include "fuzz_support.hpp"
#include "pdb/reader/entry.hpp"
#include "structure_checks.hpp"

namespace {

using namespace korvalin;

const core::ExecutionContext& context() {
    static const core::ExecutionContext ctx =
        core::ExecutionContext::builder().workers(1).memory_budget(*core::MemoryBudget::create(64u << 20)).finish();
    return ctx;
}

core::ReadOptions options_for(std::uint64_t bits) {
    core::ReadOptions options;
    options.first_model_only = bits & 1;
    options.discard_hydrogens = bits & 2;
    options.missing_element = (bits & 4) ? core::MissingElementPolicy::InferFromAtomName
                                         : core::MissingElementPolicy::PreserveUnknown;
    options.mode = static_cast<core::ParseMode>((bits >> 3) % 3);
    options.occupancy_policy = static_cast<core::OccupancyPolicy>((bits >> 5) % 3);
    options.ambiguous_residue_boundary = (bits & 0x100) ? core::AmbiguousResidueBoundaryPolicy::InferFromFileOrder
                                                        : core::AmbiguousResidueBoundaryPolicy::Reject;
    if (bits & 0x80) options.categories = core::CategoryFilter::skip({"CONECT", "REMARK"});
    return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const std::uint64_t hash = core::fnv1a64(text);
    for (core::Format format : {core::Format::Pdb, core::Format::Pqr, core::Format::Pdbqt}) {
        const core::ReadOptions options =
            options_for(((hash ^ static_cast<std::uint64_t>(format)) * 0x9E3779B97F4A7C15ull) >> 20);
        auto result = pdb::reader::read_text(text, options, format, context());
        if (!result) {
            fuzz::require(!result.error().diagnostics.empty(), "a failed read without findings");
            fuzz::render_all(result.error().diagnostics, text);
            continue;
        }
        fuzz::render_all(result->findings, text);
        fuzz::check_structure(result->structure);
    }
    return 0;
}
