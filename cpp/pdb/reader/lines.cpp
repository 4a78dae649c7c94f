#include "pdb/reader/lines.hpp"

#include "core/span/utf8.hpp"

namespace korvalin::pdb::reader {

std::variant<std::monostate, SourceLine, core::Diagnostic> Lines::next() {
    SourceLine line;
    if (next_line(line)) return line;
    if (done_ || offset_ >= text_.size()) return std::monostate{};
    done_ = true;
    return core::Diagnostic(core::Code::error(1202)).with_message("PDB source position exceeds the supported range");
}

bool Lines::judge_text() noexcept {
    judged_ = true;
    invalid_ = !core::is_valid_utf8(text_);
    // Text that is not valid gives no more lines.
    if (invalid_) offset_ = text_.size();
    return !invalid_;
}

}  // namespace korvalin::pdb::reader
