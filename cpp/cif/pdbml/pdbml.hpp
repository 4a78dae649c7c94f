#pragma once
// PDBML, the XML form of mmCIF: one element per data block, category, row
// and item. The reader builds the same `Document` the CIF text parser
// builds, with every value typed as a bare CIF value.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cif/document/document.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/io/read_options.hpp"
#include "core/structure/structure.hpp"

namespace korvalin::cif::pdbml {

class PdbmlError {
public:
    enum class Kind : std::uint8_t { Xml, NoDatablock, InvalidNesting, InvalidUtf8, UnsupportedEntity, NulByte };

    explicit PdbmlError(Kind kind, std::string xml_message = {}, std::optional<std::uint64_t> offset = {})
        : kind_(kind), xml_(std::move(xml_message)), offset_(offset) {}
    Kind kind() const noexcept { return kind_; }
    // The XML reader's message of an Xml error, as it came (it may quote
    // bytes of the input that are not UTF-8).
    const std::string& xml_message() const noexcept { return xml_; }
    // The byte of the input where the failure was found, when known.
    std::optional<std::uint64_t> offset() const noexcept { return offset_; }
    PdbmlError& at_offset(std::uint64_t offset) noexcept {
        if (!offset_) offset_ = offset;
        return *this;
    }
    // Always UTF-8: the bytes of the input an Xml error quotes that are not
    // are written as \xNN escapes, and the offset follows ("... at byte 120").
    std::string message() const;
    // E1201 carrying the message, and the offset as the context item "offset".
    core::Diagnostic to_diagnostic() const;
    // `diagnostic` with the context item "offset" when the offset is known.
    core::Diagnostic with_offset(core::Diagnostic diagnostic) const;

    friend bool operator==(const PdbmlError&, const PdbmlError&) = default;

private:
    Kind kind_;
    std::string xml_;
    std::optional<std::uint64_t> offset_;
};

// The whole input as a document, or the first failure. Item names are the
// mmCIF item names: PDBML writes the bracketed ones without their brackets
// (matrix11 for matrix[1][1], vector1 for vector[1]), and they are given back
// their brackets in the categories whose items the readers use (operators of
// assemblies and NCS, anisotropy, cell transforms).
std::expected<Document, PdbmlError> parse_pdbml_document(std::string_view bytes);

// What to do about a PDBML input that does not decode (the remedy of its
// E1102, in place of the CIF text-field hint that code's registry entry gives).
inline constexpr std::string_view kDecodingRemedy =
    "check that the file is complete, well-formed XML in UTF-8; a byte that is no text (invalid UTF-8, a NUL byte) "
    "stands at the offset given";

// E1102 "PDBML/XML could not be decoded" with ("decoder", the error's
// message) and the remedy above; the offset is the caller's to add.
core::Diagnostic decoding_failure(const PdbmlError& error);

// The mmCIF name of a PDBML item element of `category`: `item` itself unless
// the category has a bracketed item written that way.
std::string mmcif_item_name(std::string_view category, std::string_view item);

// A failed PDBML read: the document could not be parsed, or its lowering
// (or the read options' verdict) failed with findings.
class PdbmlReadError {
public:
    explicit PdbmlReadError(PdbmlError error) : pdbml_(std::move(error)) {}
    explicit PdbmlReadError(std::vector<core::Diagnostic> findings)
        : pdbml_(PdbmlError::Kind::Xml), findings_(std::move(findings)), lowering_(true) {}

    bool is_lowering() const noexcept { return lowering_; }
    const PdbmlError& pdbml() const noexcept { return pdbml_; }
    const std::vector<core::Diagnostic>& findings() const noexcept { return findings_; }
    std::string message() const;
    // The parse error's diagnostic, or the first lowering finding.
    std::vector<core::Diagnostic> to_diagnostics() const;

private:
    PdbmlError pdbml_;
    std::vector<core::Diagnostic> findings_;
    bool lowering_ = false;
};

struct PdbmlRead {
    Document document;
    core::Structure structure;
    std::vector<core::Diagnostic> findings;
};

// Parses, lowers the first data block like mmCIF text, and applies the read
// options' verdict.
std::expected<PdbmlRead, PdbmlReadError> read_pdbml(std::string_view bytes, const core::ReadOptions& options);

}  // namespace korvalin::cif::pdbml
