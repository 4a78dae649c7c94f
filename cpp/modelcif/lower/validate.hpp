#pragma once
// The required-item checks over finished ModelCIF categories. Each of nine
// categories has a list of items every row must give, each of a kind; a row
// reports at most one finding, for its first failing item:
//   E2002 "required item absent"   the item, its value or its identifier text
//                                   is missing ("?" and "." count as missing
//                                   for identifiers);
//   E2004 "value has the wrong type for its item"   an integer or number item
//                                   holds "?", ".", text, or a value of the
//                                   wrong kind.
// Findings carry the category name, then the context items "item" and "row"
// (zero-based, decimal). They never stop a read. A file can fail the checks
// once per row of a large loop, so findings go into a collecting buffer,
// which keeps the first ones and counts the rest.

#include <cstdint>
#include <span>
#include <string_view>

#include "core/diagnostic/diagnostic.hpp"
#include "modelcif/model/model_cif.hpp"

namespace korvalin::modelcif {

enum class RequiredKind : std::uint8_t { Identifier = 0, Integer = 1, Number = 2 };

struct RequiredItem {
    std::string_view item;
    RequiredKind kind = RequiredKind::Identifier;
};

// The findings of every checked category among `categories`, in the fixed
// order of the checked categories (the first category of each name counts).
core::Diagnostics validate_model(std::span<const ModelCategory> categories);

// Appends the findings of one category; an absent category adds nothing.
void validate(const ModelCategory* category, std::span<const RequiredItem> required, core::Diagnostics& findings);

// The E2002 finding for an item of a category at a row.
core::Diagnostic missing_item(std::string_view category, std::string_view item, std::uint64_t row);

}  // namespace korvalin::modelcif
