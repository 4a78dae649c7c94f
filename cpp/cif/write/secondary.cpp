/*
 * Turns the per-residue class column into ranges and writes them as CIF rows. for_each_run splits
 * each chain into runs of one class and passes on those whose two end residues can be identified;
 * write_passes formats them in a helix and turn pass, then a strand pass, and hands the text to an
 * emit callback. Both write overloads differ only in that callback, and unwritten_ranges runs the
 * same splitting with an empty row function, so its count matches what the writers skip.
 */
#include "cif/write/secondary.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "cif/write/cells.hpp"
#include "cif/write/quoting.hpp"
#include "core/structure/ensemble_annotations.hpp"

namespace korvalin::cif::write::secondary {
namespace {

using core::SecondarySource;
using core::SecondaryStructure;

// The first three names belong to struct_conf alone; the rest, from index 3, serve both loops.
// Their order is the order in which append_ends writes its cells.
constexpr std::array<std::string_view, 15> kConfItems = {"conf_type_id",         "id",
                                                         "pdbx_PDB_helix_class", "beg_label_comp_id",
                                                         "beg_label_asym_id",    "beg_label_seq_id",
                                                         "end_label_comp_id",    "end_label_asym_id",
                                                         "end_label_seq_id",     "beg_auth_comp_id",
                                                         "beg_auth_asym_id",     "beg_auth_seq_id",
                                                         "end_auth_comp_id",     "end_auth_asym_id",
                                                         "end_auth_seq_id"};

// The class a residue is written with: 0 for sources other than a file or
// none, and past the end of the class column.
std::uint8_t written_class(const core::StructureData& data, std::uint32_t r) noexcept {
    if (r >= data.secondary.structure().size()) return 0;
    // The source column may be shorter than the class column; a residue without a source entry
    // keeps its class.
    if (r < data.secondary.source().size() && static_cast<std::uint8_t>(data.secondary.source()[r]) > 1) return 0;
    return static_cast<std::uint8_t>(data.secondary.structure()[r]);
}

struct ConfType {
    std::string_view type;
    std::string_view helix_class;
};

// Strand and every class not listed give none, so this also serves as the filter for the first
// pass. Turns have no helix class and carry "." in that cell.
std::optional<ConfType> conf_type(std::uint8_t cls) noexcept {
    switch (static_cast<SecondaryStructure>(cls)) {
        case SecondaryStructure::AlphaHelix: return ConfType{"HELX_P", "1"};
        case SecondaryStructure::ThreeTenHelix: return ConfType{"HELX_P", "5"};
        case SecondaryStructure::PiHelix: return ConfType{"HELX_P", "3"};
        case SecondaryStructure::OtherHelix: return ConfType{"HELX_P", "2"};
        case SecondaryStructure::Turn: return ConfType{"TURN_P", "."};
        case SecondaryStructure::PolyProline: return ConfType{"HELX_P", "10"};
        default: return std::nullopt;
    }
}

constexpr std::uint8_t kStrand = static_cast<std::uint8_t>(SecondaryStructure::Strand);

std::optional<std::string_view> text_of(const core::StructureData& data, const core::SharedVec<core::SymbolId>& column,
                                        std::uint32_t row) noexcept {
    // A row past the end counts as absent, so a column that was never filled needs no special
    // case.
    if (row >= column.size()) return std::nullopt;
    return data.symbols.resolve(column[row]);
}

std::optional<std::int32_t> number_of(const core::SharedVec<std::int32_t>& column, std::uint32_t row) noexcept {
    // The sentinel for a missing number becomes nullopt here, so it is never written as if it were
    // a real number.
    if (row >= column.size() || column[row] == core::NO_SEQUENCE_NUMBER) return std::nullopt;
    return column[row];
}

// The residues a range may begin or end at: those with a residue name, a
// chain label and a label sequence number that no other residue of a chain
// of that label shares, which is how a reader finds the range's ends again.
std::vector<bool> identifiable_residues(const core::StructureData& data) {
    const auto& residues = data.topology.residues;
    const core::ChainTable& chains = data.topology.chains;
    struct Key {
        std::string_view label;
        std::int32_t number;
        std::uint32_t residue;
    };
    std::vector<Key> keys;
    keys.reserve(residues.size());
    for (std::uint32_t c = 0; c < chains.size(); ++c) {
        const auto label = text_of(data, chains.label, c);
        const auto range = chains.residues(core::ChainIndex(c));
        // Residues of a chain without a label never enter `keys` and so stay unidentifiable.
        if (!label || label->empty() || !range) continue;
        for (std::uint32_t r = range->first; r < range->end; ++r) {
            const auto name = text_of(data, residues.name, r);
            if (const auto number = number_of(residues.number, r); number && name && !name->empty()) {
                keys.push_back({*label, *number, r});
            }
        }
    }
    // Sorting puts equal (label, number) pairs side by side, so one look at each neighbour finds
    // every duplicate, even across two chains with the same label. If A/5 occurs twice and A/6
    // once, both A/5 residues are ruled out and A/6 stays.
    std::ranges::sort(keys, [](const Key& a, const Key& b) {
        return std::tie(a.label, a.number, a.residue) < std::tie(b.label, b.number, b.residue);
    });
    std::vector<bool> identifiable(residues.size(), false);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const bool same_as_previous =
            i > 0 && keys[i].label == keys[i - 1].label && keys[i].number == keys[i - 1].number;
        const bool same_as_next =
            i + 1 < keys.size() && keys[i].label == keys[i + 1].label && keys[i].number == keys[i + 1].number;
        identifiable[keys[i].residue] = !same_as_previous && !same_as_next;
    }
    return identifiable;
}

// Calls row(chain, begin, end, class) for every run of one pass, in chain
// order, whose ends can be told apart; returns how many runs could not.
// `identifiable` is worked out at the first run and kept for the next pass.
template <typename Row>
std::uint64_t for_each_run(const core::StructureData& data, bool strands,
                           std::optional<std::vector<bool>>& identifiable, Row&& row) {
    const core::ChainTable& chains = data.topology.chains;
    // Chain indices are 32 bits wide; the cap keeps the casts below from wrapping.
    const std::size_t count = std::min<std::size_t>(chains.size(), 0xFFFF'FFFFu);
    std::uint64_t left_out = 0;
    for (std::size_t c = 0; c < count; ++c) {
        const auto range = chains.residues(core::ChainIndex(static_cast<std::uint32_t>(c)));
        // An empty chain must be skipped, since the code below reads its first residue and
        // subtracts one from its end.
        if (!range || range->empty()) continue;
        std::uint32_t begin = range->first;
        std::uint8_t cls = written_class(data, begin);
        // Ends the current run at `end`, which is inclusive. It reads `begin` and `cls` by
        // reference, so it has to be called before they move on to the next run.
        auto close = [&](std::uint32_t end) {
            const bool wanted = strands ? cls == kStrand : (cls != kStrand && conf_type(cls).has_value());
            if (!wanted) return;
            // Worked out only when a wanted run turns up, so a structure without such runs never
            // pays for the sort.
            if (!identifiable) identifiable = identifiable_residues(data);
            if (begin < identifiable->size() && end < identifiable->size() && (*identifiable)[begin] &&
                (*identifiable)[end]) {
                row(static_cast<std::uint32_t>(c), begin, end, cls);
            } else {
                ++left_out;
            }
        };
        // For residues 10 to 14 with classes helix, helix, none, strand, strand, close is called
        // with 11, 12 and 14: the first pass takes 10-11, the strand pass 13-14, and neither takes
        // 12.
        for (std::uint32_t r = range->first + 1; r < range->end; ++r) {
            const std::uint8_t next = written_class(data, r);
            if (next == cls) continue;
            close(r - 1);
            begin = r;
            cls = next;
        }
        // No class change follows the last run, so it is closed here.
        close(range->end - 1);
    }
    return left_out;
}

void append_header(std::string& out, std::string_view category, bool strands) {
    out += "loop_\n";
    if (strands) {
        out += category;
        out += "sheet_id\n";
        out += category;
        out += "id\n";
    }
    for (std::size_t i = strands ? 3 : 0; i < kConfItems.size(); ++i) {
        out += category;
        out += kConfItems[i];
        out += '\n';
    }
}

// Writes the cells in the order of the shared header names: label items of both ends, then author
// items of both ends. The result of Endpoint::append_to is not checked, because for_each_run
// passes on only ends that have a name, a chain label and a number.
void append_ends(std::string& out, const core::StructureData& data, std::uint32_t chain, std::uint32_t begin,
                 std::uint32_t end) {
    Endpoint{&data, chain, begin}.append_to(out);
    out += ' ';
    Endpoint{&data, chain, end}.append_to(out);
    out += ' ';
    AuthEndpoint{&data, chain, begin}.append_to(out);
    out += ' ';
    AuthEndpoint{&data, chain, end}.append_to(out);
    out += '\n';
}

// Both passes; emit(text) receives the header, each row and each closing line.
template <typename Emit>
void write_passes(const core::Structure& structure, Emit&& emit) {
    // unwritten_ranges picks its model by the same call; the two must agree, or the count would
    // describe another model.
    const core::StructureData& data = core::annotation_model(structure).data();
    std::string text;
    std::optional<std::vector<bool>> identifiable;
    for (const bool strands : {false, true}) {
        const std::string_view category = strands ? "_struct_sheet_range." : "_struct_conf.";
        std::uint64_t counter = 0;
        auto row = [&](std::uint32_t chain, std::uint32_t begin, std::uint32_t end, std::uint8_t cls) {
            // One buffer serves all rows, so the text given to emit is valid only during that
            // call.
            text.clear();
            // The header travels with the first row, so a pass without rows emits nothing at all.
            if (counter == 0) append_header(text, category, strands);
            ++counter;
            if (strands) {
                // Each strand run becomes a sheet of its own with the single range 1: the third
                // run starts with "S3 1".
                text += 'S';
                append_int(text, static_cast<std::int64_t>(counter));
                text += " 1 ";
            } else {
                // In this pass for_each_run passes on only classes for which conf_type has a
                // value, so the dereference always finds one.
                const ConfType type = *conf_type(cls);
                text += type.type;
                text += " C";
                append_int(text, static_cast<std::int64_t>(counter));
                text += ' ';
                text += type.helix_class;
                text += ' ';
            }
            append_ends(text, data, chain, begin, end);
            emit(text);
        };
        for_each_run(data, strands, identifiable, row);
        if (counter > 0) emit(std::string_view("#\n"));
    }
}

}  // namespace

bool Endpoint::append_to(std::string& out) const {
    const auto name = text_of(*data, data->topology.residues.name, residue);
    const auto label = text_of(*data, data->topology.chains.label, chain);
    const auto number = number_of(data->topology.residues.number, residue);
    // All three parts are looked up before the first is appended, so a failure leaves the output
    // untouched.
    if (!name || !label || !number) return false;
    append_quoted(out, *name);
    out += ' ';
    append_quoted(out, *label);
    out += ' ';
    append_int(out, *number);
    return true;
}

void AuthEndpoint::append_to(std::string& out) const {
    const core::Topology& t = data->topology;
    // The three items fall back independently: a residue can be written with its author number
    // beside its label name when only the author name is missing.
    auto name = text_of(*data, t.residues.auth_name, residue);
    if (!name) name = text_of(*data, t.residues.name, residue);
    auto label = text_of(*data, t.chains.auth_label, chain);
    if (!label) label = text_of(*data, t.chains.label, chain);
    auto number = number_of(t.residues.auth_number, residue);
    if (!number) number = number_of(t.residues.number, residue);
    if (name) append_quoted(out, *name);
    else out += '?';
    out += ' ';
    if (label) append_quoted(out, *label);
    else out += '?';
    out += ' ';
    if (number) append_int(out, *number);
    else out += '?';
}

void write(std::string& out, const core::Structure& structure) {
    write_passes(structure, [&](std::string_view text) { out += text; });
}

std::uint64_t unwritten_ranges(const core::Structure& structure) {
    const core::StructureData& data = core::annotation_model(structure).data();
    auto none = [](std::uint32_t, std::uint32_t, std::uint32_t, std::uint8_t) {};
    std::optional<std::vector<bool>> identifiable;
    // The two calls may run in either order; whichever first meets a wanted run fills
    // `identifiable`, and the content is the same.
    return for_each_run(data, false, identifiable, none) + for_each_run(data, true, identifiable, none);
}

void write(core::TextOutput& out, const core::Structure& structure) {
    write_passes(structure, [&](std::string_view text) {
        // After an error the remaining rows are still formatted but no longer handed on, so the
        // first error stays the one the output reports.
        if (!out.error()) out.write_str(text);
    });
}

}  // namespace korvalin::cif::write::secondary
