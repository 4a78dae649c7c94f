/*
 * Issues chain identifiers that are unique within one ledger, trying the plain label first and
 * then numbered suffixes from where that label last stopped.
 */
#include "xtal/assembly/labels.hpp"

#include <limits>

namespace korvalin::xtal {
namespace {

core::Diagnostic labels_capacity(std::string_view limit) {
    return core::Diagnostic(core::Code::error(1901)).with_context("limit", limit);
}

// Suffix 0 is the bare text and 1 gives "A-2" for "A"; the 64-bit sum cannot wrap.
std::string candidate(std::string_view text, std::uint32_t suffix) {
    std::string out(text);
    if (suffix == 0) return out;
    out += '-';
    out += std::to_string(std::uint64_t{suffix} + 1);
    return out;
}

}  // namespace

std::expected<core::SymbolId, core::Diagnostic> LabelLedger::assign(core::Interner& symbols, core::SymbolId label,
                                                                    std::string_view text) {
    constexpr std::uint32_t kLast = std::numeric_limits<std::uint32_t>::max();
    const auto found = next_suffix_.find(label);
    std::uint32_t h = found == next_suffix_.end() ? 0 : found->second;
    if (h == kLast) return std::unexpected(labels_capacity("chain identifiers"));
    std::string name = candidate(text, h);
    // Another label's text may already hold the name: with "A" and "A-2" issued, the second copy
    // of "A" moves on to "A-3".
    while (issued_.contains(name)) {
        ++h;
        if (h == kLast) return std::unexpected(labels_capacity("chain identifiers"));
        name = candidate(text, h);
    }
    core::SymbolId symbol = label;
    if (h != 0) {
        auto interned = symbols.intern(name);
        if (!interned) return std::unexpected(labels_capacity("dictionary entries"));
        symbol = *interned;
    }
    // Recorded only once interning has succeeded, so a failed call leaves the ledger as it was.
    issued_.insert(std::move(name));
    next_suffix_[label] = h + 1;
    return symbol;
}

}  // namespace korvalin::xtal
