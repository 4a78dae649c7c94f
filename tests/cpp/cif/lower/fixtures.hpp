#pragma once
// Small inline mmCIF fixtures for the lowering tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "cif/document/document_sink.hpp"
#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::cif::lower::testing {

inline Document parse_text(std::string_view text) {
    auto parsed = parse(text);
    EXPECT_TRUE(parsed.has_value());
    return parsed ? std::move(parsed->value) : Document{};
}

// The atom_site loop header used by most fixtures; each row gives, in order:
// group_PDB id type_symbol label_atom_id label_alt_id label_comp_id
// label_asym_id label_entity_id label_seq_id auth_seq_id Cartn_x Cartn_y
// Cartn_z occupancy B_iso_or_equiv pdbx_formal_charge pdbx_PDB_model_num
inline std::string atom_site(const std::vector<std::string>& rows) {
    std::string out =
        "loop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.type_symbol\n_atom_site.label_atom_id\n"
        "_atom_site.label_alt_id\n_atom_site.label_comp_id\n_atom_site.label_asym_id\n"
        "_atom_site.label_entity_id\n_atom_site.label_seq_id\n_atom_site.auth_seq_id\n_atom_site.Cartn_x\n"
        "_atom_site.Cartn_y\n_atom_site.Cartn_z\n_atom_site.occupancy\n_atom_site.B_iso_or_equiv\n"
        "_atom_site.pdbx_formal_charge\n_atom_site.pdbx_PDB_model_num\n";
    for (const std::string& row : rows) out += row + "\n";
    return out;
}

inline std::vector<const core::Diagnostic*> with_code(const std::vector<core::Diagnostic>& findings, core::Code code) {
    std::vector<const core::Diagnostic*> out;
    for (const auto& d : findings)
        if (d.code == code) out.push_back(&d);
    return out;
}

inline std::size_t count_code(const std::vector<core::Diagnostic>& findings, core::Code code) {
    return with_code(findings, code).size();
}

}  // namespace korvalin::cif::lower::testing
