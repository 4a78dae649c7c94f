/*
 * Answers questions about one atom row by finding the chunk that holds it and subtracting the
 * chunk's first atom to get the row inside that chunk. The single-atom getters give none or zero
 * for a row outside the chunks, while the two bulk methods walk the chunks directly and fill one
 * entry per atom. The free functions fetch typed annotation columns and turn the unit cell into a
 * periodic box or a reason for refusing one.
 */
#include "analysis/interaction/atom_facts.hpp"

#include "analysis/interaction/salt_bridges.hpp"

namespace korvalin::analysis {

std::uint32_t AtomFacts::alt(std::uint32_t atom) const noexcept {
    const core::AtomChunk* c = chunk(atom);
    if (c == nullptr) return 0;
    const auto value = c->alt_id(atom - c->first_atom());
    return value ? value->raw() : 0;
}

std::optional<std::uint8_t> AtomFacts::element(std::uint32_t atom) const noexcept {
    const core::AtomChunk* c = chunk(atom);
    if (c == nullptr) return std::nullopt;
    const auto e = c->element(atom - c->first_atom());
    if (!e || !e->is_known()) return std::nullopt;
    return e->atomic_number();
}

std::optional<std::uint32_t> AtomFacts::residue(std::uint32_t atom) const noexcept {
    const core::AtomChunk* c = chunk(atom);
    if (c == nullptr) return std::nullopt;
    const auto r = c->residue(atom - c->first_atom(), data_.topology.residues);
    if (!r) return std::nullopt;
    return static_cast<std::uint32_t>(r->index());
}

bool AtomFacts::histidine(std::uint32_t atom) const noexcept {
    const auto id = component(atom);
    return id && parent_residue(*id) == "HIS";
}

std::optional<std::string_view> AtomFacts::component(std::uint32_t atom) const noexcept {
    const core::AtomChunk* c = chunk(atom);
    if (c == nullptr) return std::nullopt;
    core::SymbolId id = c->component_id(atom - c->first_atom());
    if (id == core::NO_SYMBOL) {
        const auto r = c->residue(atom - c->first_atom(), data_.topology.residues);
        // The residue index is checked against the table before it is used to read the name
        // column.
        if (!r || r->index() >= data_.topology.residues.size()) return std::nullopt;
        id = data_.topology.residues.name[r->index()];
    }
    // Tested a second time because the residue's name, taken as the fallback, may itself be
    // missing.
    if (id == core::NO_SYMBOL) return std::nullopt;
    return data_.symbols.resolve(id);
}

std::optional<std::string_view> AtomFacts::name(std::uint32_t atom) const noexcept {
    const core::AtomChunk* c = chunk(atom);
    if (c == nullptr) return std::nullopt;
    const auto id = c->atom_name(atom - c->first_atom());
    if (!id || *id == core::NO_SYMBOL) return std::nullopt;
    return data_.symbols.resolve(*id);
}

std::optional<core::Vec3f> AtomFacts::position(std::uint32_t atom) const noexcept {
    const core::AtomChunk* c = chunk(atom);
    // The position block may end before this atom, and presence is recorded apart from the
    // coordinates, so both tests must pass before the value is read.
    if (c == nullptr || atom >= positions_.size()) return std::nullopt;
    if (c->position_presence(atom - c->first_atom()) != core::Presence::Present) return std::nullopt;
    return positions_[atom];
}

std::vector<std::uint32_t> AtomFacts::alts() const {
    std::vector<std::uint32_t> out(atom_count(), 0);
    for (const core::AtomChunk& c : chunks_) {
        // A chunk without alternate locations can be skipped because its entries already hold 0,
        // the value for none.
        if (!c.summary().has_alt_ids) continue;
        for (std::uint32_t row = 0; row < c.rows(); ++row) {
            const auto value = c.alt_id(row);
            // The write is unchecked and relies on the rows of each chunk lying below
            // atom_count().
            out[c.first_atom() + row] = value ? value->raw() : 0;
        }
    }
    return out;
}

std::vector<std::uint8_t> AtomFacts::atom_flags() const {
    std::vector<std::uint8_t> out(atom_count(), 0);
    for (const core::AtomChunk& c : chunks_) {
        for (std::uint32_t row = 0; row < c.rows(); ++row) {
            const std::uint32_t atom = c.first_atom() + row;
            // The bits add up: a hydrogen with a position gives 1 | 2 = 3, a carbon with one gives
            // 2, and an atom of unknown element without one gives 0.
            std::uint8_t f = 0;
            const auto e = c.element(row);
            if (e && e->is_known() && e->atomic_number() == 1) f |= kHydrogen;
            if (atom < positions_.size() && c.position_presence(row) == core::Presence::Present) f |= kPositioned;
            out[atom] = f;
        }
    }
    return out;
}

// Null stands both for a missing column and for one of another type. Callers can pass it straight
// to flagged, which reads null as false.
const core::BooleanColumn* boolean_annotation(const core::StructureData& data, std::string_view name) noexcept {
    const core::AtomAnnotation* column = data.annotations.get(name);
    return column ? column->get_if<core::BooleanColumn>() : nullptr;
}

const core::IntegerColumn* integer_annotation(const core::StructureData& data, std::string_view name) noexcept {
    const core::AtomAnnotation* column = data.annotations.get(name);
    return column ? column->get_if<core::IntegerColumn>() : nullptr;
}

std::expected<std::optional<spatial::PeriodicBox>, CellFault> periodic_box_of(const core::Structure& structure,
                                                                              bool periodic, bool allow_placeholder) {
    // Success with an empty optional means no box was asked for, which differs from the error
    // case. The cell is not looked at here, so a structure without one passes.
    if (!periodic) return std::optional<spatial::PeriodicBox>{};
    const auto& cell = structure.data().cell;
    if (!cell) return std::unexpected(CellFault{CellFault::Kind::Missing, {}});
    // Checked before the box is built, so that a placeholder is reported as such whatever its
    // lengths and angles are.
    if (cell->is_placeholder() && !allow_placeholder)
        return std::unexpected(CellFault{CellFault::Kind::Placeholder, {}});
    auto box = spatial::PeriodicBox::from_cell(cell->a, cell->b, cell->c, cell->alpha, cell->beta, cell->gamma);
    // The geometry error travels inside the fault so that the caller can pass on its details.
    if (!box) return std::unexpected(CellFault{CellFault::Kind::Degenerate, std::move(box.error())});
    return std::optional<spatial::PeriodicBox>(std::move(*box));
}

}  // namespace korvalin::analysis
