#pragma once
// Atoms of unknown element: what an analysis that needs elements (radii,
// hydrogens, covalent chemistry) must count as missing or refuse. An atom
// whose file gives no element and whose name names none (a virtual site), or
// every such atom of a file read with missing_element="preserve_unknown", has
// element 0; the remedy is to state the element in the file, or to read it
// with elements inferred from the atom names.
//
//   if (const auto n = unknown_element_count(data); n > 0) result.diagnostics.push_back(unknown_element_finding(n));

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::core {

// What gives such atoms an element, the read option as a Python caller writes it.
inline constexpr std::string_view kInferElementsRemedy =
    "fill in the element column of these atoms, or read the file with the default "
    "ReadOptions(missing_element=\"infer_from_atom_name\") where their names give an element";

// True for element 0 and for numbers past the periodic table.
constexpr bool is_unknown_element(std::uint8_t atomic_number) noexcept {
    return atomic_number == 0 || atomic_number > Element::MAX_ATOMIC_NUMBER;
}

// One flag per atom row (the end row of the last chunk): set when the atom's
// element is unknown or cannot be read.
std::vector<std::uint8_t> unknown_element_flags(const StructureData& data);

// The number of atom rows whose element is unknown or cannot be read.
std::uint64_t unknown_element_count(const StructureData& data);

// W6004 (item "missing_element"): "`count` atoms of unknown element were
// `how`, so the result is partial", then the remedy.
Diagnostic unknown_element_finding(std::uint64_t count, std::string_view how = "left out");

// E4003 (context "required" = "atom elements", "atoms" = count): the
// analysis cannot run over atoms of unknown element; names the remedy.
Diagnostic unknown_element_refusal(std::uint64_t count);

// The refusal's message.
std::string unknown_element_refusal_message(std::uint64_t count);

}  // namespace korvalin::core
