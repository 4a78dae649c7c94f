#pragma once
// The chain identifiers of materialised copies: the first copy of a chain
// keeps its label, later copies take "<label>-2", "<label>-3", ..., skipping
// every identifier this ledger has already issued. One ledger serves one
// materialisation, or every chunk of one stream.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/diagnostic/diagnostic.hpp"
#include "core/symbol/interner.hpp"
#include "core/symbol/symbol_id.hpp"

namespace korvalin::xtal {

class LabelLedger {
public:
    // The symbol of the next identifier for a copy of the chain labelled
    // `label` (whose text is `text`): the label's own symbol for the first
    // copy, else the suffixed text interned into `symbols`.
    //   E1901 ("limit", "chain identifiers"): the suffix counter is exhausted
    //   E1901 ("limit", "dictionary entries"): the symbol table is full
    // A failed call changes nothing.
    std::expected<core::SymbolId, core::Diagnostic> assign(core::Interner& symbols, core::SymbolId label,
                                                           std::string_view text);

    std::size_t issued() const noexcept { return issued_.size(); }

private:
    std::unordered_set<std::string> issued_;
    std::unordered_map<core::SymbolId, std::uint32_t> next_suffix_;
};

}  // namespace korvalin::xtal
