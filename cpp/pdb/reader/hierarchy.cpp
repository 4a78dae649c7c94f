// Residues and chain rows of the first model; frames of later
// models; ANISOU records.

#include <algorithm>
#include <array>
#include <cmath>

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
    // The rows' one entity is "1"; its symbol is taken at the first row, so
    // that symbols keep the order in which the file brings them.
    if (!entity_named) {
        intern("1");
        entity_named = true;
    }
    if (chain_rows.size() >= core::MAX_TABLE_ROWS || residue_count < chain_first_residue) {
        findings.push(core::Diagnostic(core::Code::error(3001)));
    } else {
        chain_rows.push_back(ChainRow{*chain, chain_first_residue, residue_count - chain_first_residue});
    }
    current_residue.reset();
}

std::optional<std::uint32_t> ReadState::chain_row_of(std::uint32_t residue) const noexcept {
    const auto after = std::upper_bound(chain_rows.begin(), chain_rows.end(), residue,
                                        [](std::uint32_t r, const ChainRow& row) { return r < row.first; });
    if (after == chain_rows.begin()) return std::nullopt;
    const ChainRow& row = *(after - 1);
    if (std::uint64_t{row.first} + row.count > 0xFFFF'FFFFu || residue >= row.first + row.count) return std::nullopt;
    return static_cast<std::uint32_t>(after - 1 - chain_rows.begin());
}

void ReadState::finish_frame() {
    if (first_model_closed && atom_index != first_model_rows()) models_differ = true;
    core::CoordinateBlock previous = std::move(coordinates);
    coordinates = core::CoordinateBlock::with_capacity(first_model_rows());
    if (frame_values_open) {
        frame_values_open = false;
        // Only the column that differs from the first model's is kept.
        const auto differs = [this](const std::vector<float>& values, bool occupancy) {
            if (values.size() != first_model_.size()) return true;
            for (std::size_t k = 0; k < values.size(); ++k) {
                const AtomIdentity& first = first_model_[k];
                const bool absent = occupancy ? first.occupancy_absent : first.b_factor_absent;
                const float value = occupancy ? first.occupancy : first.b_factor;
                if (std::isnan(values[k]) ? !absent : (absent || values[k] != value)) return true;
            }
            return false;
        };
        core::ModelAtomValues own;
        if (differs(frame_occupancy, true)) own.occupancy = core::SharedVec<float>(std::move(frame_occupancy));
        if (differs(frame_b_factor, false)) own.b_factor = core::SharedVec<float>(std::move(frame_b_factor));
        frame_values.resize(frames.size());
        frame_values.push_back(std::move(own));
        frame_occupancy = {};
        frame_b_factor = {};
    }
    frames.push_back(std::move(previous));
}

namespace {

// The most ANISOU rows room is taken for at once.
constexpr std::size_t kAnisouRoom = std::size_t{1} << 16;

// The six fields of columns 29-70 read one by one, each divided by 10000;
// false when one of them is no integer.
[[gnu::noinline]] bool read_tensor(std::string_view text, core::AnisotropicTensor& u) noexcept {
    for (std::uint32_t i = 0; i < 6; ++i) {
        std::int64_t value = 0;
        if (fixed::packed::Integer read; fixed::packed::read_integer(text, 29 + 7 * i, 35 + 7 * i, read)) {
            value = read.value();
        } else if (const auto general = fixed::integer(text, 29 + 7 * i, 35 + 7 * i)) {
            value = *general;
        } else {
            return false;
        }
        u[i] = static_cast<float>(static_cast<double>(value) / 10000.0);
    }
    return true;
}

}  // namespace

void ReadState::anisou(const SourceLine& source) {
    const std::string_view text = source.text;
    if (!last_serial) return;
    // The serial as an atom line's is read, in the usual form (blanks, then digits) first.
    if (fixed::packed::Integer read; fixed::packed::read_integer(text, 7, 11, read) && !read.negative) {
        if (read.magnitude != *last_serial) return;
    } else if (serial_of(text) != *last_serial) {
        return;
    }
    core::AnisotropicTensor u;
    if (!fixed::standard_anisotropy_inline(text, u) && !read_tensor(text, u)) return;
    // The first atom of the serial, as every record that names an atom by serial finds it.
    const auto atom = last_serial_atom != kUnsetRow ? last_serial_atom : atom_of_serial(*last_serial);
    if (!atom) return;
    if (anisotropy_atoms.capacity() == 0 && source.offset < text_bytes) {
        // In an entry with ANISOU records they follow most atom lines: room
        // for one in two of the lines left (up to a bound, past which the
        // columns grow as usual) is taken at once rather than by growing
        // copies; build() gives back what stays unused.
        const std::size_t room = std::min<std::size_t>((text_bytes - source.offset) / 162 + 1, kAnisouRoom);
        anisotropy_atoms.reserve(room);
        anisotropy_tensors.reserve(room);
    }
    anisotropy_atoms.push_back(core::AtomIndex(*atom));
    anisotropy_tensors.push_back(u);
}

}  // namespace korvalin::pdb::reader
