#pragma once
// A structure a reader produced is written as canonical mmCIF; what the
// writer produces must read back.

#include <string>

#include "cif/reader/direct_reader.hpp"
#include "cif/write/canonical.hpp"
#include "core/structure/structure_data.hpp"
#include "fuzz_support.hpp"
#include "read_options.hpp"

namespace korvalin::fuzz {

inline void write_back(const core::Structure& structure) {
    // A read may keep no atom (all filtered out); the reader refuses an empty
    // atom_site ("the block contains no coordinates"), so there is nothing to
    // read back.
    if (!structure.ragged_models().empty() || structure.data().atom_count() == 0) return;
    std::string text;
    auto written = cif::write::write_canonical_to(text, structure, cif::write::CifWriteOptions{});
    if (!written) {
        (void)written.error().to_diagnostic("fuzz");
        return;
    }
    core::ReadOptions options;
    options.mode = core::ParseMode::Recover;
    auto again = cif::reader::read(text, options, small_context());
    if (!again) {
        std::fprintf(stderr, "%s\n", text.c_str());
        for (const auto& d : again.error().diagnostics) std::fprintf(stderr, "%s\n", d.to_string().c_str());
    }
    require(again.has_value(), "the canonical writer's output does not read back");
}

}  // namespace korvalin::fuzz
