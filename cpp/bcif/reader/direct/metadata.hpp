#pragma once
// The kept (non-atom_site) categories of a direct read, decoded from the
// container's layout into CIF categories. The chains writers use for
// metadata (integer steps over an integer ByteArray, a FixedPoint or
// IntervalQuantization over them, a float ByteArray, a StringArray of such
// index and offset lists) are decoded in reused buffers straight into the
// category's values; any other chain, and any column whose decoding would
// fail, goes through the generic decoder, which gives the same values and
// words every failure.

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "bcif/reader/direct/layout.hpp"
#include "cif/document/document.hpp"
#include "cif/document/shared_text.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/util/numeric_buffer.hpp"

namespace korvalin::bcif::reader::direct::metadata {

// Buffers reused by the columns of one read.
struct Scratch {
    core::Buffer<std::int64_t> integers;
    core::Buffer<std::int64_t> spare;
    core::Buffer<std::int64_t> offsets;
    core::Buffer<std::int64_t> marks;
    std::vector<double> floats;
    // A StringArray's texts, as positions among the category's shared texts.
    std::vector<std::uint32_t> texts;
};

// Every column of `category`, in file order, as `container::decode_category`
// decodes them: one string set for the category, masked rows "." and "?",
// columns of one name appended together, the first failing column's
// diagnostic. With `wanted`, only the columns whose item it accepts are
// decoded; the others are left out undecoded.
std::expected<cif::Category, core::Diagnostic> decode_category(const layout::Layout& layout,
                                                               const layout::Category& category, Scratch& scratch,
                                                               bool (*wanted)(std::string_view) = nullptr);

}  // namespace korvalin::bcif::reader::direct::metadata
