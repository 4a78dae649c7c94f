#pragma once
// The request a caller holds for one table of a kind.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "chem/tables/table_store.hpp"

namespace korvalin::chem {

// Nothing asked (the profile decides), a text (an entry name or a file path),
// or a table the caller already holds, used without any lookup.
template <TableKind K>
class TableRequest {
public:
    static TableRequest profile() { return TableRequest(std::monostate{}); }
    static TableRequest text(std::string text) { return TableRequest(std::move(text)); }
    static TableRequest supplied(SharedTable<K> table) { return TableRequest(std::move(table)); }

    bool is_profile() const noexcept { return std::holds_alternative<std::monostate>(value_); }
    // The request text, when the request is one.
    const std::string* text() const noexcept { return std::get_if<std::string>(&value_); }

    // The table the request stands for. A supplied table touches nothing.
    std::expected<SharedTable<K>, TableError> resolve(const TableStore& store, std::string_view option) const {
        if (const auto* table = std::get_if<SharedTable<K>>(&value_)) return *table;
        const std::string* request = text();
        auto selected =
            store.template select<K>(request ? std::optional<std::string_view>(*request) : std::nullopt, option);
        if (!selected) return std::unexpected(std::move(selected.error()));
        return std::move(selected->table);
    }

private:
    explicit TableRequest(std::variant<std::monostate, std::string, SharedTable<K>> value) : value_(std::move(value)) {}

    std::variant<std::monostate, std::string, SharedTable<K>> value_;
};

}  // namespace korvalin::chem
