#pragma once
// Table kinds and the two entry points through which every reference table is
// decoded: `decode_bytes` for a text in memory, `decode_file` for a file.
//
// A table kind K is a type with two constants and a decoder:
//
//   struct Kind {
//     static constexpr std::string_view profile_key = "vdw-radii";  // profile line, name in messages
//     static constexpr std::string_view kind_word = "radii";        // registry kind, entry-file extension
//     static std::expected<Provided<Kind>, TableTextError> decode(std::string_view bytes,
//                                                                TableIdentity fallback);
//   };
//
// A decoder checks the bytes itself and fails only with a text error. The
// fallback identity is for kinds whose format carries none.

#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <utility>

#include "chem/tables/table_error.hpp"
#include "chem/tables/table_identity.hpp"

namespace korvalin::chem {

// A decoded table and the identity of the text it came from.
template <class T>
struct Provided {
    TableIdentity identity;
    T table;
};

// The read-only, reference-counted handle under which decoded tables are
// handed out; caches and callers share one object.
template <class T>
using SharedTable = std::shared_ptr<const Provided<T>>;

template <class K>
concept TableKind = requires(std::string_view bytes, TableIdentity fallback) {
    { K::profile_key } -> std::convertible_to<std::string_view>;
    { K::kind_word } -> std::convertible_to<std::string_view>;
    { K::decode(bytes, std::move(fallback)) } -> std::same_as<std::expected<Provided<K>, TableTextError>>;
};

// Where a selected table came from: a file the caller named by path, an entry
// file of the data directory, or a registry entry. Also the source word of a
// decode ("user", "cache", "memory").
enum class TableOrigin : std::uint8_t { User = 0, Cache = 1, Memory = 2 };

std::string_view origin_word(TableOrigin origin) noexcept;

// A table found by a lookup, with where it came from.
template <class K>
struct SelectedTable {
    SharedTable<K> table;
    TableOrigin origin = TableOrigin::Memory;

    friend bool operator==(const SelectedTable&, const SelectedTable&) = default;
};

// A decoded table of a kind known only at run time: a `Provided<K>` behind a
// type-erased handle.
using ErasedTable = std::shared_ptr<const void>;

// What the generic code needs of a kind, without its type.
struct KindOps {
    std::type_index id;
    std::string_view profile_key;
    std::string_view kind_word;
    std::expected<ErasedTable, TableTextError> (*decode)(std::string_view bytes, TableIdentity fallback);
};

namespace detail {
template <TableKind K>
std::expected<ErasedTable, TableTextError> decode_erased(std::string_view bytes, TableIdentity fallback) {
    std::expected<Provided<K>, TableTextError> decoded = K::decode(bytes, std::move(fallback));
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    return std::make_shared<const Provided<K>>(std::move(*decoded));
}
}  // namespace detail

template <TableKind K>
const KindOps& kind_ops() {
    static const KindOps ops{std::type_index(typeid(K)), K::profile_key, K::kind_word, &detail::decode_erased<K>};
    return ops;
}

// Back from the erased handle; only ever called with the handle of kind K.
template <TableKind K>
SharedTable<K> typed_table(ErasedTable table) noexcept {
    return std::static_pointer_cast<const Provided<K>>(std::move(table));
}

// Decodes a table text: the fallback identity is "{source word}-{profile key}",
// version "supplied", the origin as source and licence "unspecified"; a text
// error becomes `Malformed` naming the origin.
std::expected<ErasedTable, TableError> decode_bytes(const KindOps& kind, std::string_view bytes, std::string origin,
                                                    TableOrigin source);

// Reads a whole file and decodes it, with the path (as UTF-8 text) as origin. A
// missing file is `MissingFile` when `missing_is_absent` is set; every other
// read failure is `CannotRead`.
std::expected<ErasedTable, TableError> decode_file(const KindOps& kind, const std::string& path, TableOrigin source,
                                                   bool missing_is_absent);

template <TableKind K>
std::expected<SharedTable<K>, TableError> decode_bytes(std::string_view bytes, std::string origin, TableOrigin source) {
    std::expected<ErasedTable, TableError> decoded = decode_bytes(kind_ops<K>(), bytes, std::move(origin), source);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    return typed_table<K>(std::move(*decoded));
}

template <TableKind K>
std::expected<SharedTable<K>, TableError> decode_file(const std::string& path, TableOrigin source,
                                                      bool missing_is_absent) {
    std::expected<ErasedTable, TableError> decoded = decode_file(kind_ops<K>(), path, source, missing_is_absent);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    return typed_table<K>(std::move(*decoded));
}

}  // namespace korvalin::chem
