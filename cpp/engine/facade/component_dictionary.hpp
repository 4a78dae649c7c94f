#pragma once
// The one place where a chemical component dictionary named by the user is
// opened (the `components` argument of the chemistry and comparison
// operations).

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "chem/provider/memory_provider.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/io/input_buffer.hpp"

namespace korvalin::engine {

// The finding for bytes that cannot be a component dictionary in CIF text:
// a BinaryCIF or MMTF file, or an input without any data_ block (random
// bytes, an empty file). E1106 with the context item "path"; none for an
// input with a data_ block.
std::optional<core::Diagnostic> not_a_dictionary(const core::InputBuffer& input, std::string_view path);

// Names the dictionary file on a failure found in it: the context item
// "path", unless the failure has one already.
void name_dictionary(core::Diagnostic& failure, std::string_view path);

// Opens the file with the default input limits (gzip or zstd known by the
// first bytes, whatever the name) and lowers every block into an eager
// provider that reports `version`. Returns the provider with the parser's
// warnings, or the findings: the opener's (E7101 "input could not be opened"
// with "path" and "reason", E1901 for a passed limit), `not_a_dictionary`'s
// or the reader's, each naming the file. The input is released before
// returning.
std::expected<chem::ReadCcd, core::Findings> read_component_dictionary(std::string_view path, std::string version);

// The same, kept for the next call: a dictionary read from the same path
// under the same version, while the file keeps its device, inode, size and
// modification time, is handed out again without reading (the provider is
// immutable and shared). The last kKeptDictionaries dictionaries read are
// kept; a failed read is not kept. Thread-safe.
inline constexpr std::size_t kKeptDictionaries = 2;
std::expected<chem::ReadCcd, core::Findings> shared_component_dictionary(std::string_view path, std::string version);

}  // namespace korvalin::engine
