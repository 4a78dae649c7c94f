#include "core/chunk/chunk_builder.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <span>
#include <utility>

namespace korvalin::core {
namespace {

constexpr std::uint32_t kQuietNanBits = 0x7FC00000u;

constexpr std::uint8_t presence_byte(Presence presence) noexcept {
    return static_cast<std::uint8_t>(presence);
}

EncodedColumn<std::uint32_t> plain_column(std::span<const std::uint32_t> values) {
    return EncodedColumn<std::uint32_t>(EncodedColumn<std::uint32_t>::Plain{
        SharedVec<std::uint32_t>(std::vector<std::uint32_t>(values.begin(), values.end()))});
}

// Float columns keep their bit patterns.
EncodedColumn<float> plain_column(std::span<const float> values) {
    std::vector<std::uint32_t> bits(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) bits[i] = std::bit_cast<std::uint32_t>(values[i]);
    return EncodedColumn<float>(EncodedColumn<float>::Plain{SharedVec<std::uint32_t>(std::move(bits))});
}

}  // namespace

void ChunkBuilder::reserve(std::size_t n) {
    coordinates_ = CoordinateBlock::with_capacity(n);
    // The pending columns start with room for the first chunk, or the model.
    first_rows_ = static_cast<std::uint32_t>(std::clamp<std::size_t>(n, 16, kChunkRows));
}

void ChunkBuilder::grow(std::size_t rows) {
    for (auto* v : {&atom_names_, &auth_names_, &component_ids_, &alt_ids_, &residues_, &atom_site_ids_}) {
        v->resize(rows);
    }
    for (auto* v : {&elements_, &occupancy_presence_, &b_factor_presence_, &formal_charge_presence_,
                    &position_presence_}) {
        v->resize(rows);
    }
    occupancies_.resize(rows);
    b_factors_.resize(rows);
    formal_charges_.resize(rows);
}

void ChunkBuilder::push(const AtomRecord& record) {
    const std::uint32_t residue = record.residue.value();
    if (rows_ >= chunk_rows_ && residue != residues_[rows_ - 1]) close();
    const std::uint32_t row = rows_;
    if (row == 0) chunk_first_atom_ = coordinates_.len();
    if (row == atom_names_.size()) grow(row == 0 ? first_rows_ : 2 * std::size_t{row});

    if (record.position) {
        coordinates_.push(*record.position);
        position_presence_[row] = presence_byte(Presence::Present);
    } else {
        const float nan = std::bit_cast<float>(kQuietNanBits);
        coordinates_.push({nan, nan, nan});
        position_presence_[row] = presence_byte(Presence::Unknown);
    }
    elements_[row] = record.element.atomic_number();
    atom_names_[row] = record.name;
    auth_names_[row] = record.auth_name;
    any_auth_name_ |= record.auth_name != NO_SYMBOL;
    component_ids_[row] = record.component_id;
    any_component_id_ |= record.component_id != NO_SYMBOL;
    alt_ids_[row] = record.alt_id.raw();
    residues_[row] = residue;
    occupancies_[row] = record.occupancy;
    occupancy_presence_[row] = presence_byte(record.occupancy_presence);
    b_factors_[row] = record.b_factor;
    b_factor_presence_[row] = presence_byte(record.b_factor_presence);
    formal_charges_[row] = record.formal_charge;
    formal_charge_presence_[row] = presence_byte(record.formal_charge_presence);
    atom_site_ids_[row] = record.atom_site_id;
    rows_ = row + 1;
}

ChunkSummary ChunkBuilder::summarise() const {
    // Row by row in push order, so that equal values (0 and -0) settle the
    // bounds as they were met.
    ChunkSummary summary;
    const std::size_t n = rows_;
    const std::span<const Vec3f> block = coordinates_.positions();
    const Vec3f* positions = block.size() >= chunk_first_atom_ + n ? block.data() + chunk_first_atom_ : nullptr;
    constexpr auto present = presence_byte(Presence::Present);
    float occupancy_min = 0.0f, occupancy_max = 0.0f, b_min = 0.0f, b_max = 0.0f;
    bool any_occupancy = false, any_b = false;
    for (std::size_t row = 0; row < n; ++row) {
        if (position_presence_[row] == present && positions != nullptr) {
            const Vec3f& p = positions[row];
            for (int axis = 0; axis < 3; ++axis) {
                if (std::isfinite(p[axis])) {
                    if (p[axis] < summary.min[axis]) summary.min[axis] = p[axis];
                    if (p[axis] > summary.max[axis]) summary.max[axis] = p[axis];
                }
            }
        } else if (position_presence_[row] != present) {
            summary.has_absent_positions = true;
        }
        const unsigned bit = elements_[row] % 128u;
        summary.elements[bit / 32] |= 1u << (bit % 32);
        summary.has_hydrogen |= elements_[row] == 1;
        summary.has_alt_ids |= alt_ids_[row] != 0;
        if (occupancy_presence_[row] == present && std::isfinite(occupancies_[row])) {
            const float v = occupancies_[row];
            if (!any_occupancy || v < occupancy_min) occupancy_min = v;
            if (!any_occupancy || v > occupancy_max) occupancy_max = v;
            any_occupancy = true;
        }
        if (b_factor_presence_[row] == present && std::isfinite(b_factors_[row])) {
            const float v = b_factors_[row];
            if (!any_b || v < b_min) b_min = v;
            if (!any_b || v > b_max) b_max = v;
            any_b = true;
        }
    }
    if (any_occupancy) {
        summary.occupancy_min = occupancy_min;
        summary.occupancy_max = occupancy_max;
    }
    if (any_b) {
        summary.b_factor_min = b_min;
        summary.b_factor_max = b_max;
    }
    if (n != 0) {
        const auto [lo, hi] = std::minmax_element(residues_.begin(), residues_.begin() + static_cast<std::ptrdiff_t>(n));
        summary.residue_min = *lo;
        summary.residue_max = *hi;
    }
    return summary;
}

void ChunkBuilder::close() {
    if (rows_ == 0) return;
    const std::uint32_t end_atom = coordinates_.len();
    const std::uint32_t rows = end_atom - chunk_first_atom_;
    const std::size_t n = rows_;
    const auto pending = [n](const auto& column) { return std::span(column.data(), n); };

    AtomChunkColumns columns;
    columns.occupancy_validity = compact_validity(pending(occupancy_presence_), rows);
    columns.b_factor_validity = compact_validity(pending(b_factor_presence_), rows);
    columns.formal_charge_validity = compact_validity(pending(formal_charge_presence_), rows);
    columns.position_validity = compact_validity(pending(position_presence_), rows);
    columns.element = EncodedColumn<std::uint8_t>::encode(pending(elements_));
    columns.atom_name = plain_column(pending(atom_names_));
    if (any_auth_name_) columns.auth_name = plain_column(pending(auth_names_));
    if (any_component_id_) {
        columns.component_id = EncodedColumn<std::uint32_t>::encode(pending(component_ids_));
    }
    columns.alt_id = EncodedColumn<std::uint32_t>::encode(pending(alt_ids_));

    std::vector<std::uint32_t> checkpoints;
    checkpoints.reserve((n + ParentMapping::kBuilderStride - 1) / ParentMapping::kBuilderStride);
    for (std::size_t row = 0; row < n; row += ParentMapping::kBuilderStride) {
        checkpoints.push_back(residues_[row]);
    }
    columns.parents = ParentMapping{SharedVec<std::uint32_t>(std::move(checkpoints)),
                                    ParentMapping::kBuilderStride};

    columns.occupancy = plain_column(pending(occupancies_));
    columns.b_factor = plain_column(pending(b_factors_));
    columns.formal_charge = EncodedColumn<std::int8_t>::encode(pending(formal_charges_));
    columns.atom_site_id = EncodedColumn<std::uint32_t>::encode(pending(atom_site_ids_));

    chunks_.emplace_back(chunk_first_atom_, end_atom, summarise(), std::move(columns));

    rows_ = 0;
    any_auth_name_ = false;
    any_component_id_ = false;
    chunk_first_atom_ = 0;
}

BuiltChunks ChunkBuilder::finish() && {
    close();
    return BuiltChunks{std::move(chunks_), std::move(coordinates_)};
}

}  // namespace korvalin::core
