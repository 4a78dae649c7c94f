/*
 * Turns the values of a structure into the column texts of PDB-family records, in two stages.
 * Lookups first pick a symbol, number or coordinate by namespace, and absent columns, sentinels
 * and missing chunks all become an empty optional. Formatters then pad that text to its column,
 * and a text that is too long is written in full rather than cut, so callers must test widths
 * beforehand with the *_fits functions. AtomReader gives the same names as the single-atom lookups
 * but keeps decoded columns and the last component between calls. Several formatters exist both as
 * an append to a string and as a write to raw memory, and the two forms must keep producing
 * identical bytes.
 */
#include "pdb/writer/columns.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

#include "core/span/utf8.hpp"
#include "core/util/fixed_point.hpp"
#include "core/util/float_format.hpp"
#include "core/structure/handles.hpp"
#include "core/structure/structure_data.hpp"
#include "core/chunk/atom_chunk.hpp"
#include "pdb/hybrid36/codec.hpp"

namespace korvalin::pdb::writer {
namespace {

// A column may be shorter than its table, even empty, when nothing was stored in it; a row past
// its end reads as absent instead of out of bounds.
template <typename T>
std::optional<T> cell(const core::SharedVec<T>& column, std::size_t row) noexcept {
    if (row >= column.size()) return std::nullopt;
    return column[row];
}

// Folds the two ways a symbol can be missing, no row at all and a stored NO_SYMBOL, into one empty
// result, so the fallbacks below need a single test.
std::optional<std::string_view> symbol_text(const core::StructureData& data,
                                            std::optional<core::SymbolId> id) noexcept {
    if (!id || *id == core::NO_SYMBOL) return std::nullopt;
    return data.symbols.resolve(*id);
}

// Changes only a to z, whatever the locale; bytes of multi-byte UTF-8 characters pass through
// untouched.
char ascii_upper(char ch) noexcept { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch; }

bool same_letter(char a, char b) noexcept { return ascii_upper(a) == ascii_upper(b); }

// Appends a number of [0, 10^width) right-aligned in `width` columns, the
// text both the decimal and the hybrid-36 forms give it; false, with
// nothing appended, for any other number.
bool append_plain_number(std::string& out, std::int64_t number, std::uint32_t width) {
    // kLimits[width] is 10^width: for width 5 the limit is 100000, so 99999 is written and 100000
    // is refused. The width test must stay ahead of the lookup, because it keeps the index inside
    // the table.
    static constexpr std::int64_t kLimits[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
    if (number < 0 || width >= std::size(kLimits) || number >= kLimits[width]) return false;
    char digits[12];
    char* const end = digits + sizeof digits;
    char* p = end;
    // The digits are produced from the last to the first, so they fill the buffer from its end.
    // The loop tests after its body so that 0 still yields one digit.
    do {
        *--p = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    append_right(out, std::string_view(p, static_cast<std::size_t>(end - p)), width);
    return true;
}

// Tries three forms in order: plain digits, hybrid-36 if the options allow it, then full decimal.
// With width 5, 100000 becomes "A0000" in hybrid-36 but the six characters "100000" without it,
// which pushes later columns right. A small negative number such as -5 in width 4 is refused by
// the first form and, with hybrid-36 off, comes out of the last as "  -5".
std::string number_field(std::int64_t number, std::uint32_t width, const PdbOptions& options) {
    if (std::string out; append_plain_number(out, number, width)) return out;
    if (options.hybrid36) {
        if (auto text = hybrid36::encode(number, width)) return std::move(*text);
    }
    // The longest signed 64-bit number has 20 characters with its sign, so the conversion cannot
    // run out of room.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    std::string out;
    append_right(out, std::string_view(digits, static_cast<std::size_t>(end - digits)), width);
    return out;
}

// The fixed-point text of a value into `buffer`, rounded from the exact value
// with ties to even; none when the value is not finite or does not fit.
std::optional<std::string_view> fixed_chars(char (&buffer)[64], double value, int decimals) noexcept {
    return core::fixed_point(buffer, value, decimals);
}

}  // namespace

// ---- identifiers ------------------------------------------------------------

std::optional<std::string_view> chain_name(const core::StructureData& data, core::ChainIndex chain,
                                           const PdbOptions& options) noexcept {
    const auto& chains = data.topology.chains;
    // Chains can have a namespace of their own; atoms, components and residue numbers follow
    // id_namespace alone.
    const bool auth = options.chain_namespace.value_or(options.id_namespace) == IdNamespace::Auth;
    auto name = symbol_text(data, auth ? cell(chains.auth_label, chain.index()) : cell(chains.label, chain.index()));
    if (!name && options.name_fallback)
        name = symbol_text(data, auth ? cell(chains.label, chain.index()) : cell(chains.auth_label, chain.index()));
    return name;
}

std::string_view chain_label(const core::StructureData& data, core::ChainIndex chain,
                             const PdbOptions& options) noexcept {
    return options.label_for(chain_name(data, chain, options).value_or(std::string_view()));
}

std::optional<std::string_view> atom_name(const core::AtomRef& atom, const PdbOptions& options) noexcept {
    const bool auth = options.id_namespace == IdNamespace::Auth;
    auto name = auth ? atom.auth_name() : atom.name();
    if (!name && options.name_fallback) name = auth ? atom.name() : atom.auth_name();
    return name;
}

namespace {

// The component a record shows for an atom whose own component symbol is
// `own` (NO_SYMBOL when it takes its residue's).
std::optional<std::string_view> shown_component(const core::StructureData& data, core::SymbolId own,
                                                core::ResidueIndex residue, IdNamespace ns, bool fallback) noexcept {
    const auto& residues = data.topology.residues;
    const core::SymbolId name = cell(residues.name, residue.index()).value_or(core::NO_SYMBOL);
    // The atom's own component wins over its residue's name, and this label text is also what the
    // author namespace falls back to.
    const std::optional<std::string_view> label =
        own != core::NO_SYMBOL ? symbol_text(data, own) : symbol_text(data, name);
    if (ns == IdNamespace::Label) return label;
    // Author names are stored per residue, so they cannot describe an atom that departs from its
    // residue. In a residue named SER, an atom whose own component is THR shows THR even in the
    // author namespace, while one marked SER, or not marked, goes on to the residue's author name.
    if (own != core::NO_SYMBOL && own != name) return label;
    const auto auth = symbol_text(data, cell(residues.auth_name, residue.index()));
    return auth || !fallback ? auth : label;
}

}  // namespace

std::optional<std::string_view> component_name(const core::AtomRef& atom, core::ResidueIndex residue,
                                               const PdbOptions& options) noexcept {
    const core::AtomChunk* chunk = core::find_chunk(atom.data().chunks.span(), atom.index().value());
    // Component symbols are stored by row within the chunk, hence the subtraction. An atom without
    // a chunk counts as having no component of its own and takes its residue's.
    const core::SymbolId own =
        chunk != nullptr ? chunk->component_id(atom.index().value() - chunk->first_atom()) : core::NO_SYMBOL;
    return shown_component(atom.data(), own, residue, options.id_namespace, options.name_fallback);
}

std::optional<std::int32_t> residue_number(const core::StructureData& data, core::ResidueIndex residue,
                                           IdNamespace ns) noexcept {
    const auto& residues = data.topology.residues;
    const auto number =
        ns == IdNamespace::Auth ? cell(residues.auth_number, residue.index()) : cell(residues.number, residue.index());
    // A stored NO_SEQUENCE_NUMBER is a marker, not a number, and must not reach the formatters.
    // There is no fallback to the other namespace here, unlike for names.
    if (!number || *number == core::NO_SEQUENCE_NUMBER) return std::nullopt;
    return number;
}

std::optional<std::string_view> insertion_text(const core::StructureData& data, core::ResidueIndex residue) noexcept {
    return symbol_text(data, cell(data.topology.residues.insertion_code, residue.index()));
}

// Keeps a pointer to the structure data, which must outlive the reader, but copies the two option
// values it needs. The coordinate block is chosen once, here, so a reader has to be built after
// the current block is set.
AtomReader::AtomReader(const core::StructureData& data, const PdbOptions& options) noexcept
    : data_(&data),
      ns_(options.id_namespace),
      fallback_(options.name_fallback),
      block_(data.coordinates.current_block()) {}

AtomFields AtomReader::read(core::AtomIndex atom, core::ResidueIndex residue) noexcept {
    AtomFields fields;
    const std::uint32_t index = atom.value();
    // An atom found in no chunk gives a result with all fields empty. On success the view stands
    // on the atom's chunk, which the chunk and row lookups below rely on.
    if (!columns_.view_atom(data_->chunks.span(), index)) return fields;
    const core::AtomChunk& chunk = *columns_.chunk();
    const std::uint32_t row = columns_.row_of(index);
    const core::SymbolId label_name = columns_.atom_name(row);
    const core::SymbolId auth_name = columns_.auth_name(row);
    // The same choice and fallback as atom_name, made on decoded columns; a change to one has to
    // be made in both.
    if (ns_ == IdNamespace::Auth) {
        fields.name = symbol_text(*data_, auth_name);
        if (!fields.name && fallback_) fields.name = symbol_text(*data_, label_name);
    } else {
        fields.name = symbol_text(*data_, label_name);
        if (!fields.name && fallback_) fields.name = symbol_text(*data_, auth_name);
    }
    // The component shown follows from the atom's own component and its
    // residue: the atoms of one residue mostly share both.
    const core::SymbolId own = columns_.component_id(row);
    // The known flag is needed because the initial key, symbol 0 and residue 0, could equal that
    // of a real first atom, which would then get an empty component. Namespace and fallback are
    // not part of the key since they are fixed for the reader's lifetime.
    if (!component_known_ || own != component_own_ || residue != component_residue_) {
        component_ = shown_component(*data_, own, residue, ns_, fallback_);
        component_own_ = own;
        component_residue_ = residue;
        component_known_ = true;
    }
    fields.component = component_;
    if (const core::AltId alt = columns_.alt_id(row); alt.has_label()) fields.alt = symbol_text(*data_, alt.label());
    fields.element = columns_.element(row);
    fields.occupancy = columns_.present_occupancy(row);
    fields.b_factor = columns_.present_b_factor(row);
    fields.charge = columns_.present_formal_charge(row);
    // A position needs a current block, a row marked Present and an entry in the block; failing
    // any of these it stays empty, so coordinates of an atom not marked Present are never passed
    // on.
    if (block_ != nullptr && chunk.position_presence(row) == core::Presence::Present) {
        if (const core::Vec3f* p = block_->position(index)) fields.position = *p;
    }
    return fields;
}

// ---- columns ----------------------------------------------------------------

std::string_view insertion_code(const core::StructureData& data, core::ResidueIndex residue) noexcept {
    return insertion_text(data, residue).value_or(" ");
}

std::string_view alt_field(const core::AtomRef& atom) noexcept { return atom.alt_label().value_or(" "); }

std::string_view element_text(std::optional<core::Element> element) noexcept {
    // The symbols in upper case, by atomic number; empty for 0.
    static const auto kUpper = [] {
        std::array<std::array<char, 2>, core::Element::MAX_ATOMIC_NUMBER + 1> table{};
        for (std::size_t z = 1; z < table.size(); ++z) {
            const std::string_view symbol = core::ELEMENT_SYMBOLS[z];
            for (std::size_t i = 0; i < symbol.size() && i < 2; ++i) table[z][i] = ascii_upper(symbol[i]);
        }
        return table;
    }();
    if (!element || !element->is_known()) return {};
    const std::uint8_t z = element->atomic_number();
    // The length comes from the symbol table because the upper-case cells are zero-filled: "C"
    // occupies one of its two bytes, and the other must not be shown.
    return std::string_view(kUpper[z].data(), core::ELEMENT_SYMBOLS[z].size());
}

std::string element_column(std::optional<core::Element> element) { return std::string(element_text(element)); }

std::string serial_field(std::int64_t number, const PdbOptions& options) {
    return number_field(number, hybrid36::kSerialWidth, options);
}

std::string residue_field(std::int64_t number, const PdbOptions& options) {
    return number_field(number, hybrid36::kResidueWidth, options);
}

void append_serial(std::string& out, std::int64_t number, const PdbOptions& options) {
    // Numbers that fit as plain digits go straight into the output; the rest take the slower path
    // through a temporary string. Since a refused number appends nothing, no partial text is left
    // in front.
    if (!append_plain_number(out, number, hybrid36::kSerialWidth)) out += serial_field(number, options);
}

void append_residue_number(std::string& out, std::int64_t number, const PdbOptions& options) {
    if (!append_plain_number(out, number, hybrid36::kResidueWidth)) out += residue_field(number, options);
}

namespace {

// Whether the atom name starts in the first of its four columns (rule 1 of
// the four-column rule): a two-letter element whose letters begin a name of
// two or three bytes.
bool name_leads(std::string_view name, std::string_view element) noexcept {
    // A byte of the form 10xxxxxx continues a UTF-8 character, so a third byte of that kind does
    // not make a third character. The size test keeps the read of name[2] in bounds.
    const bool third_starts_character = name.size() != 3 || (static_cast<unsigned char>(name[2]) & 0xC0u) != 0x80u;
    return element.size() == 2 && (name.size() == 2 || name.size() == 3) && third_starts_character &&
           same_letter(name[0], element[0]) && same_letter(name[1], element[1]);
}

}  // namespace

// The name "CA" with element "CA" gives "CA  ", but with element "C" it gives " CA ". A name of
// four bytes or more starts in the first column and gets no padding, and an empty name gives four
// blanks.
char* put_atom_name(char* at, std::string_view name, std::string_view element) noexcept {
    const bool leading = name_leads(name, element);
    if (!leading && name.size() < 4) *at++ = ' ';
    // Copying from an empty view could pass a null pointer to memcpy, which is undefined even for
    // zero bytes.
    if (!name.empty()) std::memcpy(at, name.data(), name.size());
    at += name.size();
    // Counts the columns left for the name: four when it leads, three after the blank already
    // written.
    const std::size_t width = leading ? 4 : 3;
    if (name.size() < width) {
        std::memset(at, ' ', width - name.size());
        at += width - name.size();
    }
    return at;
}

// The string form of put_atom_name; both take their alignment from name_leads and must pad alike.
void append_atom_name(std::string& out, std::string_view name, std::string_view element) {
    const bool leading = name_leads(name, element);
    if (!leading && name.size() < 4) out.push_back(' ');
    append_left(out, name, leading ? 4 : 3);
}

std::string atom_name_field(std::string_view name, std::string_view element) {
    std::string out;
    append_atom_name(out, name, element);
    return out;
}

std::optional<std::string> terminus_fields(const core::StructureData& data, core::ResidueIndex residue,
                                           std::string_view chain_id, const PdbOptions& options) {
    const auto atoms = data.topology.residues.atoms(residue);
    if (!atoms || atoms->empty()) return std::nullopt;
    // Components can differ between atoms of one residue, so the first atom decides which name the
    // terminus shows.
    const core::AtomRef first(data, core::AtomIndex(atoms->first));
    const auto component = component_name(first, residue, options);
    if (!component) return std::nullopt;
    const auto number = residue_number(data, residue, options.id_namespace);
    if (!number) return std::nullopt;

    // Six blanks bring the residue name to column 18, which means the caller has already written
    // the first 11 columns. For ALA, chain A, residue 12 without insertion code the text is "
    // ALA A  12 ", and the trim below drops the final blank.
    std::string out(6, ' ');
    append_residue_name(out, *component);
    append_right(out, chain_id, 1);
    out += residue_field(*number, options);
    out += insertion_code(data, residue);
    // Trailing white space (any Unicode white space) goes.
    out.resize(core::trim_end_unicode_whitespace(out).size());
    return out;
}

// ---- text and numbers -------------------------------------------------------

void append_right(std::string& out, std::string_view text, std::size_t width) {
    // The comparison also protects the unsigned subtraction, which would wrap to a huge count for
    // a text longer than the width. Width is counted in bytes.
    if (text.size() < width) out.append(width - text.size(), ' ');
    out += text;
}

void append_residue_name(std::string& out, std::string_view name) {
    // "DA" becomes " DA ", "ALA" becomes "ALA ", and "TIP3" takes all four columns with no blank
    // after it.
    append_right(out, name, 3);
    if (name.size() < 4) out.push_back(' ');
}

void append_left(std::string& out, std::string_view text, std::size_t width) {
    out += text;
    if (text.size() < width) out.append(width - text.size(), ' ');
}

void append_fixed(std::string& out, double value, int width, int decimals) {
    char buffer[64];
    if (const auto text = fixed_chars(buffer, value, decimals)) {
        append_right(out, *text, static_cast<std::size_t>(width));
        return;
    }
    // Values the capacity checks refuse; written in the system's float text.
    std::string text = core::format_float(value);
    append_right(out, text, static_cast<std::size_t>(width));
}

std::optional<std::string_view> fixed_digits(char (&buffer)[64], double value, int decimals) noexcept {
    return fixed_chars(buffer, value, decimals);
}

// Must give the same bytes as append_fixed. The fast path below formats the magnitude and the sign
// separately; values it cannot handle go through the text buffer further down.
char* put_fixed(char* at, double value, int width, int decimals) {
    if (std::isfinite(value)) {
        if (const auto digits = core::fixed_point_digits(std::fabs(value), decimals)) {
            // Written in place, right-aligned.
            const bool negative = std::signbit(value);
            const std::size_t length = core::fixed_point_length(*digits, decimals, negative);
            // The digits are written backwards from this end. For -1.5 in width 8 with 3 decimals,
            // "-1.500" has length 6, so it ends at offset 8, starts at offset 2 and two blanks go
            // before it. Taking the larger of length and width lets a long text grow to the right
            // instead of starting before `at`.
            char* const end = at + std::max(length, static_cast<std::size_t>(width));
            char* const start = core::fixed_point_backwards(end, *digits, decimals, negative);
            if (start > at) std::memset(at, ' ', static_cast<std::size_t>(start - at));
            return end;
        }
    }
    char buffer[64];
    std::optional<std::string_view> text = fixed_chars(buffer, value, decimals);
    // Declared outside the branch because `text` may view it until the final copy.
    std::string general;
    if (!text) {
        // Values the capacity checks refuse; written in the system's float text.
        general = core::format_float(value);
        text = general;
    }
    if (text->size() < static_cast<std::size_t>(width)) {
        const std::size_t pad = static_cast<std::size_t>(width) - text->size();
        std::memset(at, ' ', pad);
        at += pad;
    }
    std::memcpy(at, text->data(), text->size());
    return at + text->size();
}

std::string fixed_text(double value, int width, int decimals) {
    std::string out;
    append_fixed(out, value, width, decimals);
    return out;
}

bool fixed_fits(double value, int width, int decimals) noexcept {
    char buffer[64];
    const auto text = fixed_chars(buffer, value, decimals);
    return text && text->size() <= static_cast<std::size_t>(width);
}

bool signed_fixed_fits(double value, int width, int decimals) noexcept {
    char buffer[64];
    const auto text = fixed_chars(buffer, value, decimals);
    if (!text) return false;
    // A positive value needs one more column for its plus. In width 6 with 3 decimals, 9.999 fits
    // as "+9.999" and 10 does not, since "+10.000" has seven characters.
    const std::size_t sign = (*text)[0] == '-' ? 0 : 1;
    return text->size() + sign <= static_cast<std::size_t>(width);
}

void append_signed_fixed(std::string& out, double value, int width, int decimals) {
    char buffer[64];
    const auto text = fixed_chars(buffer, value, decimals);
    if (!text) {
        // This path adds no plus sign; signed_fixed_fits is false for each value that gets here.
        append_right(out, core::format_float(value), static_cast<std::size_t>(width));
        return;
    }
    if ((*text)[0] == '-') {
        append_right(out, *text, static_cast<std::size_t>(width));
        return;
    }
    // The extra 1 reserves the column of the plus sign, so the blanks come before the sign and
    // never between it and the digits.
    if (text->size() + 1 < static_cast<std::size_t>(width)) out.append(width - text->size() - 1, ' ');
    out.push_back('+');
    out += *text;
}

// In 8.3 columns "-999.999" and "9999.999" each take exactly eight characters; the minus sign
// costs a digit, which is why the range is lopsided.
bool coordinate_fits(double value) noexcept { return std::isfinite(value) && value >= -999.9995 && value < 9999.9995; }

std::int64_t anisou_integer(float u) noexcept {
    // Widening before multiplying keeps the product exact, because a float's 24 significant bits
    // times 10000 fit in a double. Halves are therefore seen as true halves below.
    const double scaled = static_cast<double>(u) * 10000.0;
    // Eight digits, one more than the column holds, so anisou_fits refuses a finite value that
    // ends up here.
    constexpr std::int64_t kOverflow = 99999999;
    // 2^63 is the first double past the signed 64-bit range.
    if (std::isnan(scaled)) return std::signbit(scaled) ? -kOverflow : kOverflow;
    // Halves away from zero, as std::round, by truncation where the value and
    // its whole part are exact doubles (no call where the processor has no
    // rounding instruction of its own).
    if (std::fabs(scaled) < 4503599627370496.0) {  // 2^52
        // The cast drops the fraction toward zero, and the remainder keeps the sign of the value.
        // A U of 0.03125 scales to 312.5 and gives 313; -0.03125 gives -313.
        auto whole = static_cast<std::int64_t>(scaled);
        const double fraction = scaled - static_cast<double>(whole);
        if (fraction >= 0.5) ++whole;
        else if (fraction <= -0.5) --whole;
        return whole;
    }
    const double rounded = std::round(scaled);
    // Converting a double outside the 64-bit range is undefined, so this test must come before the
    // cast. Infinities also end here, while -2^63 itself is representable and passes.
    if (rounded >= 9223372036854775808.0 || rounded < -9223372036854775808.0)
        return rounded < 0 ? -kOverflow : kOverflow;
    return static_cast<std::int64_t>(rounded);
}

bool anisou_fits(float u) noexcept {
    if (!std::isfinite(u)) return false;
    const std::int64_t value = anisou_integer(u);
    // Seven columns hold seven digits, or a minus sign and six.
    return value >= -999999 && value <= 9999999;
}

}  // namespace korvalin::pdb::writer
