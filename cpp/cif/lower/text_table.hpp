#pragma once
// The texts a block's metadata names, each stored once and named by its
// index, and their symbols in one model's symbol table. A category read once
// per block keeps text indices; each model then turns them into its own
// symbols, interning each text at most once.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cif/document/name_index.hpp"
#include "core/symbol/interner.hpp"

namespace korvalin::cif::lower {

inline constexpr std::uint32_t kNoText = 0xFFFF'FFFFu;

class TextTable {
public:
    // The index of the text, added when new.
    std::uint32_t add(std::string_view text);
    std::optional<std::uint32_t> find(std::string_view text) const;
    std::string_view text(std::uint32_t index) const noexcept { return texts_[index]; }
    std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(texts_.size()); }

private:
    std::deque<std::string> texts_;
    cif::detail::NameIndex index_;
};

// The symbols of a table's texts in one symbol table. `intern` gives what
// `Interner::intern` gives for the text; a text is asked for once when the
// interner takes it, and again each time when it refused it (a full table
// refuses it again, as it would have).
class ModelSymbols {
public:
    ModelSymbols(const TextTable& texts, core::Interner& symbols)
        : texts_(&texts), symbols_(&symbols), cache_(texts.size(), core::NO_SYMBOL) {}
    // With the symbols an earlier `intern` into this table gave (NO_SYMBOL: none).
    ModelSymbols(const TextTable& texts, core::Interner& symbols, std::vector<core::SymbolId> known)
        : texts_(&texts), symbols_(&symbols), cache_(std::move(known)) {}

    std::optional<core::SymbolId> intern(std::uint32_t text);
    // The symbol `intern` gave the text, without asking the interner.
    std::optional<core::SymbolId> interned(std::uint32_t text) const noexcept {
        const core::SymbolId cached = cache_[text];
        return cached == core::NO_SYMBOL ? std::nullopt : std::optional<core::SymbolId>(cached);
    }

    // The symbols given so far, by text.
    const std::vector<core::SymbolId>& known() const noexcept { return cache_; }

private:
    const TextTable* texts_;
    core::Interner* symbols_;
    std::vector<core::SymbolId> cache_;  // NO_SYMBOL: not interned yet
};

}  // namespace korvalin::cif::lower
