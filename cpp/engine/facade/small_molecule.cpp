#include "engine/facade/small_molecule.hpp"

#include <optional>
#include <string>

#include "cif/document/document_sink.hpp"
#include "cif/small/small_cif.hpp"
#include "core/span/utf8.hpp"
#include "engine/facade/unsupported.hpp"

namespace korvalin::engine::facade {

std::expected<std::string_view, core::Findings> text_of(const core::InputBuffer& input) {
    const std::string_view text = input.as_text();
    const std::optional<core::Utf8Error> fault = core::find_utf8_error(text);
    if (!fault) return text;
    return std::unexpected(core::Findings(core::Diagnostic(core::Code::error(1102))
                                              .with_message("the file is not valid UTF-8 text")
                                              .with_context("decoder", core::to_string(*fault))));
}

core::Findings malformed(std::string_view label, std::string_view error) {
    std::string message(label);
    message.append(" could not be decoded");
    return core::Findings(
        core::Diagnostic(core::Code::error(1102)).with_message(message).with_context("decoder", error));
}

std::expected<core::ReadOutcome, core::Findings> read_small_molecule(const core::InputBuffer& input,
                                                                     core::Format format) {
    if (format == core::Format::SmallMoleculeCif) {
        auto parsed = cif::parse(input);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        const bool flat = input.as_text().find("_atom_site_fract_x") != std::string_view::npos;
        auto lowered = cif::small_cif::lower_small_cif_with_options(parsed->value, flat);
        if (!lowered) return std::unexpected(malformed("small-molecule CIF", lowered.error().message()));
    } else {
        auto text = text_of(input);
        if (!text) return std::unexpected(std::move(text.error()));
    }
    // The molecule parsers and their conversion to a structure are not part
    // of this build.
    return std::unexpected(core::Findings(unsupported(format)));
}

}  // namespace korvalin::engine::facade
