// Header records that fill entry fields while the file is read: TITLE,
// EXPDTA, HEADER and CRYST1.

#include "pdb/fixed/fields.hpp"
#include "pdb/reader/state.hpp"

namespace korvalin::pdb::reader {

void append(std::optional<std::string>& field, std::string_view text) {
    if (text.empty()) return;
    if (!field) {
        field = std::string(text);
        return;
    }
    field->push_back(' ');
    field->append(text);
}

void ReadState::method(const SourceLine& source) { append(data.metadata.method, fixed::field(source.text, 11, 79)); }

void ReadState::header(const SourceLine& source) {
    const std::string_view id = fixed::field(source.text, 63, 66);
    if (!id.empty()) data.metadata.id = std::string(id);
}

Cryst1 read_cryst1(std::string_view text) {
    const auto a = fixed::decimal(text, 7, 15);
    const auto b = fixed::decimal(text, 16, 24);
    const auto c = fixed::decimal(text, 25, 33);
    if (!a || !b || !c) return {};
    const auto alpha = fixed::decimal(text, 34, 40);
    const auto beta = fixed::decimal(text, 41, 47);
    const auto gamma = fixed::decimal(text, 48, 54);
    if (!alpha || !beta || !gamma) return {true, std::nullopt};
    return {true, core::UnitCell{*a, *b, *c, *alpha, *beta, *gamma}};
}

bool names_a_cell(const core::UnitCell& cell) noexcept { return cell.a > 0.0 && cell.b > 0.0 && cell.c > 0.0; }

void ReadState::cell(const SourceLine& source, bool report) {
    const std::string_view text = source.text;
    const Cryst1 numbers = read_cryst1(text);
    if (!numbers.lengths_read) {
        findings.push(
            core::Diagnostic(core::Code::error(1202)).with_message("cell lengths could not be read").at(source.span()));
        return;
    }
    if (!numbers.cell) return;
    const core::UnitCell& read = *numbers.cell;
    const bool lengths = names_a_cell(read);
    if (report) {
        // The model whose atoms come next: the open one while it has none.
        const auto opened = static_cast<std::uint32_t>(model_serials.size());
        const bool open_and_empty = model_state == 1 && atom_index == 0 && opened != 0;
        model_cells.record(lengths ? std::optional(read) : std::nullopt, open_and_empty ? opened - 1 : opened,
                           model_ended || end_closed_model);
    }
    // A CRYST1 before each model (simulation frames): each model keeps its
    // own (judged when the models are known); the structure's cell is the
    // first model's.
    if (atoms_seen && data.cell) {
        if (!(read == *data.cell) && !later_cell_at) later_cell_at = source.span();
        return;
    }
    if (!lengths) {
        if (report)
            findings.push(core::Diagnostic(core::Code::warning(1202))
                              .with_message("CRYST1 gives no positive cell lengths; the structure has no cell")
                              .at(source.span()));
        data.cell.reset();
        return;
    }
    data.cell = read;
    const std::string_view group = fixed::field(text, 56, 66);
    if (group.empty()) {
        data.metadata.space_group.reset();
    } else {
        data.metadata.space_group = std::string(group);
    }
}

}  // namespace korvalin::pdb::reader
