#pragma once
// Helpers of the component tests: CIF texts of small component definitions,
// written from a compact description, and their parse.

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cif/document/document_sink.hpp"
#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::chem::testing {

// Values are CIF tokens as they are written: quote them in the call where the
// test needs a quoted text.
struct Atom {
    std::string id;
    std::string symbol = "C";
    std::string charge = "0";
    std::string aromatic = "N";
};

struct Bond {
    std::string a;
    std::string b;
    std::string order = "SING";
    std::string aromatic = "N";
};

inline cif::Document parse_document(std::string_view text) {
    auto parsed = cif::parse(text);
    if (!parsed) throw std::runtime_error("fixture does not parse: " + parsed.error().primary().to_string());
    return std::move(parsed->value);
}

// The loop of one category from its item names and rows of tokens.
inline std::string loop(std::string_view category, std::initializer_list<std::string_view> items,
                        const std::vector<std::vector<std::string>>& rows) {
    std::string text = "loop_\n";
    for (std::string_view item : items) text.append("_").append(category).append(".").append(item).append("\n");
    for (const auto& row : rows) {
        for (const std::string& value : row) text.append(value).append(" ");
        text.append("\n");
    }
    return text;
}

// The chem_comp_atom and chem_comp_bond loops of one component (the bond loop
// only when there are bonds).
inline std::string topology(std::string_view id, const std::vector<Atom>& atoms, const std::vector<Bond>& bonds) {
    std::vector<std::vector<std::string>> atom_rows;
    for (const Atom& a : atoms) atom_rows.push_back({std::string(id), a.id, a.symbol, a.charge, a.aromatic, "N", "N"});
    std::string text = loop("chem_comp_atom",
                            {"comp_id", "atom_id", "type_symbol", "charge", "pdbx_aromatic_flag",
                             "pdbx_leaving_atom_flag", "pdbx_stereo_config"},
                            atom_rows);
    if (!bonds.empty()) {
        std::vector<std::vector<std::string>> bond_rows;
        for (const Bond& b : bonds) bond_rows.push_back({std::string(id), b.a, b.b, b.order, b.aromatic, "N"});
        text += loop("chem_comp_bond",
                     {"comp_id", "atom_id_1", "atom_id_2", "value_order", "pdbx_aromatic_flag", "pdbx_stereo_config"},
                     bond_rows);
    }
    return text;
}

// The single-row chem_comp items of one component.
inline std::string chem_comp(std::string_view id, std::string_view type = "'NON-POLYMER'",
                             std::string_view name = "'test component'") {
    std::string text;
    text.append("_chem_comp.id ").append(id).append("\n");
    text.append("_chem_comp.name ").append(name).append("\n");
    text.append("_chem_comp.type ").append(type).append("\n");
    return text;
}

// One dictionary block "data_<block>" defining `id`.
inline std::string dictionary_block(std::string_view block, std::string_view id, const std::vector<Atom>& atoms,
                                    const std::vector<Bond>& bonds = {}, std::string_view type = "'NON-POLYMER'") {
    std::string text = "data_";
    text.append(block).append("\n").append(chem_comp(id, type)).append(topology(id, atoms, bonds));
    return text;
}

// A small valid component: three carbons in a chain.
inline std::string chain_block(std::string_view id) {
    return dictionary_block(id, id, {{"C1"}, {"C2"}, {"C3"}}, {{"C1", "C2"}, {"C2", "C3"}});
}

// The context value of a finding, or "<none>".
inline std::string context(const core::Diagnostic& d, std::string_view label) {
    const auto value = d.context_value(label);
    return value ? std::string(*value) : std::string("<none>");
}

// "E2002" for a code number.
inline std::string code_text(std::uint16_t number) {
    std::string text = "E";
    text += std::to_string(number);
    return text;
}

// A finding's code number and its context items "label=value", in order.
inline std::string summary(const core::Diagnostic& d) {
    std::string text = code_text(d.code.number);
    for (const auto& item : d.context) text.append(" ").append(item.label).append("=").append(item.value);
    return text;
}

inline std::vector<std::string> summaries(const std::vector<core::Diagnostic>& findings) {
    std::vector<std::string> out;
    for (const auto& d : findings) out.push_back(summary(d));
    return out;
}

}  // namespace korvalin::chem::testing
