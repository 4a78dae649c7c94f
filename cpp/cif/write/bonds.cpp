/*
 * Turns the bonds that is_connection accepts into rows of the mmCIF struct_conn loop. Bond records
 * go through connections, which resolves both atoms to label and author identifiers with endpoint
 * and, across ragged models, drops rows an earlier model already gave. write_struct_conn renders
 * the result, while check_connections runs the same resolution and writes nothing, so both report
 * the same kinds of failure. has_connections answers the cheaper question of whether such a bond
 * exists, without resolving its atoms.
 */
#include "cif/write/bonds.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <unordered_set>

#include "cif/write/cells.hpp"
#include "cif/write/quoting.hpp"
#include "core/structure/handles.hpp"

namespace korvalin::cif::write::bonds {
namespace {

// The order is a contract with write_struct_conn, which writes cells by position: id, kind, six
// cells for each of the two partners, order, details, so 2 + 12 + 2 = 16. Moving or adding an item
// here needs the same change there and in append_endpoint.
constexpr std::array<std::string_view, 16> kItems = {
    "_struct_conn.id",
    "_struct_conn.conn_type_id",
    "_struct_conn.ptnr1_label_asym_id",
    "_struct_conn.ptnr1_label_seq_id",
    "_struct_conn.ptnr1_label_comp_id",
    "_struct_conn.ptnr1_label_atom_id",
    "_struct_conn.pdbx_ptnr1_label_alt_id",
    "_struct_conn.ptnr1_auth_seq_id",
    "_struct_conn.ptnr2_label_asym_id",
    "_struct_conn.ptnr2_label_seq_id",
    "_struct_conn.ptnr2_label_comp_id",
    "_struct_conn.ptnr2_label_atom_id",
    "_struct_conn.pdbx_ptnr2_label_alt_id",
    "_struct_conn.ptnr2_auth_seq_id",
    "_struct_conn.pdbx_value_order",
    "_struct_conn.details",
};

// An empty text counts as absent here, so callers have one test for both. The component name in
// endpoint bypasses this helper because a blank one is valid there.
std::optional<std::string_view> text_of(const core::StructureData& data, core::SymbolId id) noexcept {
    auto text = data.symbols.resolve(id);
    if (!text || text->empty()) return std::nullopt;
    return text;
}

std::optional<std::int32_t> number_at(const core::SharedVec<std::int32_t>& column, std::uint32_t r) noexcept {
    if (r >= column.size() || column[r] == core::NO_SEQUENCE_NUMBER) return std::nullopt;
    return column[r];
}

// Writes six cells with single spaces between and none at either end, so the caller supplies the
// separators. connection_key uses the same text for comparison, so a change of layout also changes
// what counts as a duplicate.
void append_endpoint(std::string& line, const Endpoint& e) {
    append_quoted(line, e.label_asym_id);
    line += ' ';
    if (e.label_seq_id) append_int(line, *e.label_seq_id);
    else line += '.';
    line += ' ';
    append_quoted(line, e.label_comp_id);
    line += ' ';
    append_quoted(line, e.label_atom_id);
    line += ' ';
    if (e.alt_id) append_quoted(line, *e.alt_id);
    else line += '.';
    line += ' ';
    if (e.auth_seq_id) append_int(line, *e.auth_seq_id);
    else line += '.';
}

// The text that tells a connection row from another: kind, order and both
// partners, the partners in either order.
std::string connection_key(const core::StructureData& data, const core::BondRecord& bond, const Endpoint& p1,
                           const Endpoint& p2) {
    std::string a;
    std::string b;
    append_endpoint(a, p1);
    append_endpoint(b, p2);
    // Sorting the two texts makes A-B and B-A give one key.
    if (b < a) std::swap(a, b);
    std::string key(bond.kind.has_value() ? text_of(data, bond.kind.raw()).value_or("") : std::string_view());
    key += '\n';
    key += core::value_order_word(bond.order).value_or("?");
    key += '\n';
    key += a;
    key += '\n';
    key += b;
    return key;
}

}  // namespace

std::expected<std::vector<Connection>, CifWriteError> connections(const core::Structure& structure,
                                                                  const RepeatedNameLabels* labels) {
    // Without ragged models the structure itself is viewed as a list of one, so the loop below
    // serves both cases.
    const auto members = structure->coordinates.ragged_models();
    const std::span<const core::Structure> models = members.empty() ? std::span(&structure, 1) : members;
    std::vector<Connection> out;
    // Keys are also inserted for the first model, although its duplicates are kept, because later
    // models are compared against them. With a single model no key is built and the set stays
    // empty.
    std::unordered_set<std::string> written;
    std::uint64_t k = 0;
    for (std::size_t m = 0; m < models.size(); ++m) {
        const core::StructureData& data = models[m].data();
        const std::uint32_t atoms = data.atom_count();
        for (std::size_t i = 0; i < data.bonds.size(); ++i) {
            const core::BondRecord bond = data.bonds.row(i);
            if (!is_connection(bond)) continue;
            for (const core::AtomIndex a : {bond.atom_a, bond.atom_b}) {
                // Here k is the number of rows accepted so far, counted across models from 0;
                // dropped duplicates do not advance it. The range check comes before endpoint so
                // that a bad index gets its own error rather than a missing residue.
                if (a.value() >= atoms) return std::unexpected(CifWriteError::absent_bond_atom(k, a.value()));
            }
            auto p1 = endpoint(models[m], data, bond.atom_a.value(), k, 1, labels);
            if (!p1) return std::unexpected(std::move(p1).error());
            auto p2 = endpoint(models[m], data, bond.atom_b.value(), k, 2, labels);
            if (!p2) return std::unexpected(std::move(p2).error());
            // The first model's rows stand as they are; a later model adds
            // only what no model before gave.
            if (models.size() > 1 && !written.insert(connection_key(data, bond, *p1, *p2)).second && m != 0) continue;
            // The row keeps a pointer to its model's data, since symbol ids such as the bond kind
            // must be resolved against the symbols of that same model. The structure must
            // therefore outlive the rows.
            out.push_back(Connection{&data, bond, *p1, *p2});
            ++k;
        }
    }
    return out;
}

bool has_connections(const core::Structure& structure) noexcept {
    const auto members = structure->coordinates.ragged_models();
    if (members.empty()) return has_connections(structure.data());
    return std::ranges::any_of(members, [](const core::Structure& m) { return has_connections(m.data()); });
}

// Stops at the first match and does not look at the atoms, so a true result does not mean that
// connections will succeed.
bool has_connections(const core::StructureData& data) noexcept {
    for (std::size_t i = 0; i < data.bonds.size(); ++i) {
        if (is_connection(data.bonds.row(i))) return true;
    }
    return false;
}

// Resolves upwards from atom to chunk row, residue and chain, then gathers the names. k and
// partner serve only to place an error. Chain, component and atom name are required; sequence
// numbers and the alternate id may be absent.
std::expected<Endpoint, CifWriteError> endpoint(const core::Structure&, const core::StructureData& data,
                                                std::uint32_t atom, std::uint64_t k, std::uint32_t partner,
                                                const RepeatedNameLabels* labels) {
    auto missing = [&](std::string_view item) {
        return std::unexpected(CifWriteError::missing_endpoint_item(k, partner, item));
    };
    const core::AtomChunk* chunk = core::find_chunk(data.chunks.span(), atom);
    if (chunk == nullptr) return missing("residue");
    const std::uint32_t row = atom - chunk->first_atom();
    const auto residue = chunk->residue(row, data.topology.residues);
    if (!residue) return missing("residue");
    const std::uint32_t r = residue->value();

    const core::ChainTable& chains = data.topology.chains;
    const auto firsts = chains.first_residue.span();
    // Finds the last chain starting at or before the residue, which needs first_residue in
    // ascending order. With starts 0, 5, 9 and residue 7, the search lands on 9 at index 2, so c
    // is 1. If that chain holds 3 residues, 7 < 5 + 3 accepts it, while residue 8 lies in a gap
    // and is reported missing. The sum is taken in 64 bits so it cannot wrap.
    const auto it = std::upper_bound(firsts.begin(), firsts.end(), r);
    if (it == firsts.begin()) return missing("label_asym_id");
    const auto c = static_cast<std::size_t>(it - firsts.begin()) - 1;
    if (c >= chains.residue_count.size() || std::uint64_t{r} >= std::uint64_t{firsts[c]} + chains.residue_count[c] ||
        c >= chains.label.size()) {
        return missing("label_asym_id");
    }
    const auto label = text_of(data, chains.label[c]);
    if (!label) return missing("label_asym_id");

    // The atom's own component wins over its residue's name, which lets conformers at one residue
    // carry different components.
    core::SymbolId component = chunk->component_id(row);
    if (component == core::NO_SYMBOL && r < data.topology.residues.name.size()) {
        component = data.topology.residues.name[r];
    }
    // A blank residue name is a name, written as ''.
    const auto comp = data.symbols.resolve(component);
    if (!comp) return missing("label_comp_id");
    const auto name_id = chunk->atom_name(row);
    auto name = name_id ? text_of(data, *name_id) : std::nullopt;
    if (!name) return missing("label_atom_id");
    // The replacement label applies only after the atom's own name was found, so a label does not
    // rescue an unnamed atom.
    if (const auto label = labels != nullptr ? labels->label(data, atom) : std::nullopt) name = label;

    Endpoint e{.label_seq_id = number_at(data.topology.residues.number, r),
               .auth_seq_id = number_at(data.topology.residues.auth_number, r),
               .label_asym_id = *label,
               .label_comp_id = *comp,
               .label_atom_id = *name,
               .alt_id = std::nullopt};
    if (const auto alt = chunk->alt_id(row); alt && alt->label()) {
        e.alt_id = data.symbols.resolve(*alt->label());
    }
    return e;
}

std::expected<void, CifWriteError> check_connections(const core::Structure& structure, const CifWriteOptions& options) {
    // With generation off, one connection is enough to refuse the structure, before its endpoints
    // are looked at; a structure without connections passes under either setting.
    if (!options.generated_connections && has_connections(structure)) {
        return std::unexpected(CifWriteError::connection_ids_not_generated());
    }
    if (auto rows = connections(structure); !rows) return std::unexpected(std::move(rows).error());
    return {};
}

std::expected<void, CifWriteError> write_struct_conn(core::TextOutput& out, const core::Structure& structure,
                                                     const RepeatedNameLabels* labels) {
    // All rows are resolved before anything is written, so a failure leaves the output untouched,
    // and an empty result writes no loop header.
    auto rows = connections(structure, labels);
    if (!rows) return std::unexpected(std::move(rows).error());
    if (rows->empty()) return {};
    std::string line = "loop_\n";
    for (std::string_view item : kItems) {
        line += item;
        line += '\n';
    }
    out.write_str(line);
    std::uint64_t k = 0;
    for (const Connection& row : *rows) {
        line.clear();
        // Ids run from 1 because k is incremented first, unlike the 0-based k in the errors of
        // connections.
        append_int(line, static_cast<std::int64_t>(++k));
        line += ' ';
        const auto kind = row.bond.kind.has_value() ? text_of(*row.data, row.bond.kind.raw()) : std::nullopt;
        if (kind) append_quoted(line, *kind);
        else line += '?';
        line += ' ';
        append_endpoint(line, row.first);
        line += ' ';
        append_endpoint(line, row.second);
        line += ' ';
        line += core::value_order_word(row.bond.order).value_or("?");
        // The closing question mark fills the details item.
        line += " ?\n";
        out.write_str(line);
    }
    return {};
}

}  // namespace korvalin::cif::write::bonds
