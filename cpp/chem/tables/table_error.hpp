#pragma once
// The one error of reference-table lookup and decoding.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "chem/tables/table_identity.hpp"
#include "core/diagnostic/code.hpp"
#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::chem {

// Why no table could be handed out. A `kind` field is the profile key of the
// table kind ("vdw-radii"); an `option` is the keyword through which the
// calling function accepts a table file or entry name ("radii"), empty when
// it takes none.
struct TableError {
    // A cache entry file that should hold the table does not exist.
    struct MissingFile {
        std::string path;
        std::string_view kind;
        friend bool operator==(const MissingFile&, const MissingFile&) = default;
    };
    // No source holds a table for the request.
    struct NoTable {
        std::string reason;
        std::string_view kind;
        std::string option;
        friend bool operator==(const NoTable&, const NoTable&) = default;
    };
    // A file exists or was named, but reading it failed.
    struct CannotRead {
        std::string path;
        std::string message;
        friend bool operator==(const CannotRead&, const CannotRead&) = default;
    };
    // The table asked for differs from the one the analysis policy names.
    struct PolicyConflict {
        std::string asked;
        std::string policy;
        std::string_view kind;
        friend bool operator==(const PolicyConflict&, const PolicyConflict&) = default;
    };
    // The bytes were found but are not a valid table of the kind; `origin` is
    // the path or registry label of the table.
    struct Malformed {
        std::string origin;
        TableTextError error;
        friend bool operator==(const Malformed&, const Malformed&) = default;
    };

    std::variant<MissingFile, NoTable, CannotRead, PolicyConflict, Malformed> detail;

    template <class Variant>
    const Variant* as() const noexcept {
        return std::get_if<Variant>(&detail);
    }

    // The one-line text of the error, e.g. "no vdw-radii table at /data/x.radii".
    std::string message() const;
    // E7102 (MissingFile, NoTable), E7101 (CannotRead), E7103 (PolicyConflict),
    // E2201 (Malformed).
    core::Code code() const noexcept;
    // The code with its registered severity and `message()` as explicit text;
    // no context items, no position.
    core::Diagnostic to_diagnostic() const;

    friend bool operator==(const TableError&, const TableError&) = default;
};

}  // namespace korvalin::chem
