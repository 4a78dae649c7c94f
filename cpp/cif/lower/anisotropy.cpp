#include "cif/lower/anisotropy.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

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

bool reads_anisotrop_item(std::string_view item) noexcept {
    if (item == "id") return true;
    for (const ComponentItems& component : kAnisotrop) {
        if (std::ranges::find(component.u, item) != component.u.end()) return true;
        if (std::ranges::find(component.b, item) != component.b.end()) return true;
    }
    return false;
}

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

    // The candidate columns of each component that the category has, in
    // order, found once.
    struct Candidates {
        std::array<const Column*, 4> columns{};
        std::size_t count = 0;
    };
    struct Columns {
        Candidates u;
        Candidates b;
    };
    std::array<Columns, 6> columns;
    bool any_u = false;
    bool any_b = false;
    const auto add = [&](Candidates& to, std::string_view item) {
        if (item.empty()) return;
        if (const Column* c = category->column(item)) to.columns[to.count++] = c;
    };
    for (std::size_t k = 0; k < 6; ++k) {
        for (std::size_t i = 0; i < 4; ++i) {
            add(columns[k].u, (*items)[k].u[i]);
            add(columns[k].b, (*items)[k].b[i]);
        }
        any_u = any_u || columns[k].u.count != 0;
        any_b = any_b || columns[k].b.count != 0;
    }
    if (!any_u && !any_b) {
        source_ = Source::NoTensorItems;
        return;
    }
    source_ = Source::Rows;

    // A float or an integer cell is read where it is; a text one by the
    // float view.
    const auto number = [](const CifValue& v) -> std::optional<double> {
        if (const double* x = std::get_if<double>(&v.storage())) return *x;
        if (const std::int64_t* x = std::get_if<std::int64_t>(&v.storage())) return static_cast<double>(*x);
        if (v.kind() != ValueKind::Text) return std::nullopt;
        return v.as_float();
    };
    const auto first_number = [&](const Candidates& candidates, std::size_t row, float& out) {
        for (std::size_t i = 0; i < candidates.count; ++i) {
            const Column* c = candidates.columns[i];
            if (row >= c->size()) continue;
            if (auto x = number(c->values[row])) {
                out = static_cast<float>(*x);
                return true;
            }
        }
        return false;
    };

    const Column* ids = category->column("id");
    const std::size_t rows = ids != nullptr ? category->row_count() : 0;
    serials_.reserve(rows);
    tensors_.reserve(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        auto id = r < ids->size() ? ids->values[r].as_integer() : std::nullopt;
        if (!id || *id < 0 || *id > 0xFFFF'FFFFLL) continue;
        core::AnisotropicTensor u{};
        bool all_u = true;
        for (std::size_t k = 0; k < 6 && all_u; ++k) all_u = first_number(columns[k].u, r, u[k]);
        if (!all_u) {
            // A partial U set is never completed from B values.
            core::AnisotropicTensor b{};
            bool all_b = true;
            for (std::size_t k = 0; k < 6 && all_b; ++k) all_b = first_number(columns[k].b, r, b[k]);
            if (!all_b) continue;
            for (std::size_t k = 0; k < 6; ++k) u[k] = static_cast<float>(static_cast<double>(b[k]) * kBToU);
        }
        serials_.push_back(static_cast<std::uint32_t>(*id));
        tensors_.push_back(u);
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
    // The first atom of each serial takes every row naming that serial: a
    // table by serial where the serials are about as many as the atoms
    // (as files number them), else the sorted (serial, atom) pairs.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> atoms;  // (serial, atom), atom order
    atoms.reserve(data.atom_count());
    std::uint32_t largest = 0;
    std::vector<std::uint32_t> chunk_serials;
    for (const core::AtomChunk& chunk : data.chunks) {
        // A chunk's serials decoded in one pass where it holds one for every row.
        chunk_serials.resize(chunk.rows());
        if (chunk.columns().atom_site_id.decode(0, chunk_serials)) {
            for (std::uint32_t row = 0; row < chunk.rows(); ++row) {
                atoms.emplace_back(chunk_serials[row], chunk.first_atom() + row);
                largest = std::max(largest, chunk_serials[row]);
            }
            continue;
        }
        for (std::uint32_t row = 0; row < chunk.rows(); ++row) {
            if (auto serial = chunk.atom_site_id(row)) {
                atoms.emplace_back(*serial, chunk.first_atom() + row);
                largest = std::max(largest, *serial);
            }
        }
    }
    if (atoms.empty()) return;
    constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    std::vector<core::AtomIndex> matched;
    std::vector<core::AnisotropicTensor> tensors;
    matched.reserve(serials_.size());
    tensors.reserve(serials_.size());
    const auto push = [&](std::size_t k, std::uint32_t atom) {
        matched.emplace_back(atom);
        tensors.push_back(tensors_[k]);
    };
    if (largest <= 4 * atoms.size() + 1024) {
        std::vector<std::uint32_t> first(std::size_t{largest} + 1, kNone);
        for (const auto& [serial, atom] : atoms) {
            if (first[serial] == kNone) first[serial] = atom;
        }
        for (std::size_t k = 0; k < serials_.size(); ++k) {
            if (serials_[k] <= largest && first[serials_[k]] != kNone) push(k, first[serials_[k]]);
        }
    } else {
        // Sorted by serial, then atom: the first pair of a serial is its first atom.
        std::sort(atoms.begin(), atoms.end());
        for (std::size_t k = 0; k < serials_.size(); ++k) {
            const auto found = std::lower_bound(atoms.begin(), atoms.end(), std::pair{serials_[k], std::uint32_t{0}});
            if (found != atoms.end() && found->first == serials_[k]) push(k, found->second);
        }
    }
    // In atom order as a rule; the builder sorts and keeps each atom's first row otherwise.
    data.anisotropy = core::AnisotropyTableBuilder::finish_columns(std::move(matched), std::move(tensors), true);
}

void lower_anisotropy(const DataBlock& block, core::StructureData& data) { AnisotropyPlan(block).apply(data); }

}  // namespace korvalin::cif::lower
