#include "cif/lower/anisotropy.hpp"

#include <array>
#include <unordered_map>

#include "cif/lower/readings.hpp"

namespace korvalin::cif::lower {
namespace {

using Candidates = std::array<std::string_view, 4>;  // unused places empty

struct ComponentItems {
    Candidates u;
    Candidates b;
};

// Per component 11, 22, 33, 12, 13, 23: U forms, then B forms.
const std::array<ComponentItems, 6> kAnisotrop = {{
    {{"U[1][1]", "u[1][1]", "U_11", "u_11"}, {"B[1][1]", "b[1][1]", "B_11", "b_11"}},
    {{"U[2][2]", "u[2][2]", "U_22", "u_22"}, {"B[2][2]", "b[2][2]", "B_22", "b_22"}},
    {{"U[3][3]", "u[3][3]", "U_33", "u_33"}, {"B[3][3]", "b[3][3]", "B_33", "b_33"}},
    {{"U[1][2]", "u[1][2]", "U_12", "u_12"}, {"B[1][2]", "b[1][2]", "B_12", "b_12"}},
    {{"U[1][3]", "u[1][3]", "U_13", "u_13"}, {"B[1][3]", "b[1][3]", "B_13", "b_13"}},
    {{"U[2][3]", "u[2][3]", "U_23", "u_23"}, {"B[2][3]", "b[2][3]", "B_23", "b_23"}},
}};

const std::array<ComponentItems, 6> kAtomSite = {{
    {{"aniso_U[1][1]", "aniso_u[1][1]"}, {"aniso_B[1][1]", "aniso_b[1][1]"}},
    {{"aniso_U[2][2]", "aniso_u[2][2]"}, {"aniso_B[2][2]", "aniso_b[2][2]"}},
    {{"aniso_U[3][3]", "aniso_u[3][3]"}, {"aniso_B[3][3]", "aniso_b[3][3]"}},
    {{"aniso_U[1][2]", "aniso_u[1][2]"}, {"aniso_B[1][2]", "aniso_b[1][2]"}},
    {{"aniso_U[1][3]", "aniso_u[1][3]"}, {"aniso_B[1][3]", "aniso_b[1][3]"}},
    {{"aniso_U[2][3]", "aniso_u[2][3]"}, {"aniso_B[2][3]", "aniso_b[2][3]"}},
}};

}  // namespace

std::optional<float> component_value(const Category& category, std::size_t row,
                                     std::span<const std::string_view> candidates) noexcept {
    for (std::string_view item : candidates) {
        if (item.empty()) continue;
        const CifValue* v = category.value(item, row);
        if (v == nullptr) continue;
        if (auto number = v->as_float()) return static_cast<float>(*number);
    }
    return std::nullopt;
}

void lower_anisotropy(const DataBlock& block, core::StructureData& data) {
    const Category* category = block.find("atom_site_anisotrop");
    const auto* items = &kAnisotrop;
    if (category == nullptr) {
        category = block.find("atom_site");
        items = &kAtomSite;
    }
    if (category == nullptr) return;

    std::unordered_map<std::uint32_t, std::uint32_t> serials;
    for (const core::AtomChunk& chunk : data.chunks) {
        for (std::uint32_t row = 0; row < chunk.rows(); ++row)
            if (auto serial = chunk.atom_site_id(row)) serials.try_emplace(*serial, chunk.first_atom() + row);
    }
    if (serials.empty()) return;

    core::AnisotropyTableBuilder builder;
    for (std::size_t r = 0; r < category->row_count(); ++r) {
        auto id = integer_at(category, "id", r);
        if (!id || *id < 0 || *id > 0xFFFF'FFFFLL) continue;
        auto atom = serials.find(static_cast<std::uint32_t>(*id));
        if (atom == serials.end()) continue;
        core::AnisotropicTensor u{};
        core::AnisotropicTensor b{};
        bool all_u = true;
        bool all_b = true;
        for (std::size_t k = 0; k < 6; ++k) {
            auto uk = component_value(*category, r, (*items)[k].u);
            auto bk = component_value(*category, r, (*items)[k].b);
            if (uk) u[k] = *uk; else all_u = false;
            if (bk) b[k] = *bk; else all_b = false;
        }
        if (!all_u) {
            if (!all_b) continue;
            for (std::size_t k = 0; k < 6; ++k) u[k] = static_cast<float>(static_cast<double>(b[k]) * kBToU);
        }
        builder.push(core::AnisotropicDisplacement{u, core::AtomIndex(atom->second)});
    }
    data.anisotropy = std::move(builder).finish_with_availability(true);
}

}  // namespace korvalin::cif::lower
