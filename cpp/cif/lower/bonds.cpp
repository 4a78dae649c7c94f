/*
 * Turns struct_conn rows into bonds in two stages. The constructor reads the category once and
 * gives each distinct partner a dense group number, separately for label names (side 0) and author
 * names (side 1), with a further pair number when an alternate location is given. `apply` then
 * interns the connection types, walks one model's chains, residues and atoms to record which atom
 * carries each key, and resolves the rows against those records. A row becomes a bond when both
 * partners come down to one atom each and the two atoms differ; otherwise it becomes a finding.
 * Side indices, group numbers and text indices must keep the same meaning in both stages.
 */
#include "cif/lower/bonds.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "cif/lower/finding_sink.hpp"
#include "cif/lower/readings.hpp"
#include "core/structure/handles.hpp"

namespace korvalin::cif::lower {
namespace {

using core::Code;
using core::Diagnostic;
using core::SymbolId;

constexpr std::string_view kStructConn = "struct_conn";

// The result depends on the order of the calls, so chain text 3 with sequence 7 hashes differently
// from chain text 7 with sequence 3.
std::uint64_t mix(std::uint64_t h, std::uint64_t v) noexcept {
    h ^= v + 0x9E37'79B9'7F4A'7C15ULL + (h << 6) + (h >> 2);
    return h * 0xFF51'AFD7'ED55'8CCDULL;
}

// The state of one key: no atom seen, one atom, or several.
struct Match {
    enum class State : std::uint8_t { Unresolved, Unique, Ambiguous };
    // Starting as Unresolved lets `operator[]` on the state maps in `apply` create an entry that
    // is ready for its first atom.
    State state = State::Unresolved;
    std::uint32_t atom = 0;

    // Atoms 12 and then 40 on one key leave it Ambiguous for good. `atom` still holds 12 then, so
    // it may be read only while the state is Unique, as `resolve` does.
    void observe(std::uint32_t a) noexcept {
        if (state == State::Unresolved) {
            state = State::Unique;
            atom = a;
        } else {
            state = State::Ambiguous;
        }
    }
};

// Turns the stored sentinel into an empty optional, so that a residue without a number gets the
// same key as a row without one.
std::optional<std::int32_t> sequence_number(std::int32_t stored) noexcept {
    return stored == core::NO_SEQUENCE_NUMBER ? std::nullopt : std::optional<std::int32_t>(stored);
}

// 2^40 lies outside the 32-bit range, so no real sequence number, negative ones included, can
// equal the key for a missing number.
constexpr std::int64_t kNoSeq = std::int64_t{1} << 40;

std::int64_t seq_key(std::optional<std::int32_t> seq) noexcept { return seq ? std::int64_t{*seq} : kNoSeq; }

// Parses the operator number: an unsigned 32-bit decimal with an optional "+".
std::optional<std::uint32_t> operator_number(std::string_view text) noexcept {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
        // Checking after each digit keeps `v` below 2^32 before the next multiplication, so the
        // 64-bit value cannot overflow however long the text is. "4294967295" passes and
        // "4294967296" gives nothing.
        if (v > 0xFFFF'FFFFULL) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

// Compares the operator as text after dropping blanks and lowering the case: "+X, Y, Z" becomes
// "+x,y,z" and then "x,y,z". No algebra is done, so an equivalent operator written in another form
// is not recognised.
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

}  // namespace

namespace {

// The struct_conn columns naming one partner from one side, looked up once
// per category rather than once per row.
struct PartnerColumns {
    // The pointers refer into the block's category and stay null for columns it lacks; `cell`
    // reads a null column as a missing value.
    const Column* asym = nullptr;
    const Column* comp = nullptr;
    const Column* atom = nullptr;
    const Column* seq = nullptr;  // label_seq_id; none on the author side
    const Column* auth_seq = nullptr;
    const Column* alt = nullptr;
};

// `partner` counts from 1 here, while the arrays holding the results count from 0. Partner 1 on
// the label side reads ptnr1_label_asym_id and its siblings.
PartnerColumns partner_columns(const Category& conn, int partner, PartnerSide side) {
    const std::string p = "ptnr" + std::to_string(partner) + "_";
    const bool label = side == PartnerSide::Label;
    PartnerColumns out;
    out.asym = conn.column(p + (label ? "label_asym_id" : "auth_asym_id"));
    out.comp = conn.column(p + (label ? "label_comp_id" : "auth_comp_id"));
    out.atom = conn.column(p + (label ? "label_atom_id" : "auth_atom_id"));
    if (label) out.seq = conn.column(p + "label_seq_id");
    // Looked up on the label side as well, where `endpoint` falls back to it when the label
    // sequence number is missing.
    out.auth_seq = conn.column(p + "auth_seq_id");
    // Both sides share this one column, so a row's label and author endpoints carry the same
    // alternate location.
    out.alt = conn.column("pdbx_" + p + "label_alt_id");
    return out;
}

const CifValue* cell(const Column* column, std::size_t row) noexcept {
    return column != nullptr && row < column->size() ? &column->values[row] : nullptr;
}

std::optional<std::int32_t> column_int32(const Column* column, std::size_t row) noexcept {
    const CifValue* v = cell(column, row);
    auto n = v ? v->as_integer() : std::nullopt;
    // The range is tested before narrowing, so a number that does not fit in 32 bits counts as
    // missing instead of wrapping to another residue's number.
    if (!n || *n < std::numeric_limits<std::int32_t>::min() || *n > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(*n);
}

}  // namespace

// Returns the operators in file order; `is_identity_symmetry` counts into this list from 1. The
// second category is consulted only when the first is absent as a whole, not when it merely lacks
// its column.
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

// A missing or blank value means no symmetry. "1_555" splits into operator 1 and no translation,
// so the operator itself decides, while "1_655" is refused for its translation. A false result
// implies that the value exists and has text, which the constructor relies on when it stores that
// text.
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
    // Without an operator list there is nothing to look up, so only number 1 is taken as the
    // identity.
    if (operators.empty()) return *n == 1;
    // Rejects 0 before the subtraction below, which would otherwise wrap to a huge index.
    if (*n < 1 || *n > operators.size()) return false;
    return is_identity_operator(operators[*n - 1]);
}

// Matches whole words in either case, so "sing" and "SINGLE" both give Single. Any other text
// gives Unknown and the bond is still made.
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

std::size_t ConnectionPlan::GroupKeyHash::operator()(const GroupKey& k) const noexcept {
    std::uint64_t h = mix(0, k.asym);
    h = mix(h, k.comp);
    h = mix(h, k.atom);
    h = mix(h, static_cast<std::uint64_t>(k.seq));
    return static_cast<std::size_t>(h);
}

// Only the hash is kept, not the chain and number behind it. A collision merely makes `apply` look
// at the atoms of one residue too many, because the full `GroupKey` lookup still decides whether
// an atom matches.
std::uint64_t ConnectionPlan::residue_key(std::uint32_t asym, std::optional<std::int32_t> seq) noexcept {
    return mix(mix(0, asym), static_cast<std::uint64_t>(seq_key(seq)));
}

// Reads everything `apply` needs from the block. Without a struct_conn category `present_` keeps
// its initial value and `apply` returns before touching the model's bonds.
ConnectionPlan::ConnectionPlan(const DataBlock& block) {
    const Category* conn = block.find("struct_conn");
    if (conn == nullptr) return;
    present_ = true;
    const std::vector<std::string> operators = symmetry_operators(block);
    // Indexed by partner, then by side: 0 for label and 1 for author. The second index must agree
    // with `sides_` and with `Row::partners`.
    PartnerColumns partner_items[2][2];
    for (int p = 0; p < 2; ++p) {
        partner_items[p][0] = partner_columns(*conn, p + 1, PartnerSide::Label);
        partner_items[p][1] = partner_columns(*conn, p + 1, PartnerSide::Author);
    }
    const Column* types = conn->column("conn_type_id");
    const Column* symmetry[2] = {conn->column("ptnr1_symmetry"), conn->column("ptnr2_symmetry")};
    const Column* orders = conn->column("pdbx_value_order");
    const Column* details = conn->column("details");
    std::string scratch;
    auto text_of = [&](const Column* column, std::size_t r) -> std::optional<std::uint32_t> {
        const CifValue* v = cell(column, r);
        auto text = v ? v->as_identifier(scratch) : std::nullopt;
        if (!text) return std::nullopt;
        return texts_.add(*text);
    };
    auto endpoint = [&](const PartnerColumns& columns, std::size_t r, Side& side) -> Endpoint {
        Endpoint e;
        auto asym = text_of(columns.asym, r);
        auto comp = text_of(columns.comp, r);
        auto atom = text_of(columns.atom, r);
        // Chain, component and atom are all required. Without one of them the endpoint has no
        // group, and `state` then finds no atom for it on this side.
        if (!asym || !comp || !atom) return e;
        auto seq = column_int32(columns.seq, r);
        // `apply` makes the same substitution for residues without a label number, and the two
        // must stay alike. A row with no label number and author number 301 is keyed under 301 on
        // the label side, and so is the residue it names.
        if (!seq) seq = column_int32(columns.auth_seq, r);
        const GroupKey key{*asym, *comp, *atom, seq_key(seq)};
        // The size is taken before the insertion, so a new key gets the next dense number and
        // `keys[group]` leads back from the number to the key.
        const auto [group, added] = side.groups.try_emplace(key, static_cast<std::uint32_t>(side.groups.size()));
        if (added) side.keys.push_back(key);
        e.group = group->second;
        side.residues.insert(residue_key(*asym, seq));
        if (auto alt = text_of(columns.alt, r)) {
            e.alt = *alt;
            // Packs the group into the high half and the alternate location's text index into the
            // low half: group 3 with text 7 gives 0x3'0000'0007. `observe` must build the same
            // value.
            const std::uint64_t pair = (std::uint64_t{e.group} << 32) | *alt;
            e.pair = side.pairs.try_emplace(pair, side.pair_count).first->second;
            // A number equal to the count can only be the one just handed out; a pair seen before
            // has a lower number and leaves the count alone.
            if (e.pair == side.pair_count) ++side.pair_count;
        }
        return e;
    };
    for (std::size_t r = 0, rows = conn->row_count(); r < rows; ++r) {
        Row c;
        // The row number within the category, used in findings and for first-row comparisons. It
        // differs from the position in `rows_` once a row has been skipped.
        c.row = static_cast<std::uint32_t>(r);
        // A row without a type is kept and its bond has no type; only a type that is given can
        // exclude a row.
        if (const CifValue* v = cell(types, r); v != nullptr && v->text()) {
            const std::string_view type = *v->text();
            // The first six characters decide, so a longer type that begins with "covale" is
            // accepted too, and its full text is what is recorded. Rows of other types are dropped
            // without a finding and never enter the counts.
            const std::string_view head = type.substr(0, 6);
            const bool lowered =
                type.size() >= 6 && (equals_ignoring_case(head, "covale") || equals_ignoring_case(head, "disulf") ||
                                     equals_ignoring_case(head, "metalc") || equals_ignoring_case(head, "modres"));
            if (!lowered) continue;
            c.type = types_.add(type);
            // Type indices are handed out in order, so an index equal to the size of this list
            // marks a type seen for the first time, and its row is recorded.
            if (c.type == first_type_row_.size()) first_type_row_.push_back(c.row);
        }
        for (int p = 0; p < 2; ++p) {
            const CifValue* v = cell(symmetry[p], r);
            if (!is_identity_symmetry(v, operators)) {
                c.symmetry = static_cast<std::uint32_t>(symmetry_.size());
                symmetry_.emplace_back(p == 0 ? "ptnr1_symmetry" : "ptnr2_symmetry", std::string(*v->text()));
                // Stopping at the first partner with a symmetry leaves at most one entry per row,
                // so such a row yields one finding even if both partners have one.
                break;
            }
        }
        for (int p = 0; p < 2; ++p)
            for (int s = 0; s < 2; ++s) c.partners[p][s] = endpoint(partner_items[p][s], r, sides_[s]);
        c.order = bond_order_of(cell(orders, r));
        c.provenance = bond_provenance_of(cell(details, r));
        if (c.symmetry != kNone) ++symmetric_rows_;
        rows_.push_back(c);
    }
    // Links types to partner texts that are spelled the same, for `alt_known`. It has to follow
    // the row loop, since a later row may add the matching text.
    for (std::uint32_t t = 0; t < types_.size(); ++t)
        if (auto text = texts_.find(types_.text(t))) type_of_text_.emplace(*text, t);
    for (std::size_t s = 0; s < 2; ++s) {
        // Lists, for each group, the rows whose first partner uses it. One partner is enough to
        // find the candidates, because a row needs atoms for both partners to become a bond. The
        // rows are added in ascending order.
        first_partner_rows_[s].resize(sides_[s].groups.size());
        for (std::size_t k = 0; k < rows_.size(); ++k)
            if (const std::uint32_t group = rows_[k].partners[0][s].group; group != kNone)
                first_partner_rows_[s][group].push_back(static_cast<std::uint32_t>(k));
    }
}

// Describes a partner for a finding, for example "chain A, residue CYS 22, atom SG, alternate
// location B". The number is left out when the key has none, and a side that lacks a group gives
// nothing.
std::optional<std::string> ConnectionPlan::partner_text(const Endpoint& endpoint, std::size_t side) const {
    if (endpoint.group == kNone) return std::nullopt;
    const GroupKey& key = sides_[side].keys[endpoint.group];
    std::string text = "chain ";
    text += texts_.text(key.asym);
    text += ", residue ";
    text += texts_.text(key.comp);
    if (key.seq != kNoSeq) {
        text += ' ';
        text += std::to_string(key.seq);
    }
    text += ", atom ";
    text += texts_.text(key.atom);
    if (endpoint.alt != kNoText) {
        text += ", alternate location ";
        text += texts_.text(endpoint.alt);
    }
    return text;
}

// The steps depend on their order: types are interned first, then atoms are matched, then rows are
// resolved, because `alt_known` asks the symbol table as it stands after the types were added.
// Although const, the method updates `type_symbols_`, which the next call reads.
void ConnectionPlan::apply(core::StructureData& data, FindingSink& findings) const {
    if (!present_) return;

    // Connection types, interned in the order of their first rows; a type
    // the symbol table did not hold before names a symbol only from its
    // first row on.
    const bool remembered = type_symbols_ && data.symbols.shares_storage_with(type_symbols_->before);
    // Sharing storage with the remembered starting table means the same symbols would come out
    // again, so the resulting table is taken over and no type is interned.
    if (remembered) data.symbols = type_symbols_->after;
    ModelSymbols symbols =
        remembered ? ModelSymbols(types_, data.symbols, type_symbols_->symbols) : ModelSymbols(types_, data.symbols);
    std::vector<bool> added = remembered ? type_symbols_->added : std::vector<bool>(types_.size(), false);
    bool refused = false;
    if (!remembered && types_.size() != 0) {
        // Kept from before the first type goes in; a later model's table is compared with this
        // one.
        core::Interner before = data.symbols;
        for (std::uint32_t t = 0; t < types_.size(); ++t) {
            // Must be asked before `intern`, after which every accepted type would look known.
            const bool known = data.symbols.get(types_.text(t)).has_value();
            if (!symbols.intern(t)) refused = true;
            else added[t] = !known;
        }
        // A full table refuses types again for each model, with its findings.
        if (refused) type_symbols_.reset();
        else type_symbols_ = TypeSymbols{std::move(before), data.symbols, symbols.known(), added};
    }
    // Retries the types row by row, so each row whose type still finds no place gives one finding.
    // Such a row is not dropped and can still become a bond.
    if (refused) {
        for (const Row& c : rows_) {
            if (c.type == kNoText || symbols.interned(c.type) || symbols.intern(c.type)) continue;
            findings.report(core::Diagnostic(Code::error(1901)).severity, [] {
                return Diagnostic(Code::error(1901)).with_message("the dictionary is full").with_category(kStructConn);
            });
        }
    }

    // The atoms of every wanted residue move the states of their keys.
    // Only the keys some atom names get a state; the groups they belong to
    // are listed once each.
    std::array<std::unordered_map<std::uint32_t, Match>, 2> groups;
    // An atom with an alternate location is recorded here and never in `groups`, which holds atoms
    // without one. Two alternates of one atom therefore do not make each other ambiguous.
    std::array<std::unordered_map<std::uint32_t, Match>, 2> pairs;
    std::array<std::vector<std::uint32_t>, 2> touched;
    std::array<std::unordered_set<std::uint32_t>, 2> touched_set;
    auto touch = [&](std::size_t s, std::uint32_t group) {
        if (touched_set[s].insert(group).second) touched[s].push_back(group);
    };
    // Remembers the plan's text index for each symbol of this model, including `kNoText` for names
    // struct_conn does not use, so that names repeated over many atoms are resolved once.
    std::unordered_map<SymbolId, std::uint32_t> text_indices;
    auto text_index = [&](SymbolId symbol) -> std::uint32_t {
        auto [it, inserted] = text_indices.try_emplace(symbol, kNoText);
        if (inserted)
            if (auto text = data.symbols.resolve(symbol))
                if (auto found = texts_.find(*text)) it->second = *found;
        return it->second;
    };
    auto observe = [&](std::size_t s, std::uint32_t asym, std::optional<std::int32_t> seq, SymbolId comp, SymbolId atom,
                       std::optional<SymbolId> alt, std::uint32_t a) {
        const std::uint32_t comp_text = text_index(comp);
        const std::uint32_t atom_text = text_index(atom);
        // A name that appears nowhere in the plan's texts cannot belong to a key, so the atom is
        // passed over before any key is built.
        if (comp_text == kNoText || atom_text == kNoText) return;
        auto group = sides_[s].groups.find(GroupKey{asym, comp_text, atom_text, seq_key(seq)});
        if (group == sides_[s].groups.end()) return;
        if (!alt) {
            groups[s][group->second].observe(a);
            touch(s, group->second);
            return;
        }
        const std::uint32_t alt_text = text_index(*alt);
        if (alt_text == kNoText) return;
        auto pair = sides_[s].pairs.find((std::uint64_t{group->second} << 32) | alt_text);
        if (pair == sides_[s].pairs.end()) return;
        pairs[s][pair->second].observe(a);
        // The group is listed even though the state went to the pair, since `first_partner_rows_`
        // is indexed by group and the row would otherwise be missed when findings are only
        // counted.
        touch(s, group->second);
    };
    const auto& chains = data.topology.chains;
    const auto& residues = data.topology.residues;
    const auto chunks = data.chunks.span();
    for (std::size_t c = 0; c < chains.size(); ++c) {
        auto range = chains.residues(core::ChainIndex(static_cast<std::uint32_t>(c)));
        if (!range) continue;
        const std::uint32_t label_text = text_index(chains.label[c]);
        // The author labels may be fewer than the chains; a chain beyond their end is matched by
        // its label alone.
        const SymbolId chain_auth = c < chains.auth_label.size() ? chains.auth_label[c] : core::NO_SYMBOL;
        const std::uint32_t auth_text = chain_auth != core::NO_SYMBOL ? text_index(chain_auth) : kNoText;
        // A chain whose names occur nowhere in the plan's texts is skipped with all its residues.
        if (label_text == kNoText && auth_text == kNoText) continue;
        for (std::uint32_t r = range->first; r < range->end && r < residues.size(); ++r) {
            const auto auth_seq = sequence_number(residues.auth_number[r]);
            auto label_seq = sequence_number(residues.number[r]);
            // Mirrors the fallback in `endpoint`; without it, residues that have only an author
            // number would never meet their label keys.
            if (!label_seq) label_seq = auth_seq;
            const bool by_label =
                label_text != kNoText && sides_[0].residues.contains(residue_key(label_text, label_seq));
            const bool by_author =
                auth_text != kNoText && sides_[1].residues.contains(residue_key(auth_text, auth_seq));
            // Residues that no row names stop here, before any of their atoms is looked up.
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
                if (by_label && name && component) observe(0, label_text, label_seq, *component, *name, alt, a);
                if (by_author) {
                    const SymbolId auth_name = chunk->auth_name(row);
                    // An atom without an author name is matched on the author side by its ordinary
                    // name, and the component below falls back in the same way.
                    std::optional<SymbolId> atom_name =
                        auth_name != core::NO_SYMBOL ? std::optional<SymbolId>(auth_name) : name;
                    std::optional<SymbolId> comp =
                        residue_auth_comp != core::NO_SYMBOL ? std::optional<SymbolId>(residue_auth_comp) : component;
                    if (atom_name && comp) observe(1, auth_text, auth_seq, *comp, *atom_name, alt, a);
                }
            }
        }
    }

    // An alternate location names its own key from the row on which the
    // symbol table first holds its text; before that the key has none.
    std::unordered_map<std::uint32_t, bool> known;
    // Caches whether the table holds the text now, then corrects for types this model gained from
    // struct_conn itself. If such a type first occurs in row 5, an alternate location with the
    // same spelling counts as unknown in row 3 and as known from row 5 on.
    auto alt_known = [&](std::uint32_t text, std::uint32_t row) {
        auto [it, inserted] = known.try_emplace(text, false);
        if (inserted) it->second = data.symbols.get(texts_.text(text)).has_value();
        if (!it->second) return false;
        auto type = type_of_text_.find(text);
        return type == type_of_text_.end() || !added[type->second] || row >= first_type_row_[type->second];
    };
    // An endpoint whose alternate location is absent or not yet known is looked up by its group,
    // which means among the atoms without an alternate location. Null means no atom was recorded
    // for the key.
    auto state = [&](std::size_t s, const Endpoint& e, std::uint32_t row) -> const Match* {
        if (e.group == kNone) return nullptr;
        const bool own = e.alt != kNoText && alt_known(e.alt, row);
        const auto& states = own ? pairs[s] : groups[s];
        auto it = states.find(own ? e.pair : e.group);
        return it == states.end() ? nullptr : &it->second;
    };
    // The label side is tried first. The author side decides when the label side found no atom and
    // also when it found several.
    auto resolve = [&](const std::array<Endpoint, 2>& partner, std::uint32_t row) -> std::optional<std::uint32_t> {
        for (std::size_t s = 0; s < 2; ++s)
            if (const Match* m = state(s, partner[s], row); m != nullptr && m->state == Match::State::Unique)
                return m->atom;
        return std::nullopt;
    };

    // Severities are taken once up front so that findings can be counted or offered without
    // building a diagnostic for each row.
    const core::Severity w3013 = Diagnostic(Code::warning(3013)).severity;
    // A partner no atom of this model carries (one in another model, or one
    // left out of the file) costs its bond only.
    const core::Severity w3016 = Diagnostic(Code::warning(3016)).severity;
    const core::Severity e3007 = Diagnostic(Code::error(3007)).severity;
    core::BondTableBuilder builder;
    auto bond = [&](const Row& c, std::uint32_t a, std::uint32_t b) {
        const core::OptionalSymbol type =
            c.type == kNoText ? core::OptionalSymbol() : core::OptionalSymbol(symbols.interned(c.type));
        // The lower atom index goes first whatever the order of the partners, so atoms 40 and 12
        // are stored as 12 and 40.
        builder.push(core::BondRecord{core::AtomIndex(std::min(a, b)), core::AtomIndex(std::max(a, b)), type, c.order,
                                      c.provenance});
    };
    // Both branches have to produce the same bonds in the same order and the same number of
    // findings of each severity; they differ in whether the details are built.
    if (findings.keeps()) {
        // Row by row, each finding built while the findings keep them.
        for (const Row& c : rows_) {
            // Symmetry is tested before the atoms are resolved, so such a row gives this finding
            // alone, even when its partners are missing too.
            if (c.symmetry != kNone) {
                findings.report(w3013, [&] {
                    return Diagnostic(Code::warning(3013))
                        .with_category(kStructConn)
                        .with_row(c.row)
                        .with_context("partner", symmetry_[c.symmetry].first)
                        .with_context("symmetry", symmetry_[c.symmetry].second);
                });
                continue;
            }
            auto a = resolve(c.partners[0], c.row);
            auto b = resolve(c.partners[1], c.row);
            if (!a || !b) {
                findings.report(w3016, [&] {
                    Diagnostic d = Diagnostic(Code::warning(3016)).with_category(kStructConn).with_row(c.row);
                    for (std::size_t p = 0; p < 2; ++p) {
                        // Only the partner that failed is described, under each side that names
                        // it.
                        if ((p == 0 ? a : b).has_value()) continue;
                        for (std::size_t side = 0; side < 2; ++side) {
                            if (auto text = partner_text(c.partners[p][side], side)) {
                                d.with_context(
                                    std::string(p == 0 ? "ptnr1 " : "ptnr2 ") + (side == 0 ? "label" : "author"),
                                    std::move(*text));
                            }
                        }
                    }
                    return d;
                });
                continue;
            }
            // Both partners came down to one atom, for instance through different sides; a bond
            // from an atom to itself is reported and not stored.
            if (*a == *b) {
                findings.report(
                    e3007, [&] { return Diagnostic(Code::error(3007)).with_category(kStructConn).with_row(c.row); });
                continue;
            }
            bond(c, *a, *b);
        }
    } else {
        // Nothing more is kept: only a row whose first partner names a key
        // some atom carries can resolve; every other row is counted.
        std::vector<std::uint32_t> candidates;
        for (std::size_t s = 0; s < 2; ++s)
            for (std::uint32_t group : touched[s])
                candidates.insert(candidates.end(), first_partner_rows_[s][group].begin(),
                                  first_partner_rows_[s][group].end());
        // A row can be reached through its label group and its author group, so duplicates must go
        // or its bond would be pushed twice. Sorting also restores the row order of the other
        // branch.
        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
        std::uint64_t settled = 0;
        for (std::uint32_t k : candidates) {
            const Row& c = rows_[k];
            if (c.symmetry != kNone) continue;
            auto a = resolve(c.partners[0], c.row);
            auto b = resolve(c.partners[1], c.row);
            if (!a || !b) continue;
            // Counts rows whose partners were both found, before the self-bond test, so that a
            // self-bond is not counted again as a missing partner below.
            ++settled;
            if (*a == *b) findings.count(e3007);
            else bond(c, *a, *b);
        }
        findings.count(w3013, symmetric_rows_);
        // What is left are the rows with a missing partner, including those never visited. With
        // 100 rows, 5 of them symmetric and 60 settled, 35 are counted. Settled rows are distinct
        // and not symmetric, so the subtraction cannot go below zero.
        findings.count(w3016, rows_.size() - symmetric_rows_ - settled);
    }
    // Also reached when no row gave a bond, so a model of a block with struct_conn always has its
    // bond table replaced.
    data.bonds = std::move(builder).finish_with_availability(true);
}

}  // namespace korvalin::cif::lower
