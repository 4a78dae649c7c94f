// fuzz-needs: pdb cif
// The PDB-family reader over arbitrary text, as PDB, PQR and PDBQT in turn,
// under a small memory budget and one worker, with read options drawn from
// the input; every structure read is also written as canonical mmCIF.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "pdb/reader/entry.hpp"
#include "read_options.hpp"
#include "structure_checks.hpp"
#include "write_back.hpp"

using namespace korvalin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    for (core::Format format : {core::Format::Pdb, core::Format::Pqr, core::Format::Pdbqt}) {
        const core::ReadOptions options = fuzz::options_for(text, static_cast<std::uint64_t>(format));
        auto result = pdb::reader::read_text(text, options, format, fuzz::small_context());
        if (!result) {
            fuzz::require(!result.error().diagnostics.empty(), "a failed read without findings");
            fuzz::render_all(result.error().diagnostics, text);
            continue;
        }
        fuzz::render_all(result->findings, text);
        fuzz::check_structure(result->structure);
        fuzz::write_back(result->structure);
    }
    return 0;
}
