// fuzz-needs: cif
// The PDBML reader over arbitrary bytes: the XML reader, the document it
// builds, the lowering of its first block and the canonical writer over the
// structure read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cif/pdbml/pdbml.hpp"
#include "fuzz_support.hpp"
#include "read_options.hpp"
#include "structure_checks.hpp"
#include "write_back.hpp"

using namespace korvalin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::as_text(data, size);
    auto read = cif::pdbml::read_pdbml(bytes, fuzz::options_for(bytes));
    if (!read) {
        (void)read.error().message();
        fuzz::render_all(read.error().to_diagnostics(), bytes);
        return 0;
    }
    fuzz::render_all(read->findings, bytes);
    fuzz::check_structure(read->structure);
    fuzz::write_back(read->structure);
    return 0;
}
