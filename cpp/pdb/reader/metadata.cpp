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

void ReadState::cell(const SourceLine& source, bool report) {
    const std::string_view text = source.text;
    const auto a = fixed::decimal(text, 7, 15);
    const auto b = fixed::decimal(text, 16, 24);
    const auto c = fixed::decimal(text, 25, 33);
    if (!a || !b || !c) {
        findings.push(
            core::Diagnostic(core::Code::error(1202)).with_message("cell lengths could not be read").at(source.span()));
        return;
    }
    const auto alpha = fixed::decimal(text, 34, 40);
    const auto beta = fixed::decimal(text, 41, 47);
    const auto gamma = fixed::decimal(text, 48, 54);
    if (!alpha || !beta || !gamma) return;
    // A CRYST1 before each model (simulation frames): the structure's cell
    // is the first model's, and a later model's that differs is reported.
    if (atoms_seen && data.cell) {
        const core::UnitCell later{*a, *b, *c, *alpha, *beta, *gamma};
        if (!(later == *data.cell) && !later_cell_reported) {
            later_cell_reported = true;
            findings.push(core::Diagnostic(core::Code::error(1201))
                              .with_severity(core::Severity::Loose)
                              .with_message("a later model's CRYST1 differs from the first model's; the first "
                                            "model's cell is kept")
                              .at(source.span()));
        }
        return;
    }
    // Zero lengths (CRYST1    0.000    0.000    0.000) are the placeholder
    // of writers that have no cell.
    if (!(*a > 0.0) || !(*b > 0.0) || !(*c > 0.0)) {
        if (report)
            findings.push(core::Diagnostic(core::Code::error(1202))
                              .with_severity(core::Severity::Loose)
                              .with_message("CRYST1 gives no positive cell lengths; the structure has no cell")
                              .at(source.span()));
        data.cell.reset();
        return;
    }
    data.cell = core::UnitCell{*a, *b, *c, *alpha, *beta, *gamma};
    const std::string_view group = fixed::field(text, 56, 66);
    if (group.empty()) {
        data.metadata.space_group.reset();
    } else {
        data.metadata.space_group = std::string(group);
    }
}

}  // namespace korvalin::pdb::reader
