#pragma once
// PDBML, the XML form of mmCIF: one element per data block, category, row
// and item. The reader builds the same `Document` the CIF text parser
// builds, with every value typed as a bare CIF value.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "cif/document/document.hpp"
#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::cif::pdbml {

class PdbmlError {
public:
    enum class Kind : std::uint8_t { Xml, NoDatablock, InvalidNesting, InvalidUtf8, UnsupportedEntity };

    explicit PdbmlError(Kind kind, std::string xml_message = {}) : kind_(kind), xml_(std::move(xml_message)) {}
    Kind kind() const noexcept { return kind_; }
    // The XML reader's message of an Xml error.
    const std::string& xml_message() const noexcept { return xml_; }
    std::string message() const;
    // E1201 carrying the message.
    core::Diagnostic to_diagnostic() const;

    friend bool operator==(const PdbmlError&, const PdbmlError&) = default;

private:
    Kind kind_;
    std::string xml_;
};

// The whole input as a document, or the first failure.
std::expected<Document, PdbmlError> parse_pdbml_document(std::string_view bytes);

}  // namespace korvalin::cif::pdbml
