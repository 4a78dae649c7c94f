#include "pdb/reader/lines.hpp"

#include <cstring>
#include <limits>

namespace korvalin::pdb::reader {

std::variant<std::monostate, SourceLine, core::Diagnostic> Lines::next() {
    if (done_ || offset_ >= text_.size()) return std::monostate{};
    if (line_number_ == std::numeric_limits<std::uint64_t>::max()) {
        done_ = true;
        return core::Diagnostic(core::Code::error(1202))
            .with_message("PDB source position exceeds the supported range");
    }
    const char* start = text_.data() + offset_;
    const std::size_t rest = text_.size() - offset_;
    const void* feed = std::memchr(start, '\n', rest);
    const std::size_t length = feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - start) : rest;
    std::string_view text(start, length);
    while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    SourceLine line;
    line.text = text;
    line.offset = offset_;
    line.line_number = ++line_number_;
    offset_ += length + (feed ? 1 : 0);
    return line;
}

}  // namespace korvalin::pdb::reader
