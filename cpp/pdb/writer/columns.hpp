#pragma once
// Field texts of PDB-family records: the identifiers a namespace selects, the
// fixed-width serial, residue-number, atom-name and element columns, and
// fixed-point numbers. Every operation here is total: an absent value gives a
// blank or an absent result, never an error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/chunk/decoded_columns.hpp"
#include "core/coords/coordinate_block.hpp"
#include "core/element/element.hpp"
#include "core/index/typed_index.hpp"
#include "pdb/writer/options.hpp"

namespace korvalin::core {
struct StructureData;
class AtomRef;
class AtomChunk;
class CoordinateBlock;
}  // namespace korvalin::core

namespace korvalin::pdb::writer {

// ---- identifiers of the chosen namespace ------------------------------------

// The chain's label name or author name; with `name_fallback` the other one
// when that is missing; none when it has none.
std::optional<std::string_view> chain_name(const core::StructureData& data, core::ChainIndex chain,
                                           const PdbOptions& options) noexcept;
// The chain name as written: through the chain map, the empty text standing
// for a chain without a name.
std::string_view chain_label(const core::StructureData& data, core::ChainIndex chain,
                             const PdbOptions& options) noexcept;
// The atom's name (label) or author name (auth); with `name_fallback` the
// other one when that is missing.
std::optional<std::string_view> atom_name(const core::AtomRef& atom, const PdbOptions& options) noexcept;
// The atom's component identifier (label) or its residue's author component
// name (auth), except that an atom whose own component differs from its
// residue's name (one conformer of a point of microheterogeneity) shows its
// own in both; with `name_fallback` the other namespace's when missing.
std::optional<std::string_view> component_name(const core::AtomRef& atom, core::ResidueIndex residue,
                                               const PdbOptions& options) noexcept;
// The residue's label or author sequence number.
std::optional<std::int32_t> residue_number(const core::StructureData& data, core::ResidueIndex residue,
                                           IdNamespace ns) noexcept;
// The residue's insertion code, or none.
std::optional<std::string_view> insertion_text(const core::StructureData& data, core::ResidueIndex residue) noexcept;

// The values of one atom that the writers show, read with its chunk found
// once; what the atom handles of the structure give, in the chosen namespace.
struct AtomFields {
    std::optional<std::string_view> name;
    std::optional<std::string_view> component;
    std::optional<std::string_view> alt;
    std::optional<core::Element> element;
    std::optional<float> occupancy;
    std::optional<float> b_factor;
    std::optional<std::int8_t> charge;
    std::optional<core::Vec3f> position;  // in the current coordinate block
};

// Reads atoms in any order, fastest in atom order: the columns of the chunk
// last read are decoded once, in one sequential pass each, and kept.
class AtomReader {
public:
    AtomReader(const core::StructureData& data, const PdbOptions& options) noexcept;
    // The atom's fields; `residue` is the residue the atom belongs to.
    AtomFields read(core::AtomIndex atom, core::ResidueIndex residue) noexcept;

private:
    const core::StructureData* data_;
    IdNamespace ns_;
    bool fallback_;
    const core::CoordinateBlock* block_;
    core::DecodedColumns columns_;
    // The component shown for the last (own component, residue) read.
    bool component_known_ = false;
    core::SymbolId component_own_ = 0;
    core::ResidueIndex component_residue_{0};
    std::optional<std::string_view> component_;
};

// ---- fixed-width columns ----------------------------------------------------

// The insertion code, or one blank.
std::string_view insertion_code(const core::StructureData& data, core::ResidueIndex residue) noexcept;
// The atom's alternate-location text, or one blank.
std::string_view alt_field(const core::AtomRef& atom) noexcept;
// The element symbol in upper case; empty for no element or one outside the
// 118 elements.
std::string element_column(std::optional<core::Element> element);
// The same text without a copy.
std::string_view element_text(std::optional<core::Element> element) noexcept;
// Five-column atom serial / four-column residue number: hybrid-36 when the
// options ask for it and the encoder has a text, else the decimal number
// right-aligned (a longer number is written in full).
std::string serial_field(std::int64_t number, const PdbOptions& options);
std::string residue_field(std::int64_t number, const PdbOptions& options);
// The same texts appended to `out`, with no text of their own in between.
void append_serial(std::string& out, std::int64_t number, const PdbOptions& options);
void append_residue_number(std::string& out, std::int64_t number, const PdbOptions& options);
void append_atom_name(std::string& out, std::string_view name, std::string_view element);
// The four-column atom name, aligned by the element column text.
std::string atom_name_field(std::string_view name, std::string_view element);
// The same field written at `at`, which has room for the name and four
// bytes; returns its end.
char* put_atom_name(char* at, std::string_view name, std::string_view element) noexcept;
// The residue part of a TER record (component name, chain, residue number,
// insertion code; trailing white space removed); none for a residue without
// atoms, component name or residue number.
std::optional<std::string> terminus_fields(const core::StructureData& data, core::ResidueIndex residue,
                                           std::string_view chain_id, const PdbOptions& options);

// ---- text and numbers -------------------------------------------------------

// `text` right-aligned (blanks on the left) or left-aligned (blanks on the
// right) in `width` columns; a longer text is appended in full.
void append_right(std::string& out, std::string_view text, std::size_t width);
// A residue name and the blank column after it (columns 18-21 of an atom
// record): up to three characters right-aligned before the blank, four
// filling the blank as CHARMM, OpenMM and ParmEd write them.
void append_residue_name(std::string& out, std::string_view name);
void append_left(std::string& out, std::string_view text, std::size_t width);

// `value` with `decimals` decimals, rounded from its exact value with ties to
// even; a negative value that rounds to zero keeps its minus sign. Right-
// aligned in `width` columns.
void append_fixed(std::string& out, double value, int width, int decimals);
std::string fixed_text(double value, int width, int decimals);
// The digits `append_fixed` shows for a value, written into `buffer` (not
// aligned); none for a value not finite or too long, which it shows in the
// system's float text instead.
std::optional<std::string_view> fixed_digits(char (&buffer)[64], double value, int decimals) noexcept;
// The field of `append_fixed` written at `at`, which has room for 64 bytes
// and `width`; returns its end.
char* put_fixed(char* at, double value, int width, int decimals);
// Whether `append_fixed` writes at most `width` characters: false for values
// that are not finite.
bool fixed_fits(double value, int width, int decimals) noexcept;
// As fixed_fits, with an explicit plus sign for zero and positive values.
bool signed_fixed_fits(double value, int width, int decimals) noexcept;
void append_signed_fixed(std::string& out, double value, int width, int decimals);

// The 8.3 coordinate columns hold values from -999.9995 up to, not including,
// 9999.9995; not-a-number and infinities never fit.
bool coordinate_fits(double value) noexcept;

// The integer an ANISOU column shows for U: U times 10000 rounded half away
// from zero; 99999999 with the value's sign outside the 64-bit range or for
// not-a-number.
std::int64_t anisou_integer(float u) noexcept;
// Whether that integer fits the seven ANISOU columns.
bool anisou_fits(float u) noexcept;

}  // namespace korvalin::pdb::writer
