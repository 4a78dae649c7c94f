#include "chem/formats/mol_model.hpp"

#include "chem/formats/text.hpp"

namespace korvalin::chem::formats {

std::string_view to_string(MolVersion version) noexcept { return version == MolVersion::V3000 ? "V3000" : "V2000"; }

std::string MolError::message() const {
    switch (kind_) {
        case Kind::Malformed: return "malformed MOL/SDF record";
        case Kind::MetadataLength: return "MOL/SDF metadata length does not match atoms or bonds";
        case Kind::BondEndpoint: return "MOL/SDF bond endpoint is outside the atom table";
        case Kind::Separator: return "a header line or SDF data item holds \"$$$$\", which would end the record there";
        case Kind::LineBreak:
            return "a header line or SDF data-item name holds a line break, or a data-item value a carriage return, "
                   "an empty line or a line break at its start or end, which MOL text cannot keep";
        case Kind::Unrepresentable: break;
    }
    return std::string("value cannot be represented by ").append(to_string(version_));
}

std::optional<std::size_t> MolError::line_in(std::string_view text) const noexcept { return line_of(where_, text); }

core::Diagnostic MolError::to_diagnostic() const {
    std::uint16_t code = 1201;
    switch (kind_) {
        case Kind::Malformed: code = 1201; break;
        case Kind::MetadataLength: code = 5102; break;
        case Kind::BondEndpoint: code = 3006; break;
        case Kind::Unrepresentable:
        case Kind::Separator:
        case Kind::LineBreak: code = 4105; break;
    }
    return core::Diagnostic(core::Code::error(code)).with_message(message());
}

}  // namespace korvalin::chem::formats
