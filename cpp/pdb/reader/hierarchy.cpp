// Residues, chains and the default entity of the first model; frames of later
// models; ANISOU records.

#include <array>

#include "pdb/fixed/coordinates.hpp"
#include "pdb/fixed/fields.hpp"
#include "pdb/reader/state.hpp"

namespace korvalin::pdb::reader {

void ReadState::close_residue() {
    if (residue_count == 0) return;
    auto& residues = data.topology.residues;
    const std::size_t last = residue_count - 1;
    if (last >= residues.first_atom.size() || last >= residues.atom_count.size()) {
        findings.push(core::Diagnostic(core::Code::error(3001))
                          .with_context("cause", core::TableError::missing_index("residue").message()));
        return;
    }
    const std::uint32_t first = residues.first_atom[last];
    if (atom_index < first) {
        findings.push(core::Diagnostic(core::Code::error(3001))
                          .with_context("cause", core::TableError::reversed_range("residue").message()));
        return;
    }
    if (residues.atom_count[last] != atom_index - first) residues.atom_count.mut()[last] = atom_index - first;
}

void ReadState::close_chain() {
    if (first_model_closed) return;
    close_residue();
    const auto chain = current_chain;
    current_chain.reset();
    if (!chain || residue_count == chain_first_residue) return;
    auto& topology = data.topology;
    if (!entity) {
        auto pushed = topology.entities.push_with_optional_id(intern("1"), core::EntityKind::Unknown,
                                                               core::NO_SYMBOL, {});
        if (!pushed) {
            findings.push(core::Diagnostic(core::Code::error(3001)).with_context("cause", pushed.error().message()));
            return;
        }
        entity = pushed->value();
    }
    core::ChainRecord row{*chain, *chain, *entity, core::PolymerKind::None};
    if (!topology.chains.push(row, chain_first_residue, residue_count)) {
        findings.push(core::Diagnostic(core::Code::error(3001)));
    }
    current_residue.reset();
}

void ReadState::finish_frame() {
    if (first_model_closed && atom_index != first_model_rows()) models_differ = true;
    core::CoordinateBlock previous = std::move(coordinates);
    coordinates = core::CoordinateBlock::with_capacity(first_model_rows());
    frames.push_back(std::move(previous));
}

void ReadState::anisou(const SourceLine& source) {
    const std::string_view text = source.text;
    // The serial in the usual form first (blanks, then digits).
    std::uint32_t serial = 0;
    if (fixed::packed::Integer read; fixed::packed::read_integer(text, 7, 11, read) && !read.negative) {
        serial = read.magnitude;
    } else {
        serial = serial_of(text);
    }
    if (!last_serial || *last_serial != serial) return;
    AnisouRow row;
    row.serial = serial;
    std::array<std::int64_t, 6> values;
    if (!fixed::standard_anisotropy(text, values)) {
        for (std::uint32_t i = 0; i < 6; ++i) {
            if (fixed::packed::Integer read; fixed::packed::read_integer(text, 29 + 7 * i, 35 + 7 * i, read)) {
                values[i] = read.value();
            } else if (const auto general = fixed::integer(text, 29 + 7 * i, 35 + 7 * i)) {
                values[i] = *general;
            } else {
                return;
            }
        }
    }
    for (std::size_t i = 0; i < 6; ++i) row.u[i] = static_cast<float>(static_cast<double>(values[i]) / 10000.0);
    anisotropy.push_back(row);
}

}  // namespace korvalin::pdb::reader
