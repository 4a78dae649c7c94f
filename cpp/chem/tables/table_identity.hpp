#pragma once
// What every reference table shares: the identity of the table that was used
// and the error of a table's text.

#include <cstdint>
#include <string>
#include <string_view>

namespace korvalin::chem {

// The identity of a reference table (from its "name", "version", "source" and
// "licence" headers), reported with every result computed from the table.
struct TableIdentity {
    std::string name;
    std::string version;
    std::string source;
    std::string licence;

    // An identity from four texts, each copied.
    static TableIdentity supplied(std::string_view name, std::string_view version, std::string_view source,
                                  std::string_view licence);

    // "{name} {version} (source: {source}; licence: {licence})".
    std::string display() const;

    friend bool operator==(const TableIdentity&, const TableIdentity&) = default;
};

// The first fault in one table's text. `what` is the label of the table kind
// being read ("van der Waals radius table"); `line` counts from 1, and is 0 when
// the fault concerns the whole table (a missing header, no rows, bad UTF-8).
struct TableTextError {
    std::string message;
    std::string_view what;
    std::uint64_t line = 0;

    // "{what}, line {line}: {message}", or "{what}: {message}" when line is 0.
    std::string display() const;

    friend bool operator==(const TableTextError&, const TableTextError&) = default;
};

}  // namespace korvalin::chem
