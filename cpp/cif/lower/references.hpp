#pragma once
// Links to external sequence databases: struct_ref rows as reference
// sequences, struct_ref_seq rows as reference alignments.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cif/document/document.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/sequence_references.hpp"

namespace korvalin::cif::lower {

// An owned copy of an optional text.
std::optional<std::string> boxed(std::optional<std::string_view> text);

// Both lists in row order; rows lacking a required item raise E2001 (with
// the category's name and the row) and are skipped.
core::SequenceReferences read_sequence_references(const DataBlock& block, core::Diagnostics& findings);

class FindingSink;

// The sequence references of a block read once: the value every model of
// the block carries and the rows that lack a required item.
class ReferencesPlan {
public:
    explicit ReferencesPlan(const DataBlock& block);

    // The E2001 of every skipped row, in row order.
    void report(FindingSink& findings) const;
    // The value, or null when both lists are empty.
    const std::shared_ptr<const core::SequenceReferences>& value() const noexcept { return value_; }

private:
    std::shared_ptr<const core::SequenceReferences> value_;
    std::vector<std::pair<std::string, std::size_t>> skipped_;  // (category, row)
};

}  // namespace korvalin::cif::lower
