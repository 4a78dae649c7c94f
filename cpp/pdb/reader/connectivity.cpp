// Bonds stated by the file: CONECT by atom serial, LINK and SSBOND by atom
// name, residue and chain; merged into the bond table when the read finishes.

#include <algorithm>
#include <unordered_map>

#include "core/bond/bond_table.hpp"
#include "pdb/fixed/fields.hpp"
#include "pdb/hybrid36/codec.hpp"
#include "pdb/reader/state.hpp"

namespace korvalin::pdb::reader {
namespace {

bool is_identity_operator(std::string_view field) noexcept { return field.empty() || field == "1555"; }

}  // namespace

bool is_identity(std::string_view line) noexcept {
    return is_identity_operator(fixed::field(line, 60, 65)) && is_identity_operator(fixed::field(line, 67, 72));
}

bool is_metal(std::uint8_t element) noexcept {
    switch (element) {
        case 3:   // Li
        case 11:  // Na
        case 12:  // Mg
        case 13:  // Al
        case 19:  // K
        case 20:  // Ca
        case 23:  // V
        case 24:  // Cr
        case 25:  // Mn
        case 26:  // Fe
        case 27:  // Co
        case 28:  // Ni
        case 29:  // Cu
        case 30:  // Zn
        case 38:  // Sr
        case 42:  // Mo
        case 47:  // Ag
        case 48:  // Cd
        case 56:  // Ba
        case 74:  // W
        case 78:  // Pt
        case 79:  // Au
        case 80:  // Hg
        case 82:  // Pb
            return true;
        default:
            return false;
    }
}

void ReadState::conect(const SourceLine& source) {
    const std::string_view text = source.text;
    const auto serial = hybrid36::decode(fixed::raw_field(text, 7, 11), hybrid36::kSerialWidth);
    if (!serial || *serial < 0 || *serial > 0xFFFF'FFFFll) {
        findings.push(core::Diagnostic(core::Code::error(1202))
                          .with_message("CONECT source serial could not be read")
                          .at(source.span()));
        return;
    }
    for (std::uint32_t first = 12; first <= 27; first += 5) {
        const std::string_view raw = fixed::raw_field(text, first, first + 4);
        if (fixed::trim(raw).empty()) continue;
        const auto partner = hybrid36::decode(raw, hybrid36::kSerialWidth);
        if (!partner || *partner < 0 || *partner > 0xFFFF'FFFFll) {
            findings.push(core::Diagnostic(core::Code::error(1202))
                              .with_message("CONECT target serial could not be read")
                              .at(source.span()));
            continue;
        }
        connections.push_back(
            Connection{static_cast<std::uint32_t>(*serial), static_cast<std::uint32_t>(*partner), source.span()});
    }
}

namespace {

void build_key(std::string& key, std::string_view line, std::string_view atom_name, std::string_view alt,
               std::array<std::uint32_t, 2> chain, std::array<std::uint32_t, 2> number,
               std::array<std::uint32_t, 2> insertion) {
    key.clear();
    key.append(atom_name).push_back('|');
    key.append(alt).push_back('|');
    key.append(fixed::field(line, chain[0], chain[1])).push_back('|');
    key.append(fixed::field(line, number[0], number[1])).push_back('|');
    key.append(fixed::field(line, insertion[0], insertion[1]));
}

}  // namespace

std::string ReadState::link_identity(std::string_view line, std::string_view atom_name, std::string_view alt,
                                     std::array<std::uint32_t, 2> chain, std::array<std::uint32_t, 2> number,
                                     std::array<std::uint32_t, 2> insertion) {
    std::string key;
    build_key(key, line, atom_name, alt, chain, number, insertion);
    return key;
}

void ReadState::request(std::string key_a, std::string key_b, bool is_ssbond, const SourceLine& source) {
    for (const std::string* key : {&key_a, &key_b}) {
        const std::string_view name = std::string_view(*key).substr(0, key->find('|'));
        if (std::find(endpoint_names_.begin(), endpoint_names_.end(), name) == endpoint_names_.end()) {
            endpoint_names_.emplace_back(name);
        }
    }
    endpoint_atoms.try_emplace(key_a, std::nullopt);
    endpoint_atoms.try_emplace(key_b, std::nullopt);
    link_requests.push_back(LinkRequest{std::move(key_a), std::move(key_b), source.span(), is_ssbond});
}

void ReadState::link(const SourceLine& source) {
    const std::string_view text = source.text;
    if (!is_identity(text)) {
        findings.push(core::Diagnostic(core::Code::warning(3013)).at(source.span()));
        return;
    }
    std::string a = link_identity(text, fixed::field(text, 13, 16), fixed::field(text, 17, 17), {22, 22}, {23, 26},
                                  {27, 27});
    std::string b = link_identity(text, fixed::field(text, 43, 46), fixed::field(text, 47, 47), {52, 52}, {53, 56},
                                  {57, 57});
    request(std::move(a), std::move(b), false, source);
}

void ReadState::ssbond(const SourceLine& source) {
    const std::string_view text = source.text;
    if (!is_identity(text)) {
        findings.push(core::Diagnostic(core::Code::warning(3013)).at(source.span()));
        return;
    }
    std::string a = link_identity(text, "SG", "", {16, 16}, {18, 21}, {22, 22});
    std::string b = link_identity(text, "SG", "", {30, 30}, {32, 35}, {36, 36});
    request(std::move(a), std::move(b), true, source);
}

void ReadState::fill_endpoints(std::string_view line, core::AtomIndex atom, core::Element element) {
    const std::string_view name = fixed::field(line, 13, 16);
    if (std::find(endpoint_names_.begin(), endpoint_names_.end(), name) == endpoint_names_.end()) return;
    const std::string_view alt = fixed::field(line, 17, 17);
    auto fill = [&](std::string_view alt_text) {
        build_key(key_buffer, line, name, alt_text, {22, 22}, {23, 26}, {27, 27});
        const auto it = endpoint_atoms.find(key_buffer);
        if (it != endpoint_atoms.end() && !it->second) it->second = std::pair{atom, element};
    };
    fill(alt);
    if (!alt.empty()) fill("");
}

void ReadState::merge_bonds() {
    std::vector<core::BondRecord> bonds;
    std::unordered_map<std::uint64_t, std::size_t> by_pair;
    auto pair_key = [](core::AtomIndex a, core::AtomIndex b) {
        if (b < a) std::swap(a, b);
        return (static_cast<std::uint64_t>(a.value()) << 32) | b.value();
    };
    for (const auto& connection : connections) {
        const auto a = atom_of_serial(connection.serial);
        const auto b = atom_of_serial(connection.partner);
        if (!a || !b) {
            // A bond to a hydrogen dropped on reading goes with that hydrogen.
            const bool a_accounted = a || discarded_serials_.contains(connection.serial);
            const bool b_accounted = b || discarded_serials_.contains(connection.partner);
            if (a_accounted && b_accounted) continue;
            findings.push(core::Diagnostic(core::Code::error(3006))
                              .at(connection.where)
                              .with_context("serial a", connection.serial)
                              .with_context("serial b", connection.partner));
            continue;
        }
        if (*a == *b) {
            findings.push(core::Diagnostic(core::Code::error(3007))
                              .at(connection.where)
                              .with_context("serial", connection.serial));
            continue;
        }
        core::BondRecord bond{core::AtomIndex(*a), core::AtomIndex(*b), core::OptionalSymbol::none(),
                              core::BondOrder::Unknown, core::BondProvenance::File};
        by_pair.try_emplace(pair_key(bond.atom_a, bond.atom_b), bonds.size());
        bonds.push_back(bond);
    }
    for (const auto& request : link_requests) {
        const auto a = endpoint_atoms.find(request.key_a);
        const auto b = endpoint_atoms.find(request.key_b);
        if (a == endpoint_atoms.end() || b == endpoint_atoms.end() || !a->second || !b->second) {
            findings.push(core::Diagnostic(core::Code::warning(3016))
                              .at(request.where)
                              .with_context("endpoint a", request.key_a)
                              .with_context("endpoint b", request.key_b));
            continue;
        }
        const auto [atom_a, element_a] = *a->second;
        const auto [atom_b, element_b] = *b->second;
        if (atom_a == atom_b) {
            // Like an unresolved endpoint, a record naming one atom twice only loses its bond.
            findings.push(core::Diagnostic(core::Code::error(3007))
                              .with_severity(core::Severity::Loose)
                              .at(request.where)
                              .with_context("endpoint", request.key_a));
            continue;
        }
        std::string_view kind = "covale";
        if (request.ssbond) {
            kind = "disulf";
        } else if (is_metal(element_a.atomic_number()) || is_metal(element_b.atomic_number())) {
            kind = "metalc";
        }
        const core::OptionalSymbol symbol(intern(kind));
        const auto [it, inserted] = by_pair.try_emplace(pair_key(atom_a, atom_b), bonds.size());
        if (!inserted) {
            bonds[it->second].kind = symbol;
            continue;
        }
        bonds.push_back(core::BondRecord{atom_a, atom_b, symbol, core::BondOrder::Unknown, core::BondProvenance::File});
    }
    core::BondTableBuilder builder;
    for (const auto& bond : bonds) builder.push(bond);
    data.bonds = std::move(builder).finish_with_availability(true);
}

}  // namespace korvalin::pdb::reader
