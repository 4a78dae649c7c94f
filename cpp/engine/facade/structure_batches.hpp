#pragma once
// Choosing the format of a file read as streamed structure batches, where
// only the first window of the file is looked at.

#include <cstddef>
#include <expected>
#include <string_view>

#include "core/diagnostic/diagnostic.hpp"
#include "core/io/format.hpp"
#include "core/io/source.hpp"

namespace korvalin::engine::facade {

// A requested format other than auto is returned as it is. Otherwise the
// first `window` bytes of the source decide (mmCIF, then BinaryCIF, then
// PDB), then the extension of the path's last component; the content wins
// over the name. The source's own failure is returned unchanged; no format
// gives E1001 "format could not be determined" with ("name", the path).
std::expected<core::Format, core::Diagnostic> detect_format(core::SourceBytes& source, std::string_view path,
                                                            core::Format requested, std::size_t window);

}  // namespace korvalin::engine::facade
