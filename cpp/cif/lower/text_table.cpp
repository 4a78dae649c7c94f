/*
 * Appends each new text and its lookup entry in step, so that position i names the same text in
 * both, and caches one model's symbol per index.
 */
#include "cif/lower/text_table.hpp"

namespace korvalin::cif::lower {

std::uint32_t TextTable::add(std::string_view text) {
    if (auto found = find(text)) return *found;
    // Taken before the append: with three texts stored, the new one gets 3.
    const auto index = static_cast<std::uint32_t>(texts_.size());
    texts_.emplace_back(text);
    index_.append(text);
    return index;
}

std::optional<std::uint32_t> TextTable::find(std::string_view text) const {
    return index_.find(text, [this](std::size_t i) -> std::string_view { return texts_[i]; });
}

std::optional<core::SymbolId> ModelSymbols::intern(std::uint32_t text) {
    core::SymbolId& cached = cache_[text];
    if (cached != core::NO_SYMBOL) return cached;
    auto id = symbols_->intern(texts_->text(text));
    if (!id) return std::nullopt;
    cached = *id;
    return cached;
}

}  // namespace korvalin::cif::lower
