/*
 * Tells apart the two reasons next_line gives false: the input has ended, or the line count is at
 * its maximum.
 */
#include "pdb/reader/lines.hpp"

namespace korvalin::pdb::reader {

std::variant<std::monostate, SourceLine, core::Diagnostic> Lines::next() {
    SourceLine line;
    if (next_line(line)) return line;
    if (done_ || offset_ >= text_.size()) return std::monostate{};
    // Gives the finding once; later calls to either method then report the end.
    done_ = true;
    return core::Diagnostic(core::Code::error(1202)).with_message("PDB source position exceeds the supported range");
}

}  // namespace korvalin::pdb::reader
