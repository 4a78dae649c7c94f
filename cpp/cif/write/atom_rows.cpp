#include "cif/write/atom_rows.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "cif/write/canonical.hpp"
#include "cif/write/cells.hpp"
#include "cif/write/quoting.hpp"
#include "core/structure/handles.hpp"

namespace korvalin::cif::write {
namespace {

constexpr double kPowersOfTen[] = {1.0, 10.0, 100.0, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
// Integers below 2^53 are exact doubles.
constexpr double kExactIntegers = 9007199254740992.0;
// Bytes a trial rendering of the general rule may take.
constexpr std::size_t kProbeBytes = 48;

char* put(char* out, std::string_view text) noexcept {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

char* put_int(char* out, std::int64_t value) noexcept { return std::to_chars(out, out + 24, value).ptr; }

constexpr std::uint64_t kIntegerPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// `magnitude` (an integer below 2^53) scaled down by 10^decimals (at most 8),
// in fixed notation, with a minus sign when `negative`; written from the
// right once its length is known.
char* put_scaled(char* out, std::uint64_t magnitude, int decimals, bool negative) noexcept {
    std::uint64_t whole = magnitude / kIntegerPowersOfTen[decimals];
    std::uint64_t fraction = magnitude % kIntegerPowersOfTen[decimals];
    std::size_t whole_digits = 1;
    for (std::uint64_t rest = whole / 10; rest != 0; rest /= 10) ++whole_digits;
    const std::size_t size = (negative ? 1 : 0) + whole_digits + (decimals > 0 ? 1 + decimals : 0);
    char* p = out + size;
    for (int i = 0; i < decimals; ++i, fraction /= 10) *--p = static_cast<char>('0' + fraction % 10);
    if (decimals > 0) *--p = '.';
    do {
        *--p = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    if (negative) *--p = '-';
    return out + size;
}

// The next float above (`up`) or below a finite value; infinity past the
// largest one.
float neighbour(float value, bool up) noexcept {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    if ((bits & 0x7FFF'FFFFu) == 0) {
        // Either zero: the smallest subnormal of the direction's sign.
        return std::bit_cast<float>(up ? 0x0000'0001u : 0x8000'0001u);
    }
    const bool negative = (bits & 0x8000'0000u) != 0;
    return std::bit_cast<float>(up != negative ? bits + 1 : bits - 1);
}

// The general rule for `min_decimals` up to 8: trial renderings read back
// with the float parser; at most 50 bytes.
char* general_float(char* out, float value, int min_decimals) {
    char probe[kProbeBytes];
    for (int d = min_decimals; d <= 8; ++d) {
        const auto r =
            std::to_chars(probe, probe + kProbeBytes, static_cast<double>(value), std::chars_format::fixed, d);
        if (r.ec != std::errc{}) continue;
        float back = 0.0f;
        const auto parsed = std::from_chars(probe, r.ptr, back);
        if (parsed.ec == std::errc{} && parsed.ptr == r.ptr &&
            std::bit_cast<std::uint32_t>(back) == std::bit_cast<std::uint32_t>(value)) {
            return put(out, std::string_view(probe, static_cast<std::size_t>(r.ptr - probe)));
        }
    }
    return std::to_chars(out, out + 64, static_cast<double>(value), std::chars_format::fixed, 9).ptr;
}

// The written form of a text (quoted as the CIF rule asks), or `missing`.
void append_form_or(std::string& out, std::string_view form, char missing) {
    if (form.empty()) out += missing;
    else out += form;
}

template <typename T>
std::optional<T> cell(const core::SharedVec<T>& column, std::uint32_t row) noexcept {
    if (row >= column.size()) return std::nullopt;
    return column[row];
}

std::optional<std::int32_t> number_at(const core::SharedVec<std::int32_t>& column, std::uint32_t row) noexcept {
    const auto v = cell(column, row);
    if (!v || *v == core::NO_SEQUENCE_NUMBER) return std::nullopt;
    return v;
}

// The upper-case element symbols by atomic number; "?" for the unknown one.
const std::array<std::string, 256>& element_texts() {
    static const std::array<std::string, 256> texts = [] {
        std::array<std::string, 256> out;
        out.fill("?");
        for (unsigned n = 1; n <= core::Element::MAX_ATOMIC_NUMBER; ++n) {
            std::string symbol(core::Element(static_cast<std::uint8_t>(n)).symbol());
            for (char& c : symbol) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
            out[n] = symbol;
        }
        return out;
    }();
    return texts;
}

// The pieces of a row that every atom of a residue shares.
struct ResidueCells {
    std::string_view group;
    std::string middle;     // " label_asym_id label_entity_id label_seq_id pdbx_PDB_ins_code"
    std::string auth_seq;   // " auth_seq_id"
    std::string auth_comp;  // " auth_comp_id"
    std::string auth_asym;  // " auth_asym_id"
    core::SymbolId name = core::NO_SYMBOL;
};

// Calls visit(model, chain, label, residue, atom, row) for every atom of
// every model in canonical row order, with `columns` viewing the atom's chunk
// (`row` is the atom's row in it); stops at the first failure of a model or a
// chain, of an atom whose row cannot be read (the error `atom_row` gives for
// it), or of `visit`.
template <typename Visit>
std::expected<void, CifWriteError> walk_rows(const core::Structure& structure, core::DecodedColumns& columns,
                                             Visit&& visit) {
    return for_each_canonical_atom(
        structure,
        [&](const CanonicalModel& model, core::ChainRef chain, std::string_view label, core::ResidueRef residue,
            std::uint32_t atom, const core::AtomChunk* chunk) -> std::expected<void, CifWriteError> {
            if (chunk != nullptr) columns.view(*chunk);
            if (chunk == nullptr || !columns.row_readable(atom - chunk->first_atom())) {
                auto row = atom_row(model, atom, residue, chain, label, chunk);
                if (!row) return std::unexpected(std::move(row).error());
                return std::unexpected(CifWriteError::missing_source_id(atom));
            }
            return visit(model, chain, label, residue, atom, atom - chunk->first_atom());
        });
}

}  // namespace

// ---- SymbolForms --------------------------------------------------------------

void SymbolForms::use(const core::StructureData& data) {
    if (symbols_ == &data.symbols) return;
    symbols_ = &data.symbols;
    slots_.assign(std::size_t{core::FIRST_LOCAL_SYMBOL} + data.symbols.local_count(), 0);
    forms_.clear();
}

std::string_view SymbolForms::quoted(core::SymbolId id) {
    if (id >= slots_.size()) return {};
    std::uint32_t& slot = slots_[id];
    if (slot == 0) {
        const auto text = symbols_->resolve(id);
        if (!text) {
            slot = 1;
        } else {
            std::string form;
            append_quoted(form, *text);
            forms_.push_back(std::move(form));
            slot = static_cast<std::uint32_t>(forms_.size() + 1);
        }
    }
    if (slot == 1) return {};
    return forms_[slot - 2];
}

// ---- the projection's row check -------------------------------------------------

std::expected<void, CifWriteError> check_atom_rows(const core::Structure& structure) {
    core::DecodedColumns columns;
    SymbolForms forms;
    return walk_rows(
        structure, columns,
        [&](const CanonicalModel& model, core::ChainRef chain, std::string_view label, core::ResidueRef residue,
            std::uint32_t atom, std::uint32_t row) -> std::expected<void, CifWriteError> {
            const core::StructureData& data = model.structure.data();
            forms.use(data);
            core::SymbolId component = columns.component_id(row);
            if (component == core::NO_SYMBOL) {
                component = cell(data.topology.residues.name, residue.index().value()).value_or(core::NO_SYMBOL);
            }
            const bool numbered = model.numbered_by_row ? atom != std::numeric_limits<std::uint32_t>::max()
                                                        : columns.atom_site_id(row) != 0;
            if (numbered && forms.present(columns.atom_name(row)) && forms.present(component)) return {};
            // The exact failure, as the row's own checks report it.
            auto checked = atom_row(model, atom, residue, chain, label, columns.chunk());
            if (!checked) return std::unexpected(std::move(checked).error());
            return {};
        });
}

// ---- the atom_site rows ---------------------------------------------------------

std::expected<void, CifWriteError> append_atom_site_rows(std::string& buffer, std::size_t flush_bytes,
                                                         const std::function<void()>& flush,
                                                         const core::Structure& structure, bool charges,
                                                         const RepeatedNameLabels& labels) {
    core::DecodedColumns columns;
    SymbolForms forms;
    const auto& elements = element_texts();
    const core::StructureData* cells_of = nullptr;
    std::uint32_t cells_residue = 0;
    std::uint32_t cells_chain = 0;
    ResidueCells cells;
    std::string model_text;
    std::string relabelled;
    std::int32_t model_number = 0;
    bool have_model = false;

    auto residue_cells = [&](const core::StructureData& data, core::ChainRef chain, std::string_view label,
                             core::ResidueRef residue) {
        const core::Topology& t = data.topology;
        const std::uint32_t r = residue.index().value();
        const std::uint32_t c = chain.index().value();
        cells.group = t.residues.is_hetero(residue.index()) ? "HETATM" : "ATOM";
        cells.name = cell(t.residues.name, r).value_or(core::NO_SYMBOL);
        cells.middle.clear();
        cells.middle += ' ';
        append_quoted(cells.middle, label);
        cells.middle += ' ';
        const auto entity = cell(t.chains.entity, c);
        const auto entity_id = entity ? cell(t.entities.id, *entity) : std::nullopt;
        append_form_or(cells.middle, entity_id ? forms.quoted(*entity_id) : std::string_view{}, '.');
        cells.middle += ' ';
        if (const auto n = number_at(t.residues.number, r)) append_int(cells.middle, *n);
        else cells.middle += '.';
        cells.middle += ' ';
        const auto ins = cell(t.residues.insertion_code, r);
        append_form_or(cells.middle, ins ? forms.quoted(*ins) : std::string_view{}, '?');
        // An author item the structure lacks takes its label form, as the
        // label and author identifiers of an entry without author items are
        // the same: never "?" for a name or number the structure has.
        cells.auth_seq.assign(1, ' ');
        if (const auto n = number_at(t.residues.auth_number, r)) append_int(cells.auth_seq, *n);
        else if (const auto label_number = number_at(t.residues.number, r)) append_int(cells.auth_seq, *label_number);
        else cells.auth_seq += '.';
        cells.auth_comp.assign(1, ' ');
        const auto auth_name = cell(t.residues.auth_name, r);
        std::string_view auth_form = auth_name ? forms.quoted(*auth_name) : std::string_view{};
        if (auth_form.empty()) auth_form = forms.quoted(cells.name);
        append_form_or(cells.auth_comp, auth_form, '?');
        // An empty author label is written as the quoted empty text.
        cells.auth_asym.assign(1, ' ');
        const auto auth_label = cell(t.chains.auth_label, c);
        const auto auth_text = auth_label ? data.symbols.resolve(*auth_label) : std::nullopt;
        append_quoted(cells.auth_asym, auth_text ? *auth_text : label);
    };

    return walk_rows(
        structure, columns,
        [&](const CanonicalModel& model, core::ChainRef chain, std::string_view label, core::ResidueRef residue,
            std::uint32_t atom, std::uint32_t row) -> std::expected<void, CifWriteError> {
            const core::StructureData& data = model.structure.data();
            forms.use(data);
            if (cells_of != &data || cells_residue != residue.index().value() || cells_chain != chain.index().value()) {
                residue_cells(data, chain, label, residue);
                cells_of = &data;
                cells_residue = residue.index().value();
                cells_chain = chain.index().value();
            }
            if (!have_model || model_number != model.number) {
                model_text.assign(1, ' ');
                append_int(model_text, model.number);
                model_number = model.number;
                have_model = true;
            }
            // 0 is no id: a source id is never 0, nor is a row number.
            const std::uint32_t written_id = model.numbered_by_row
                                                 ? written_source_id(*columns.chunk(), atom, true).value_or(0)
                                                 : columns.atom_site_id(row);
            const std::string_view own_name = forms.quoted(columns.atom_name(row));
            std::string_view name = own_name;
            if (const auto label = labels.label(data, atom)) {
                relabelled.clear();
                append_quoted(relabelled, *label);
                name = relabelled;
            }
            const core::SymbolId own = columns.component_id(row);
            const std::string_view component = forms.quoted(own != core::NO_SYMBOL ? own : cells.name);
            if (written_id == 0 || name.empty() || component.empty()) {
                auto checked = atom_row(model, atom, residue, chain, label, columns.chunk());
                if (!checked) return std::unexpected(std::move(checked).error());
                return std::unexpected(CifWriteError::missing_source_id(atom));
            }
            const core::AltId alt = columns.alt_id(row);
            const std::string_view alt_form = alt.label() ? forms.quoted(*alt.label()) : std::string_view{};
            std::string_view auth_atom = forms.quoted(columns.auth_name(row));
            if (auth_atom.empty()) auth_atom = own_name;
            // A conformer whose own component differs from its residue's is
            // its own author component too.
            const bool own_component = own != core::NO_SYMBOL && own != cells.name;
            const std::string_view element = elements[columns.element_number(row)];
            // The atom's own record, where it differs from its residue's.
            const std::string_view group = !model.hetero.any() ? cells.group
                                           : model.hetero.of(core::AtomIndex(atom), cells.group == "HETATM") ? "HETATM"
                                                                                                             : "ATOM";

            std::optional<core::Vec3f> position;
            if (atom < model.positions.size() && columns.chunk()->position_presence(row) == core::Presence::Present) {
                position = model.positions[atom];
            }
            // A model's own values, where it keeps them, else the row's.
            const auto own_value = [atom](std::span<const float> values) -> std::optional<float> {
                if (atom >= values.size() || std::isnan(values[atom])) return std::nullopt;
                return values[atom];
            };
            const auto occupancy =
                model.occupancies.empty() ? columns.present_occupancy(row) : own_value(model.occupancies);
            const auto b_factor = model.b_factors.empty() ? columns.present_b_factor(row) : own_value(model.b_factors);
            const std::pair<std::int8_t, core::Presence> charge =
                charges ? columns.formal_charge(row) : std::pair{std::int8_t{0}, core::Presence::Absent};

            // Every cell is bounded: texts by their sizes, numbers by 64 bytes.
            const std::size_t bound = group.size() + element.size() + name.size() + alt_form.size() + component.size() +
                                      cells.middle.size() + cells.auth_seq.size() +
                                      (own_component ? component.size() + 1 : cells.auth_comp.size()) +
                                      cells.auth_asym.size() + auth_atom.size() + model_text.size() + 6 * 64 + 32;
            const std::size_t at = buffer.size();
            buffer.resize_and_overwrite(at + bound, [&](char* data_out, std::size_t) {
                char* p = data_out + at;
                p = put(p, group);
                *p++ = ' ';
                p = put_int(p, written_id);
                *p++ = ' ';
                p = put(p, element);
                *p++ = ' ';
                p = put(p, name);
                *p++ = ' ';
                if (alt_form.empty()) *p++ = '.';
                else p = put(p, alt_form);
                *p++ = ' ';
                p = put(p, component);
                p = put(p, cells.middle);
                for (int axis = 0; axis < 3; ++axis) {
                    *p++ = ' ';
                    if (position) p = write_canonical_float(p, (*position)[axis], 3);
                    else *p++ = '?';
                }
                *p++ = ' ';
                if (occupancy) p = write_canonical_float(p, *occupancy, 2);
                else *p++ = '?';
                *p++ = ' ';
                if (b_factor) p = write_canonical_float(p, *b_factor, 2);
                else *p++ = '?';
                p = put(p, cells.auth_seq);
                if (own_component) {
                    *p++ = ' ';
                    p = put(p, component);
                } else {
                    p = put(p, cells.auth_comp);
                }
                p = put(p, cells.auth_asym);
                *p++ = ' ';
                if (auth_atom.empty()) *p++ = '?';
                else p = put(p, auth_atom);
                if (charges) {
                    *p++ = ' ';
                    if (charge.second == core::Presence::Present) p = put_int(p, charge.first);
                    else *p++ = '?';
                }
                p = put(p, model_text);
                *p++ = '\n';
                return static_cast<std::size_t>(p - data_out);
            });
            if (buffer.size() >= flush_bytes) flush();
            return {};
        });
}

// ---- floats -------------------------------------------------------------------

char* write_canonical_float(char* out, float value, int min_decimals) {
    if (std::isnan(value)) return put(out, "NaN");
    if (std::isinf(value)) return put(out, value < 0 ? "-inf" : "inf");
    {
        // Scaled by 10^d the value, and the midpoints to its neighbouring
        // floats, are exact doubles (24 + 19 bits, 25 + 19 bits), so the
        // rounded text and whether it reads back are decided exactly: the
        // text reads back as this float when it lies strictly between the
        // midpoints, or on one of them and this float's last bit is even.
        const double v = value;
        const double below = (v + static_cast<double>(neighbour(value, false))) * 0.5;
        const double above = (v + static_cast<double>(neighbour(value, true))) * 0.5;
        const bool even = (std::bit_cast<std::uint32_t>(value) & 1u) == 0;
        for (int d = min_decimals; d <= 8; ++d) {
            const double scale = kPowersOfTen[d];
            const double scaled = v * scale;
            if (!(std::fabs(scaled) < kExactIntegers)) break;
            const double rounded = std::nearbyint(scaled);
            const double low = below * scale;
            const double high = above * scale;
            if ((rounded > low && rounded < high) || (even && (rounded == low || rounded == high))) {
                return put_scaled(out, static_cast<std::uint64_t>(std::fabs(rounded)), d, std::signbit(value));
            }
        }
    }
    return general_float(out, value, min_decimals);
}

void append_canonical_float(std::string& out, float value, int min_decimals) {
    if (min_decimals < 0 || min_decimals > 8) {
        // Past 8 decimals the rule writes exactly the decimals asked for.
        append_fixed(out, static_cast<double>(value), std::max(min_decimals, 0));
        return;
    }
    char text[64];
    out.append(text, write_canonical_float(text, value, min_decimals));
}

}  // namespace korvalin::cif::write
