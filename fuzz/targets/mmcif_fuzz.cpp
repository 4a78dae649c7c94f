// fuzz-needs: cif
// The direct mmCIF reader (structure plus kept metadata) over arbitrary text
// with read options drawn from the input, the small-molecule lowering of the
// same text, and the canonical writer over every structure read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cif/document/document_sink.hpp"
#include "cif/reader/direct_reader.hpp"
#include "cif/small/small_cif.hpp"
#include "fuzz_support.hpp"
#include "read_options.hpp"
#include "structure_checks.hpp"
#include "write_back.hpp"

using namespace korvalin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const core::ReadOptions options = fuzz::options_for(text);
    auto read =
        cif::reader::read_with_metadata(text, options, [](std::string_view) { return true; }, fuzz::small_context());
    if (read) {
        fuzz::render_all(read->findings, text);
        fuzz::check_structure(read->structure);
        fuzz::write_back(read->structure);
    } else {
        fuzz::require(!read.error().diagnostics.empty(), "a failed read without findings");
        fuzz::render_all(read.error().diagnostics, text);
    }

    if (auto document = cif::parse(text)) {
        for (bool legacy : {false, true}) {
            (void)cif::small_cif::lower_small_cif_with_options(document->value, legacy);
        }
    }
    return 0;
}
