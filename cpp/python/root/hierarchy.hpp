// Read-only views of one atom, residue or chain of a structure and the
// indexable collections of them. Each view holds a share of the payload and a
// row (or a row range), and reads the payload every time it is asked.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nanobind/nanobind.h>

#include "core/structure/structure_data.hpp"

namespace korvalin::python::hierarchy {

using Payload = std::shared_ptr<const core::StructureData>;

// New collection views over rows [first, first + length), reached through
// model position `model` (none: from the structure itself).
nanobind::object atoms(Payload payload, std::uint32_t first, std::uint64_t length,
                       std::optional<std::uint32_t> model = std::nullopt);
nanobind::object residues(Payload payload, std::uint32_t first, std::uint64_t length,
                          std::optional<std::uint32_t> model = std::nullopt);
nanobind::object chains(Payload payload, std::uint32_t first, std::uint64_t length,
                        std::optional<std::uint32_t> model = std::nullopt);

// The Models view of a structure (one entry per coordinate model).
nanobind::object models(Payload payload);
// A ResidueSelection holding `rows` in the order given.
nanobind::object residue_selection(Payload payload, std::vector<std::uint32_t> rows);

// The Structure's metadata, annotations and entities views.
nanobind::object metadata(Payload payload);
nanobind::object annotations(Payload payload);
nanobind::object entities(Payload payload);

// The key of an index as a signed 64-bit integer; a failed conversion is
// raised with the note "while processing 'index'".
std::int64_t index_key(nanobind::handle key);
// Raises TypeError with the note "while processing '<argument>'" unless
// `key` is a str.
void require_text(nanobind::handle key, const char* argument);
// The text of a symbol of the payload; none when absent or unresolvable.
std::optional<std::string> symbol_text(const Payload& payload, core::SymbolId id);

}  // namespace korvalin::python::hierarchy
