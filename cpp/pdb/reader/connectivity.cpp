// Bonds stated by the file: CONECT by atom serial, LINK and SSBOND by atom
// name, residue and chain; merged into the bond table when the read finishes.

#include <algorithm>
#include <cstring>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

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
        default: return false;
    }
}

void ReadState::conect(const SourceLine& source) {
    const std::string_view text = source.text;
    // Plain decimal serials, the usual form, are read without the general rules.
    auto serial = fixed::plain_number_at<7, 11>(text).transform([](std::uint32_t v) { return std::int64_t{v}; });
    if (!serial) serial = hybrid36::decode(fixed::raw_field(text, 7, 11), hybrid36::kSerialWidth);
    if (!serial || *serial < 0 || *serial > 0xFFFF'FFFFll) {
        findings.push(core::Diagnostic(core::Code::error(1202))
                          .with_message("CONECT source serial could not be read")
                          .at(source.span()));
        return;
    }
    // CONECT records usually close the file, each naming up to four partners
    // in its first 31 columns (writers seldom pad them to 80): the list takes
    // room for the lines left once rather than growing by copies.
    if (connections.empty() && source.offset < text_bytes) {
        constexpr std::uint64_t kMostRows = std::uint64_t{1} << 14;
        connections.reserve(static_cast<std::size_t>(std::min(kMostRows, ((text_bytes - source.offset) / 32 + 1) * 4)));
    }
    // The four partner fields, each at its own constant columns so that the
    // usual plain number is read in a few word operations.
    const auto partner = [&](auto first_column) [[gnu::always_inline]] {
        constexpr std::uint32_t first = decltype(first_column)::value;
        // Fields past the line end, and blank ones, name no partner.
        if (first > text.size()) return;
        if (first + 4 <= text.size()) {
            std::uint32_t head;
            std::memcpy(&head, text.data() + first - 1, 4);
            if (head == 0x20202020u && text[first + 3] == ' ') return;
        } else if (text.substr(first - 1).find_first_not_of(' ') == std::string_view::npos) {
            return;
        }
        if (const auto plain = fixed::plain_number_at<first, first + 4>(text)) {
            connections.push(Connection{static_cast<std::uint32_t>(*serial), *plain, source.span()});
            return;
        }
        const std::string_view raw = fixed::raw_field(text, first, first + 4);
        if (fixed::trim(raw).empty()) return;
        const auto decoded = hybrid36::decode(raw, hybrid36::kSerialWidth);
        if (!decoded || *decoded < 0 || *decoded > 0xFFFF'FFFFll) {
            findings.push(core::Diagnostic(core::Code::error(1202))
                              .with_message("CONECT target serial could not be read")
                              .at(source.span()));
            return;
        }
        connections.push(
            Connection{static_cast<std::uint32_t>(*serial), static_cast<std::uint32_t>(*decoded), source.span()});
    };
    partner(std::integral_constant<std::uint32_t, 12>{});
    partner(std::integral_constant<std::uint32_t, 17>{});
    partner(std::integral_constant<std::uint32_t, 22>{});
    partner(std::integral_constant<std::uint32_t, 27>{});
}

namespace {

void build_key(std::string& key, std::string_view line, std::string_view atom_name, std::string_view alt,
               std::array<std::uint32_t, 2> chain, std::array<std::uint32_t, 2> number,
               std::array<std::uint32_t, 2> insertion) {
    auto part = [&](std::array<std::uint32_t, 2> columns) {
        return columns[0] == columns[1] ? fixed::column(line, columns[0]) : fixed::field(line, columns[0], columns[1]);
    };
    const std::string_view pieces[] = {atom_name, alt, part(chain), part(number), part(insertion)};
    std::size_t size = std::size(pieces) - 1;
    for (const std::string_view piece : pieces) size += piece.size();
    // Sized once and written in place: keys fit the string's own buffer.
    key.resize(size);
    char* out = key.data();
    for (std::size_t i = 0; i < std::size(pieces); ++i) {
        if (i != 0) *out++ = '|';
        for (const char c : pieces[i]) *out++ = c;
    }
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
    const std::size_t a = endpoint_number(std::move(key_a));
    const std::size_t b = endpoint_number(std::move(key_b));
    link_requests.push(LinkRequest{a, b, source.span(), is_ssbond});
}

std::size_t ReadState::endpoint_number(std::string key) {
    std::size_t shared_keys = 0;
    if (shared_) {
        if (const auto number = shared_->endpoint_keys.find(key)) return *number;
        shared_keys = shared_->endpoint_keys.size();
    }
    const std::size_t number = shared_keys + endpoint_keys.add(std::move(key));
    if (endpoint_atoms.size() <= number) endpoint_atoms.resize(number + 1);
    return number;
}

const std::string& ReadState::endpoint_text(std::size_t number) const noexcept {
    const std::size_t shared_keys = shared_ ? shared_->endpoint_keys.size() : 0;
    if (number < shared_keys) return shared_->endpoint_keys.text(number);
    return endpoint_keys.text(number - shared_keys);
}

void ReadState::link(const SourceLine& source) {
    const std::string_view text = source.text;
    if (!is_identity(text)) {
        findings.push(core::Diagnostic(core::Code::warning(3013)).at(source.span()));
        return;
    }
    std::string a =
        link_identity(text, fixed::field(text, 13, 16), fixed::column(text, 17), {22, 22}, {23, 26}, {27, 27});
    std::string b =
        link_identity(text, fixed::field(text, 43, 46), fixed::column(text, 47), {52, 52}, {53, 56}, {57, 57});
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

void ReadState::fill_endpoints(std::string_view line, core::AtomIndex atom, core::Element element,
                               core::SymbolId name_id) {
    // Most atoms have a name no key asks for: that is decided once per name
    // symbol (a name's symbol stands for its text) while the keys stay as they
    // are, and so is which keys may ask for the others.
    constexpr std::size_t kVerdictNames = 1u << 16;
    const std::size_t shared_keys = shared_ ? shared_->endpoint_keys.size() : 0;
    const std::size_t keys = shared_keys + endpoint_keys.size();
    if (keys != endpoint_verdict_keys_) {
        endpoint_name_verdicts_.clear();
        endpoint_number_verdict_ = NumberVerdict{};
        endpoint_verdict_keys_ = keys;
    }
    const bool cached = name_id < kVerdictNames;
    std::uint8_t verdict = cached && name_id < endpoint_name_verdicts_.size() ? endpoint_name_verdicts_[name_id] : 0;
    if (verdict == kNamedByNoKey) return;
    if (verdict == 0) {
        const std::string_view name = fixed::field(line, 13, 16);
        const bool by_shared = shared_ && shared_->endpoint_keys.may_name(name);
        verdict = by_shared ? kNamedBySharedKey : endpoint_keys.may_name(name) ? kNamedByOwnKey : kNamedByNoKey;
        if (cached) {
            // Grown at least twofold: names come in as new symbols, one
            // above the other. The slots past the name are unjudged (0).
            if (name_id >= endpoint_name_verdicts_.size()) {
                endpoint_name_verdicts_.resize(
                    std::min(kVerdictNames,
                             std::max<std::size_t>(std::size_t{name_id} + 1, 2 * endpoint_name_verdicts_.size() + 64)),
                    0);
            }
            endpoint_name_verdicts_[name_id] = verdict;
        }
        if (verdict == kNamedByNoKey) return;
    }
    const bool named_shared = verdict == kNamedBySharedKey;
    // Keys name few residues: an atom of another residue number needs no key.
    // The residue-number text is that of columns 23-26 and of the byte after
    // them (a character it continues empties the field): the atoms of a
    // residue share those five bytes, by which the last verdict is kept. A
    // line that ends before them is judged alone.
    std::uint64_t number_bytes = 0;
    if (line.size() >= 27) {
        std::uint32_t columns;
        std::memcpy(&columns, line.data() + 22, 4);
        number_bytes = columns | (std::uint64_t{static_cast<unsigned char>(line[26])} << 32) | (std::uint64_t{1} << 40);
    }
    NumberVerdict& last = endpoint_number_verdict_;
    if (number_bytes == 0 || !last.valid || last.number != number_bytes || last.shared != named_shared) {
        const std::string_view number_text = fixed::field(line, 23, 26);
        const bool named =
            (named_shared && shared_->endpoint_keys.may_number(number_text)) || endpoint_keys.may_number(number_text);
        last = NumberVerdict{number_bytes, named_shared, named, number_bytes != 0};
    }
    if (!last.named) return;
    const std::string_view name = fixed::field(line, 13, 16);
    const std::string_view alt = fixed::field(line, 17, 17);
    auto fill = [&](std::string_view alt_text) {
        build_key(key_buffer, line, name, alt_text, {22, 22}, {23, 26}, {27, 27});
        std::optional<std::size_t> number;
        if (named_shared) number = shared_->endpoint_keys.find(key_buffer);
        if (!number) {
            if (const auto own = endpoint_keys.find(key_buffer)) number = shared_keys + *own;
        }
        if (number && !endpoint_atoms[*number]) endpoint_atoms[*number] = std::pair{atom, element};
    };
    fill(alt);
    if (!alt.empty()) fill("");
}

void ReadState::merge_bonds() {
    auto pair_key = [](core::AtomIndex a, core::AtomIndex b) {
        if (b < a) std::swap(a, b);
        return (static_cast<std::uint64_t>(a.value()) << 32) | b.value();
    };
    auto accounted = [&](std::uint32_t serial) {
        return !discarded_serials_.empty() && discarded_serials_.contains(serial);
    };

    // CONECT: each distinct serial pair is resolved once, and only pairs whose
    // serials both belong to this pass are looked at: every other pair is
    // unresolved. The bonds are kept as atom-pair keys (smaller atom in the
    // high half): every CONECT bond is alike but for its atoms, so a pair
    // named again, from either end, is one bond.
    // Keys of pairs named from their smaller atom come in order when the
    // records do; those named back from the larger atom are kept apart.
    std::vector<std::uint64_t> conect_keys;
    std::vector<std::uint64_t> named_back;
    enum class Outcome : std::uint8_t { Unresolved, Bonded, Dropped, SelfBond };
    // The serials of this pass: the atoms' and the dropped hydrogens'.
    std::size_t known_count = serial_count_;
    for (const std::uint32_t serial : discarded_serials_) {
        if (!atom_of_serial(serial)) ++known_count;
    }
    std::vector<std::uint32_t> known;
    // A serial no atom carries (an atom deleted after the records were
    // written) costs its bond only, like a LINK endpoint that names no atom.
    const core::Severity unresolved_severity = core::Diagnostic(core::Code::warning(3016)).severity;
    const core::Severity self_severity = core::Diagnostic(core::Code::error(3007)).severity;
    auto connect = [&](const ConnectionList& list) {
        const auto pairs = list.pairs();
        if (pairs.empty()) return;
        std::vector<Outcome> outcomes(pairs.size(), Outcome::Unresolved);
        std::uint64_t unresolved = list.rows().size();
        std::uint64_t self_bonds = 0;
        // Resolves a pair whose serials both belong to this pass, `a` the
        // atom of its source serial; any other pair stays unresolved.
        auto resolve = [&](std::size_t p, std::optional<std::uint32_t> a) {
            if (!a && !accounted(pairs[p].serial)) return;
            const auto b = atom_of_serial(pairs[p].partner);
            if (!b && !accounted(pairs[p].partner)) return;
            unresolved -= pairs[p].rows;
            if (!a || !b) {
                // A bond to a hydrogen dropped on reading goes with that hydrogen.
                outcomes[p] = Outcome::Dropped;
            } else if (*a == *b) {
                outcomes[p] = Outcome::SelfBond;
                self_bonds += pairs[p].rows;
            } else {
                outcomes[p] = Outcome::Bonded;
                (*a < *b ? conect_keys : named_back).push_back(pair_key(core::AtomIndex(*a), core::AtomIndex(*b)));
            }
        };
        // Either list may take every pair that this pass's serials can
        // resolve (records name each bond from both ends; a serial seldom has
        // more than four partners), and the first takes the second's at the end.
        const std::size_t room = std::min(pairs.size(), 4 * known_count + 16);
        conect_keys.reserve(conect_keys.size() + named_back.size() + room);
        named_back.reserve(named_back.size() + room);
        // The pass's own records name its own atoms: every pair is looked at
        // once. A list shared by the models of an ensemble is looked through
        // by this pass's serials when it holds more pairs than they are.
        if (&list == &connections || pairs.size() <= known_count) {
            for (std::size_t p = 0; p < pairs.size(); ++p) resolve(p, atom_of_serial(pairs[p].serial));
        } else {
            // More pairs than serials (a shared list, a model of few atoms).
            if (known.empty()) {
                known.assign(serials_.begin(), serials_.begin() + static_cast<std::ptrdiff_t>(serial_count_));
                for (const std::uint32_t serial : discarded_serials_) {
                    if (!atom_of_serial(serial)) known.push_back(serial);
                }
            }
            auto is_known = [&](std::uint32_t serial) { return atom_of_serial(serial) || accounted(serial); };
            for (const std::uint32_t serial : known) {
                const auto atom = atom_of_serial(serial);
                const auto from = list.pairs_from(serial);
                if (from.size() <= known.size()) {
                    for (const std::size_t p : from) {
                        if (is_known(pairs[p].partner)) resolve(p, atom);
                    }
                } else {
                    for (const std::uint32_t partner : known) {
                        if (const auto p = list.find(serial, partner)) resolve(*p, atom);
                    }
                }
            }
        }
        // One finding per record partner, in file order, while there is room.
        const auto rows = list.rows();
        for (std::size_t i = 0; i < rows.size() && unresolved + self_bonds != 0 && has_room(); ++i) {
            const Connection& connection = rows[i];
            const Outcome outcome = outcomes[list.pair_of(i)];
            if (outcome == Outcome::Unresolved) {
                findings.push(core::Diagnostic(core::Code::warning(3016))
                                  .at(connection.where)
                                  .with_context("serial a", connection.serial)
                                  .with_context("serial b", connection.partner));
                --unresolved;
            } else if (outcome == Outcome::SelfBond) {
                findings.push(core::Diagnostic(core::Code::error(3007))
                                  .at(connection.where)
                                  .with_context("serial", connection.serial));
                --self_bonds;
            }
        }
        findings.count(unresolved_severity, unresolved);
        findings.count(self_severity, self_bonds);
    };
    if (shared_) connect(shared_->connections);
    connect(connections);
    // Sorted by pair, each pair once: the two lists sorted apart (the first
    // usually is already) and merged from the back, in the room the first
    // list took for both.
    for (auto* keys : {&conect_keys, &named_back}) {
        if (!std::is_sorted(keys->begin(), keys->end())) std::sort(keys->begin(), keys->end());
    }
    std::size_t from_first = conect_keys.size();
    std::size_t from_second = named_back.size();
    conect_keys.resize(from_first + from_second);
    for (std::size_t out = conect_keys.size(); from_second != 0;) {
        if (from_first != 0 && conect_keys[from_first - 1] > named_back[from_second - 1]) {
            conect_keys[--out] = conect_keys[--from_first];
        } else {
            conect_keys[--out] = named_back[--from_second];
        }
    }
    conect_keys.erase(std::unique(conect_keys.begin(), conect_keys.end()), conect_keys.end());

    // LINK and SSBOND: each distinct request is resolved once. The kind of a
    // bond is interned at every request that makes one until it is held, as
    // each failure to intern it gives a finding.
    const core::Severity unbound_severity = core::Diagnostic(core::Code::warning(3016)).severity;
    constexpr std::string_view kKinds[] = {"covale", "disulf", "metalc"};
    std::optional<core::SymbolId> kind_symbols[3];
    struct Resolved {
        bool done = false;
        bool bound = false;
        bool has_bond = false;
        std::uint8_t kind = 0;
        core::AtomIndex atom_a;
        core::AtomIndex atom_b;
        std::size_t bond = 0;
    };
    std::vector<Resolved> resolved;
    // A bond is numbered by its CONECT key's position, or past them by its
    // position among the pairs the records add.
    std::vector<core::OptionalSymbol> conect_kinds;
    std::vector<core::BondRecord> added;
    std::unordered_map<std::uint64_t, std::size_t> added_pairs;
    auto bond_of_pair = [&](std::uint64_t key) -> std::pair<std::size_t, bool> {
        const auto at = std::lower_bound(conect_keys.begin(), conect_keys.end(), key);
        if (at != conect_keys.end() && *at == key) {
            if (conect_kinds.empty()) conect_kinds.assign(conect_keys.size(), core::OptionalSymbol::none());
            return {static_cast<std::size_t>(at - conect_keys.begin()), false};
        }
        const auto [it, inserted] = added_pairs.try_emplace(key, conect_keys.size() + added.size());
        return {it->second, inserted};
    };
    auto kind_of = [&](std::size_t bond) -> core::OptionalSymbol& {
        return bond < conect_keys.size() ? conect_kinds[bond] : added[bond - conect_keys.size()].kind;
    };
    std::uint64_t unbound = 0;
    std::uint64_t loose_self_bonds = 0;
    auto link = [&](const LinkList& list) {
        resolved.assign(list.distinct_count(), Resolved{});
        const auto rows = list.rows();
        bool room = has_room();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const LinkRequest& request = rows[i];
            Resolved& r = resolved[list.distinct_of(i)];
            if (!r.done) {
                r.done = true;
                const auto& a = endpoint_atoms[request.key_a];
                const auto& b = endpoint_atoms[request.key_b];
                if (a && b) {
                    r.bound = true;
                    r.atom_a = a->first;
                    r.atom_b = b->first;
                    if (request.ssbond) {
                        r.kind = 1;
                    } else if (is_metal(a->second.atomic_number()) || is_metal(b->second.atomic_number())) {
                        r.kind = 2;
                    }
                }
            }
            if (!r.bound) {
                if (!room) {
                    ++unbound;
                    continue;
                }
                findings.push(core::Diagnostic(core::Code::warning(3016))
                                  .at(request.where)
                                  .with_context("endpoint a", endpoint_text(request.key_a))
                                  .with_context("endpoint b", endpoint_text(request.key_b)));
                room = has_room();
                continue;
            }
            if (r.atom_a == r.atom_b) {
                // Like an unresolved endpoint, a record naming one atom twice only loses its bond.
                if (!room) {
                    ++loose_self_bonds;
                    continue;
                }
                findings.push(core::Diagnostic(core::Code::warning(3007))
                                  .at(request.where)
                                  .with_context("endpoint", endpoint_text(request.key_a)));
                room = has_room();
                continue;
            }
            std::optional<core::SymbolId>& held = kind_symbols[r.kind];
            if (!held) held = try_intern(kKinds[r.kind]);
            // Without room in the dictionary, intern gives the finding.
            const core::OptionalSymbol symbol(held ? *held : intern(kKinds[r.kind]));
            if (!held) room = has_room();
            if (!r.has_bond) {
                r.has_bond = true;
                const auto [bond, inserted] = bond_of_pair(pair_key(r.atom_a, r.atom_b));
                r.bond = bond;
                if (inserted) {
                    core::BondRecord record{r.atom_a, r.atom_b, symbol, core::BondOrder::Unknown,
                                            core::BondProvenance::File};
                    if (record.atom_b < record.atom_a) std::swap(record.atom_a, record.atom_b);
                    added.push_back(record);
                    continue;
                }
            }
            kind_of(r.bond) = symbol;
        }
    };
    if (shared_) link(shared_->link_requests);
    link(link_requests);
    // Findings past the room are only counted.
    findings.count(unbound_severity, unbound);
    findings.count(core::Severity::Loose, loose_self_bonds);

    // The table's rows in pair order: the CONECT keys merged with the pairs
    // the records added, which no CONECT key names.
    auto by_pair = [](const core::BondRecord& x, const core::BondRecord& y) {
        return x.atom_a != y.atom_a ? x.atom_a < y.atom_a : x.atom_b < y.atom_b;
    };
    std::sort(added.begin(), added.end(), by_pair);
    core::BondTableBuilder builder;
    builder.records.reserve(conect_keys.size() + added.size());
    std::size_t next_added = 0;
    for (std::size_t i = 0; i < conect_keys.size(); ++i) {
        const core::BondRecord bond{core::AtomIndex(static_cast<std::uint32_t>(conect_keys[i] >> 32)),
                                    core::AtomIndex(static_cast<std::uint32_t>(conect_keys[i])),
                                    conect_kinds.empty() ? core::OptionalSymbol::none() : conect_kinds[i],
                                    core::BondOrder::Unknown, core::BondProvenance::File};
        while (next_added < added.size() && by_pair(added[next_added], bond)) {
            builder.records.push_back(added[next_added++]);
        }
        builder.records.push_back(bond);
    }
    builder.records.insert(builder.records.end(), added.begin() + static_cast<std::ptrdiff_t>(next_added), added.end());
    data.bonds = std::move(builder).finish_with_availability(true);
}

}  // namespace korvalin::pdb::reader
