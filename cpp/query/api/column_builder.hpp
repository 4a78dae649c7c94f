#pragma once
// One-column selections made without parsing, for the Python selection
// builders (`atom`, `chain`, `residue`).

#include <string>
#include <string_view>
#include <utility>

#include "query/execution/query.hpp"
#include "query/language/ast.hpp"

namespace korvalin::query {

struct ColumnBuilder {
    std::string_view name;  // the keyword written into the source text
    Column column = Column::AtomName;

    // A Values node of the column with the one value exactly as given (no
    // prefix split, no escape handling), and the source text: the name, a
    // blank and the value in double quotes, where a backslash, a double quote,
    // a tab, a carriage return, a line feed and a NUL are written \\, \", \t,
    // \r, \n and \0, and any other non-printable character as \u{hex}.
    std::pair<Expr, std::string> eq(std::string_view value) const;

    // The same as a compiled query without warnings.
    Query query(std::string_view value) const;
};

inline constexpr ColumnBuilder kAtomNameBuilder{"name", Column::AtomName};
inline constexpr ColumnBuilder kChainBuilder{"chain", Column::Chain};
inline constexpr ColumnBuilder kResidueNameBuilder{"resname", Column::ResidueName};

}  // namespace korvalin::query
