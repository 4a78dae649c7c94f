/*
 * Turns the bond table into LINK, SSBOND and CONECT text. For the first two, for_each_link filters
 * bonds through classify, builds both ends with endpoint and hands them to a callback; the
 * precheck and the writer share that walk, so with equal arguments they cover the same bonds. The
 * writer tests no widths itself, so connection_precheck has to run before it. CONECT takes another
 * path: untyped bonds declared by the file are looked up in a SerialMap, which must already hold
 * the serials of the written atoms.
 */
#include "pdb/writer/connections.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/io/text_output.hpp"
#include "core/structure/handles.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"
#include "core/util/float_format.hpp"
#include "pdb/writer/capacity.hpp"
#include "pdb/writer/columns.hpp"

namespace korvalin::pdb::writer {
namespace {

// Distance columns: LINK 74-78, SSBOND 73-78, both with two decimals.
constexpr int kLinkDistanceWidth = 5;
constexpr int kSsbondDistanceWidth = 6;

// Calls visit(bond row, kind, endpoint a, endpoint b) for every bond that
// becomes a written LINK or SSBOND record.
template <typename Visit>
void for_each_link(const core::StructureData& data, const PdbOptions& options, LinkKinds kinds, Visit&& visit) {
    const core::BondTable& bonds = data.bonds;
    const std::uint32_t atoms = data.atom_count();
    for (std::size_t i = 0; i < bonds.size(); ++i) {
        const core::BondRecord bond = bonds.row(i);
        const ConnectionRecord kind = classify(data, bond);
        if (kind == ConnectionRecord::None) continue;
        if ((kind == ConnectionRecord::Ssbond && !kinds.ssbond) || (kind == ConnectionRecord::Link && !kinds.link))
            continue;
        // Both indexes are tested before endpoint builds an atom reference from them: with 10
        // atoms, a bond naming atom 10 is passed over.
        if (bond.atom_a.value() >= atoms || bond.atom_b.value() >= atoms) continue;
        auto a = endpoint(data, bond.atom_a, options);
        if (!a) continue;
        auto b = endpoint(data, bond.atom_b, options);
        if (!b) continue;
        // The row number counts skipped bonds too, so a finding names the bond's real place in the
        // table.
        visit(i, kind, *a, *b);
    }
}

// Nothing separates the pieces, so each must fill its width. In a LINK line the first end covers
// columns 13-27 and the second, after 15 blanks, columns 43-57.
void append_endpoint(std::string& line, const Endpoint& e) {
    line += atom_name_field(e.atom_name, e.element);
    append_left(line, e.alt_loc, 1);
    append_residue_name(line, e.residue_name);
    append_left(line, e.chain, 1);
    line += e.residue_number;
    append_left(line, e.insertion_code, 1);
}

// Unlike the LINK form, this has no atom name or alternate location and puts a blank between chain
// and number. The two sides cover columns 12-22 and 26-36.
void append_ssbond_side(std::string& line, const Endpoint& e) {
    append_residue_name(line, e.residue_name);
    append_left(line, e.chain, 1);
    line.push_back(' ');
    line += e.residue_number;
    append_left(line, e.insertion_code, 1);
}

}  // namespace

ConnectionRecord classify(const core::StructureData& data, const core::BondRecord& bond) noexcept {
    // Tested before the type is read, so even an inferred bond typed "disulf" gives no record.
    if (bond.provenance == core::BondProvenance::InferredDistance) return ConnectionRecord::None;
    const auto id = bond.kind.get();
    if (!id) return ConnectionRecord::None;
    const auto text = data.symbols.resolve(*id);
    if (!text) return ConnectionRecord::None;
    // The match is exact and case-sensitive: "DISULF" falls through to None.
    if (*text == "disulf") return ConnectionRecord::Ssbond;
    if (*text == "metalc" || *text == "modres" || text->starts_with("covale")) return ConnectionRecord::Link;
    return ConnectionRecord::None;
}

// Any failed lookup gives up at once, and for_each_link then drops the whole bond instead of
// printing a half-filled record. A missing position is no failure: it stays empty and
// endpoint_distance shows 0.
std::optional<Endpoint> endpoint(const core::StructureData& data, core::AtomIndex atom, const PdbOptions& options) {
    const core::AtomRef ref(data, atom);
    const auto residue = ref.residue();
    if (!residue) return std::nullopt;
    const auto chain = data.topology.chains.containing(residue->index());
    if (!chain) return std::nullopt;
    const IdNamespace ns = options.id_namespace;
    const auto number = residue_number(data, residue->index(), ns);
    if (!number) return std::nullopt;
    const auto name = atom_name(ref, options);
    if (!name) return std::nullopt;
    const auto component = component_name(ref, residue->index(), options);
    if (!component) return std::nullopt;
    Endpoint e;
    e.element = element_column(ref.element());
    e.chain = chain_label(data, *chain, options);
    e.atom_name = *name;
    e.alt_loc = alt_field(ref);
    e.residue_name = *component;
    e.residue_number = residue_field(*number, options);
    e.insertion_code = insertion_code(data, residue->index());
    e.position = ref.position();
    return e;
}

double endpoint_distance(const Endpoint& a, const Endpoint& b) noexcept {
    if (!a.position || !b.position) return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < 3; ++i) {
        const float d = (*a.position)[i] - (*b.position)[i];
        // Widening before the multiplication keeps each square exact. Ends at (0, 0, 0) and (1, 2,
        // 2) sum to 1 + 4 + 4 = 9, which prints as 3.00.
        sum += static_cast<double>(d) * static_cast<double>(d);
    }
    return std::sqrt(sum);
}

std::vector<core::Diagnostic> connection_precheck(const core::Structure& structure, const PdbOptions& options,
                                                  LinkKinds kinds) {
    std::vector<core::Diagnostic> findings;
    for_each_link(structure.data(), options, kinds,
                  [&](std::size_t row, ConnectionRecord kind, const Endpoint& a, const Endpoint& b) {
                      const double distance = endpoint_distance(a, b);
                      const bool link = kind == ConnectionRecord::Link;
                      // With two decimals, five columns hold at most 99.99 and six hold 999.99, so
                      // a distance of 100.00 is reported for a LINK but fits an SSBOND.
                      if (fixed_fits(distance, link ? kLinkDistanceWidth : kSsbondDistanceWidth, 2)) return;
                      findings.push_back(too_wide("bond", row, link ? "LINK distance" : "SSBOND distance",
                                                  core::format_float(distance)));
                  });
    return findings;
}

void write_link_records(core::TextOutput& out, const core::Structure& structure, const PdbOptions& options,
                        LinkKinds kinds) {
    // Counts written disulfides only, so bonds that are skipped leave no gaps in the numbering.
    std::uint32_t ssbond_serial = 0;
    std::string line;
    for_each_link(structure.data(), options, kinds,
                  [&](std::size_t, ConnectionRecord kind, const Endpoint& a, const Endpoint& b) {
                      const double distance = endpoint_distance(a, b);
                      line.clear();
                      if (kind == ConnectionRecord::Link) {
                          line += "LINK        ";
                          append_endpoint(line, a);
                          line.append(15, ' ');
                          append_endpoint(line, b);
                          // These 16 characters carry the line from column 57 to 73, so the
                          // distance starts at column 74.
                          line += "    1555   1555 ";
                          append_fixed(line, distance, kLinkDistanceWidth, 2);
                      } else {
                          line += "SSBOND ";
                          append_right(line, std::to_string(++ssbond_serial), 3);
                          line.push_back(' ');
                          append_ssbond_side(line, a);
                          line.append(3, ' ');
                          append_ssbond_side(line, b);
                          line.append(25, ' ');
                          line += "1555   1555";
                          append_fixed(line, distance, kSsbondDistanceWidth, 2);
                      }
                      line.push_back('\n');
                      out.write_str(line);
                  });
}

// classify needs a type and this needs its absence, so a bond never gets both a CONECT record and
// a LINK or SSBOND one.
bool is_conect_bond(const core::BondRecord& bond) noexcept {
    return bond.provenance == core::BondProvenance::File && !bond.kind.has_value();
}

// Looks at the bonds alone, not at serials: a true answer does not promise a line, since
// write_conect_records skips bonds with an unmapped atom.
bool wants_conect(const core::StructureData& data) noexcept {
    const core::BondTable& bonds = data.bonds;
    for (std::size_t i = 0; i < bonds.size(); ++i) {
        if (is_conect_bond(bonds.row(i))) return true;
    }
    return false;
}

void SerialMap::set(core::AtomIndex atom, std::uint32_t serial) {
    // The index is widened before adding 1 so the largest one cannot wrap to 0. Setting atom 4 in
    // an empty map makes five entries, the first four 0 and so still unmapped.
    if (atom.value() >= serials.size()) serials.resize(std::size_t{atom.value()} + 1, 0);
    serials[atom.value()] = serial;
}

std::optional<std::uint32_t> SerialMap::get(core::AtomIndex atom) const noexcept {
    if (atom.value() >= serials.size() || serials[atom.value()] == 0) return std::nullopt;
    return serials[atom.value()];
}

void write_conect_records(core::TextOutput& out, const core::StructureData& data, const SerialMap& serials,
                          const PdbOptions& options) {
    std::map<std::uint32_t, std::vector<std::uint32_t>> partners;
    const core::BondTable& bonds = data.bonds;
    for (std::size_t i = 0; i < bonds.size(); ++i) {
        const core::BondRecord bond = bonds.row(i);
        if (!is_conect_bond(bond)) continue;
        const auto a = serials.get(bond.atom_a);
        const auto b = serials.get(bond.atom_b);
        if (!a || !b) continue;
        // Each bond is entered from both ends, so both atoms list it. The ordered map gives the
        // ascending serials.
        partners[*a].push_back(*b);
        partners[*b].push_back(*a);
    }
    std::string line;
    for (auto& [serial, list] : partners) {
        std::ranges::sort(list);
        // Unique removes only neighbouring repeats, so the sort has to come first. A bond given
        // twice then prints one partner.
        list.erase(std::unique(list.begin(), list.end()), list.end());
        const std::string own = serial_field(serial, options);
        // Five partners give two lines, one with four and one with the last, both opening with the
        // atom's own serial.
        for (std::size_t start = 0; start < list.size(); start += 4) {
            line = "CONECT";
            line += own;
            for (std::size_t k = start; k < std::min(list.size(), start + 4); ++k)
                line += serial_field(list[k], options);
            line.push_back('\n');
            out.write_str(line);
        }
    }
}

}  // namespace korvalin::pdb::writer
