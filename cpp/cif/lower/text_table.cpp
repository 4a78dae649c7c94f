#include "cif/lower/text_table.hpp"

namespace korvalin::cif::lower {

std::uint32_t TextTable::add(std::string_view text) {
    if (auto found = index_.find(text); found != index_.end()) return found->second;
    const auto index = static_cast<std::uint32_t>(texts_.size());
    texts_.emplace_back(text);
    index_.emplace(std::string_view(texts_.back()), index);
    return index;
}

std::optional<std::uint32_t> TextTable::find(std::string_view text) const {
    if (auto found = index_.find(text); found != index_.end()) return found->second;
    return std::nullopt;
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
