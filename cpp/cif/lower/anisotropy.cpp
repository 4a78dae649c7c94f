#include "cif/lower/anisotropy.hpp"

#include <algorithm>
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

AnisotropyPlan::AnisotropyPlan(const DataBlock& block) {
    const Category* category = block.find("atom_site_anisotrop");
    const auto* items = &kAnisotrop;
    if (category == nullptr) {
        category = block.find("atom_site");
        items = &kAtomSite;
    }
    if (category == nullptr) return;

    // The candidate columns of each component, found once.
    struct Columns {
        std::array<const Column*, 4> u{};
        std::array<const Column*, 4> b{};
    };
    std::array<Columns, 6> columns;
    bool any_u = false;
    bool any_b = false;
    for (std::size_t k = 0; k < 6; ++k) {
        for (std::size_t i = 0; i < 4; ++i) {
            if (!(*items)[k].u[i].empty()) columns[k].u[i] = category->column((*items)[k].u[i]);
            if (!(*items)[k].b[i].empty()) columns[k].b[i] = category->column((*items)[k].b[i]);
            any_u = any_u || columns[k].u[i] != nullptr;
            any_b = any_b || columns[k].b[i] != nullptr;
        }
    }
    if (!any_u && !any_b) {
        source_ = Source::NoTensorItems;
        return;
    }
    source_ = Source::Rows;

    auto first_number = [](const std::array<const Column*, 4>& candidates, std::size_t row) -> std::optional<float> {
        for (const Column* c : candidates) {
            if (c == nullptr || row >= c->size()) continue;
            if (auto number = c->values[row].as_float()) return static_cast<float>(*number);
        }
        return std::nullopt;
    };

    const Column* ids = category->column("id");
    const std::size_t rows = ids != nullptr ? category->row_count() : 0;
    for (std::size_t r = 0; r < rows; ++r) {
        auto id = r < ids->size() ? ids->values[r].as_integer() : std::nullopt;
        if (!id || *id < 0 || *id > 0xFFFF'FFFFLL) continue;
        core::AnisotropicTensor u{};
        core::AnisotropicTensor b{};
        bool all_u = true;
        bool all_b = true;
        for (std::size_t k = 0; k < 6; ++k) {
            auto uk = first_number(columns[k].u, r);
            auto bk = first_number(columns[k].b, r);
            if (uk) u[k] = *uk;
            else all_u = false;
            if (bk) b[k] = *bk;
            else all_b = false;
        }
        if (!all_u) {
            if (!all_b) continue;
            for (std::size_t k = 0; k < 6; ++k) u[k] = static_cast<float>(static_cast<double>(b[k]) * kBToU);
        }
        const auto serial = static_cast<std::uint32_t>(*id);
        rows_of_serial_[serial].push_back(static_cast<std::uint32_t>(rows_.size()));
        rows_.emplace_back(serial, u);
    }
}

void AnisotropyPlan::apply(core::StructureData& data) const {
    if (source_ == Source::None) return;
    if (source_ == Source::NoTensorItems) {
        // No row can give a tensor: the table becomes empty, provided some
        // atom carries a serial that a row could have named.
        for (const core::AtomChunk& chunk : data.chunks) {
            for (std::uint32_t row = 0; row < chunk.rows(); ++row) {
                if (chunk.atom_site_id(row)) {
                    data.anisotropy = core::AnisotropyTableBuilder{}.finish_with_availability(true);
                    return;
                }
            }
        }
        return;
    }
    // The first atom of each serial takes every row naming that serial.
    std::unordered_map<std::uint32_t, std::uint32_t> serials;
    serials.reserve(data.atom_count());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> matched;  // (plan row, atom)
    for (const core::AtomChunk& chunk : data.chunks) {
        for (std::uint32_t row = 0; row < chunk.rows(); ++row) {
            auto serial = chunk.atom_site_id(row);
            if (!serial || !serials.try_emplace(*serial, chunk.first_atom() + row).second) continue;
            auto named = rows_of_serial_.find(*serial);
            if (named == rows_of_serial_.end()) continue;
            for (std::uint32_t k : named->second) matched.emplace_back(k, chunk.first_atom() + row);
        }
    }
    if (serials.empty()) return;
    std::sort(matched.begin(), matched.end());
    core::AnisotropyTableBuilder builder;
    builder.records.reserve(matched.size());
    for (const auto& [k, atom] : matched)
        builder.push(core::AnisotropicDisplacement{rows_[k].second, core::AtomIndex(atom)});
    data.anisotropy = std::move(builder).finish_with_availability(true);
}

void lower_anisotropy(const DataBlock& block, core::StructureData& data) { AnisotropyPlan(block).apply(data); }

}  // namespace korvalin::cif::lower
