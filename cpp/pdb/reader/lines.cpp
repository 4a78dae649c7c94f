#include "pdb/reader/lines.hpp"

#include <cstring>
#include <limits>

namespace korvalin::pdb::reader {

bool Lines::next_line(SourceLine& out) noexcept {
    if (done_ || offset_ >= text_.size() || line_number_ == std::numeric_limits<std::uint64_t>::max()) return false;
    const char* start = text_.data() + offset_;
    const std::size_t rest = text_.size() - offset_;
    const void* feed = std::memchr(start, '\n', rest);
    const std::size_t length = feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - start) : rest;
    std::string_view text(start, length);
    while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    out.text = text;
    out.offset = offset_;
    out.line_number = ++line_number_;
    out.column = 1;
    out.numbers = nullptr;
    offset_ += length + (feed ? 1 : 0);
    return true;
}

std::variant<std::monostate, SourceLine, core::Diagnostic> Lines::next() {
    SourceLine line;
    if (next_line(line)) return line;
    if (done_ || offset_ >= text_.size()) return std::monostate{};
    done_ = true;
    return core::Diagnostic(core::Code::error(1202)).with_message("PDB source position exceeds the supported range");
}

}  // namespace korvalin::pdb::reader
