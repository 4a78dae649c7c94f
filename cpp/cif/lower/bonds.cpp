#include "cif/lower/bonds.hpp"

#include <array>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "cif/lower/readings.hpp"
#include "core/structure/handles.hpp"

namespace korvalin::cif::lower {
namespace {

using core::Code;
using core::Diagnostic;
using core::SymbolId;

constexpr std::string_view kStructConn = "struct_conn";

std::uint64_t mix(std::uint64_t h, std::uint64_t v) noexcept {
    h ^= v + 0x9E37'79B9'7F4A'7C15ULL + (h << 6) + (h >> 2);
    return h * 0xFF51'AFD7'ED55'8CCDULL;
}

struct AtomKeyHash {
    std::size_t operator()(const AtomKey& k) const noexcept {
        std::uint64_t h = mix(0, k.asym);
        h = mix(h, k.seq ? static_cast<std::uint32_t>(*k.seq) + (std::uint64_t{1} << 32) : 0);
        h = mix(h, k.comp);
        h = mix(h, k.atom);
        h = mix(h, k.alt ? *k.alt + (std::uint64_t{1} << 32) : 0);
        return static_cast<std::size_t>(h);
    }
};

// The state of one requested key: no atom seen, one atom, or several.
struct Match {
    enum class State : std::uint8_t { Unresolved, Unique, Ambiguous };
    State state = State::Unresolved;
    std::uint32_t atom = 0;
};

using KeyMap = std::unordered_map<AtomKey, Match, AtomKeyHash>;

std::uint64_t residue_pair(SymbolId chain, std::optional<std::int32_t> seq) noexcept {
    return mix(mix(0, chain), seq ? static_cast<std::uint32_t>(*seq) + (std::uint64_t{1} << 32) : 0);
}

// The chains and (chain, residue number) pairs a key map names.
struct Wanted {
    std::unordered_set<SymbolId> chains;
    std::unordered_set<std::uint64_t> residues;

    static Wanted of(const KeyMap& map) {
        Wanted w;
        for (const auto& [key, match] : map) {
            w.chains.insert(key.asym);
            w.residues.insert(residue_pair(key.asym, key.seq));
        }
        return w;
    }
    bool wants(SymbolId chain, std::optional<std::int32_t> seq) const {
        return chains.contains(chain) && residues.contains(residue_pair(chain, seq));
    }
};

struct Endpoint {
    std::optional<AtomKey> label;
    std::optional<AtomKey> author;

    std::optional<std::uint32_t> resolve(const KeyMap& labels, const KeyMap& authors) const {
        auto unique = [](const KeyMap& map, const AtomKey& key) -> std::optional<std::uint32_t> {
            auto it = map.find(key);
            if (it == map.end() || it->second.state != Match::State::Unique) return std::nullopt;
            return it->second.atom;
        };
        if (label && !labels.empty())
            if (auto atom = unique(labels, *label)) return atom;
        if (author && !authors.empty())
            if (auto atom = unique(authors, *author)) return atom;
        return std::nullopt;
    }
};

struct SymmetryFinding {
    std::string item;
    std::string code;
};

struct Connection {
    Endpoint partners[2];
    std::size_t row = 0;
    std::optional<SymmetryFinding> symmetry;
    core::OptionalSymbol type;
    core::BondOrder order = core::BondOrder::Unknown;
    core::BondProvenance provenance = core::BondProvenance::File;
};

std::optional<SymbolId> symbol(const Category& category, std::string_view item, std::size_t row,
                               const core::StructureData& data, std::string& scratch) {
    return known_symbol(data.symbols, identifier_at(&category, item, row, scratch));
}

std::optional<std::int32_t> sequence_number(std::int32_t stored) noexcept {
    return stored == core::NO_SEQUENCE_NUMBER ? std::nullopt : std::optional<std::int32_t>(stored);
}

void request(KeyMap& map, const std::optional<AtomKey>& key) {
    if (key) map.try_emplace(*key);
}

void observe(KeyMap& map, const AtomKey& key, std::uint32_t atom) {
    auto it = map.find(key);
    if (it == map.end()) return;
    if (it->second.state == Match::State::Unresolved) {
        it->second.state = Match::State::Unique;
        it->second.atom = atom;
    } else {
        it->second.state = Match::State::Ambiguous;
    }
}

// Parses the operator number: an unsigned 32-bit decimal with an optional "+".
std::optional<std::uint32_t> operator_number(std::string_view text) noexcept {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > 0xFFFF'FFFFULL) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

bool is_identity_operator(std::string_view op) {
    std::string norm;
    for (char c : op) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') continue;
        norm.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    std::string_view v = norm;
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    return v == "x,y,z" || v == "x,y,z,1" || v == "x,y,z,1.0";
}

// Scans the structure once and moves the states of every requested key.
void scan_atoms(const core::StructureData& data, KeyMap& labels, KeyMap& authors) {
    const Wanted label_wanted = Wanted::of(labels);
    const Wanted author_wanted = Wanted::of(authors);
    const auto& chains = data.topology.chains;
    const auto& residues = data.topology.residues;
    const auto chunks = data.chunks.span();
    for (std::size_t c = 0; c < chains.size(); ++c) {
        auto range = chains.residues(core::ChainIndex(static_cast<std::uint32_t>(c)));
        if (!range) continue;
        const SymbolId chain_label = chains.label[c];
        const SymbolId chain_auth = c < chains.auth_label.size() ? chains.auth_label[c] : core::NO_SYMBOL;
        for (std::uint32_t r = range->first; r < range->end && r < residues.size(); ++r) {
            const auto auth_seq = sequence_number(residues.auth_number[r]);
            auto label_seq = sequence_number(residues.number[r]);
            if (!label_seq) label_seq = auth_seq;
            const bool by_label = label_wanted.wants(chain_label, label_seq);
            const bool by_author = chain_auth != core::NO_SYMBOL && author_wanted.wants(chain_auth, auth_seq);
            if (!by_label && !by_author) continue;
            auto atoms = residues.atoms(core::ResidueIndex(r));
            if (!atoms) continue;
            const SymbolId residue_auth_comp = residues.auth_name[r];
            for (std::uint32_t a = atoms->first; a < atoms->end; ++a) {
                const core::AtomChunk* chunk = core::find_chunk(chunks, a);
                if (chunk == nullptr) continue;
                const std::uint32_t row = a - chunk->first_atom();
                auto name = chunk->atom_name(row);
                auto component = core::AtomRef(data, core::AtomIndex(a)).component_id();
                std::optional<SymbolId> alt;
                if (auto alt_id = chunk->alt_id(row)) alt = alt_id->label();
                if (by_label && name && component)
                    observe(labels, AtomKey{chain_label, label_seq, *component, *name, alt}, a);
                if (by_author) {
                    const SymbolId auth_name = chunk->auth_name(row);
                    std::optional<SymbolId> atom_name =
                        auth_name != core::NO_SYMBOL ? std::optional<SymbolId>(auth_name) : name;
                    std::optional<SymbolId> comp =
                        residue_auth_comp != core::NO_SYMBOL ? std::optional<SymbolId>(residue_auth_comp) : component;
                    if (atom_name && comp) observe(authors, AtomKey{chain_auth, auth_seq, *comp, *atom_name, alt}, a);
                }
            }
        }
    }
}

}  // namespace

namespace {

// The struct_conn columns naming one partner from one side, looked up once
// per category rather than once per row.
struct PartnerColumns {
    const Column* asym = nullptr;
    const Column* comp = nullptr;
    const Column* atom = nullptr;
    const Column* seq = nullptr;       // label_seq_id; none on the author side
    const Column* auth_seq = nullptr;
    const Column* alt = nullptr;
};

PartnerColumns partner_columns(const Category& conn, int partner, PartnerSide side) {
    const std::string p = "ptnr" + std::to_string(partner) + "_";
    const bool label = side == PartnerSide::Label;
    PartnerColumns out;
    out.asym = conn.column(p + (label ? "label_asym_id" : "auth_asym_id"));
    out.comp = conn.column(p + (label ? "label_comp_id" : "auth_comp_id"));
    out.atom = conn.column(p + (label ? "label_atom_id" : "auth_atom_id"));
    if (label) out.seq = conn.column(p + "label_seq_id");
    out.auth_seq = conn.column(p + "auth_seq_id");
    out.alt = conn.column("pdbx_" + p + "label_alt_id");
    return out;
}

const CifValue* cell(const Column* column, std::size_t row) noexcept {
    return column != nullptr && row < column->size() ? &column->values[row] : nullptr;
}

std::optional<SymbolId> column_symbol(const Column* column, std::size_t row, const core::StructureData& data,
                                      std::string& scratch) {
    const CifValue* v = cell(column, row);
    return known_symbol(data.symbols, v ? v->as_identifier(scratch) : std::nullopt);
}

std::optional<std::int32_t> column_int32(const Column* column, std::size_t row) noexcept {
    const CifValue* v = cell(column, row);
    auto n = v ? v->as_integer() : std::nullopt;
    if (!n || *n < std::numeric_limits<std::int32_t>::min() || *n > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(*n);
}

std::optional<AtomKey> key_at(const PartnerColumns& columns, std::size_t row, const core::StructureData& data,
                              std::string& scratch) {
    AtomKey key;
    auto asym = column_symbol(columns.asym, row, data, scratch);
    auto comp = column_symbol(columns.comp, row, data, scratch);
    auto atom = column_symbol(columns.atom, row, data, scratch);
    if (!asym || !comp || !atom) return std::nullopt;
    key.asym = *asym;
    key.comp = *comp;
    key.atom = *atom;
    key.seq = column_int32(columns.seq, row);
    if (!key.seq) key.seq = column_int32(columns.auth_seq, row);
    key.alt = column_symbol(columns.alt, row, data, scratch);
    return key;
}

}  // namespace

std::optional<AtomKey> row_key(const Category& conn, std::size_t row, int partner, PartnerSide side,
                               const core::StructureData& data) {
    std::string scratch;
    return key_at(partner_columns(conn, partner, side), row, data, scratch);
}

std::vector<std::string> symmetry_operators(const DataBlock& block) {
    std::vector<std::string> out;
    const Category* category = block.find("space_group_symop");
    std::string_view item = "operation_xyz";
    if (category == nullptr) {
        category = block.find("symmetry_equiv");
        item = "pos_as_xyz";
    }
    if (category == nullptr) return out;
    const Column* column = category->column(item);
    if (column == nullptr) return out;
    for (const CifValue& v : column->values)
        if (auto text = v.text()) out.emplace_back(*text);
    return out;
}

bool is_identity_symmetry(const CifValue* value, const std::vector<std::string>& operators) {
    if (value == nullptr) return true;
    auto raw = value->text();
    if (!raw) return true;
    const std::string_view text = trim_blanks(*raw);
    if (text.empty() || text == "?" || text == ".") return true;
    std::string_view number = text;
    if (auto cut = text.find('_'); cut != std::string_view::npos) {
        if (text.substr(cut + 1) != "555") return false;
        number = text.substr(0, cut);
    }
    auto n = operator_number(number);
    if (!n) return false;
    if (operators.empty()) return *n == 1;
    if (*n < 1 || *n > operators.size()) return false;
    return is_identity_operator(operators[*n - 1]);
}

core::BondOrder bond_order_of(const CifValue* value) noexcept {
    if (value == nullptr) return core::BondOrder::Unknown;
    auto text = value->text();
    if (!text) return core::BondOrder::Unknown;
    static constexpr std::array<std::pair<std::string_view, core::BondOrder>, 10> kOrders = {{
        {"SING", core::BondOrder::Single},
        {"SINGLE", core::BondOrder::Single},
        {"DOUB", core::BondOrder::Double},
        {"DOUBLE", core::BondOrder::Double},
        {"TRIP", core::BondOrder::Triple},
        {"TRIPLE", core::BondOrder::Triple},
        {"QUAD", core::BondOrder::Quadruple},
        {"QUADRUPLE", core::BondOrder::Quadruple},
        {"AROM", core::BondOrder::Aromatic},
        {"AROMATIC", core::BondOrder::Aromatic},
    }};
    for (const auto& [word, order] : kOrders)
        if (equals_ignoring_case(*text, word)) return order;
    return core::BondOrder::Unknown;
}

core::BondProvenance bond_provenance_of(const CifValue* value) noexcept {
    if (value == nullptr) return core::BondProvenance::File;
    return core::provenance_from_tag(value->text());
}

void lower_struct_conn(const DataBlock& block, core::StructureData& data, core::Diagnostics& findings) {
    const Category* conn = block.find("struct_conn");
    if (conn == nullptr) return;
    const std::vector<std::string> operators = symmetry_operators(block);
    std::vector<Connection> connections;
    PartnerColumns partner_items[2][2];
    for (int p = 0; p < 2; ++p) {
        partner_items[p][0] = partner_columns(*conn, p + 1, PartnerSide::Label);
        partner_items[p][1] = partner_columns(*conn, p + 1, PartnerSide::Author);
    }
    std::string key_scratch;
    for (std::size_t r = 0; r < conn->row_count(); ++r) {
        Connection c;
        c.row = r;
        if (auto type = text_at(conn, "conn_type_id", r)) {
            const std::string_view head = type->substr(0, 6);
            const bool lowered = type->size() >= 6 &&
                                 (equals_ignoring_case(head, "covale") || equals_ignoring_case(head, "disulf") ||
                                  equals_ignoring_case(head, "metalc") || equals_ignoring_case(head, "modres"));
            if (!lowered) continue;
            if (auto id = data.symbols.intern(*type)) {
                c.type = core::OptionalSymbol(*id);
            } else {
                findings.push(Diagnostic(Code::error(1901))
                                  .with_message("the dictionary is full")
                                  .with_category(kStructConn));
            }
        }
        for (std::string_view item : {"ptnr1_symmetry", "ptnr2_symmetry"}) {
            const CifValue* v = conn->value(item, r);
            if (!is_identity_symmetry(v, operators)) {
                c.symmetry = SymmetryFinding{std::string(item), std::string(*v->text())};
                break;
            }
        }
        for (int p = 0; p < 2; ++p) {
            c.partners[p].label = key_at(partner_items[p][0], r, data, key_scratch);
            c.partners[p].author = key_at(partner_items[p][1], r, data, key_scratch);
        }
        c.order = bond_order_of(conn->value("pdbx_value_order", r));
        c.provenance = bond_provenance_of(conn->value("details", r));
        connections.push_back(std::move(c));
    }

    KeyMap labels(2 * connections.size());
    KeyMap authors(2 * connections.size());
    for (const Connection& c : connections) {
        for (const Endpoint& e : c.partners) {
            request(labels, e.label);
            request(authors, e.author);
        }
    }
    scan_atoms(data, labels, authors);

    core::BondTableBuilder builder;
    for (const Connection& c : connections) {
        if (c.symmetry) {
            findings.push(Diagnostic(Code::warning(3013))
                              .with_category(kStructConn)
                              .with_row(c.row)
                              .with_context("partner", c.symmetry->item)
                              .with_context("symmetry", c.symmetry->code));
            continue;
        }
        auto a = c.partners[0].resolve(labels, authors);
        auto b = c.partners[1].resolve(labels, authors);
        if (!a || !b) {
            findings.push(Diagnostic(Code::error(3006)).with_category(kStructConn).with_row(c.row));
            continue;
        }
        if (*a == *b) {
            findings.push(Diagnostic(Code::error(3007)).with_category(kStructConn).with_row(c.row));
            continue;
        }
        builder.push(core::BondRecord{core::AtomIndex(std::min(*a, *b)), core::AtomIndex(std::max(*a, *b)), c.type,
                                      c.order, c.provenance});
    }
    data.bonds = std::move(builder).finish_with_availability(true);
}

}  // namespace korvalin::cif::lower
