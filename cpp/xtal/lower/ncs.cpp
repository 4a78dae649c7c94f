/*
 * Lowers the NCS categories of the first data block into an NcsSet. Operators come first and go
 * straight into the set; ensembles, domains, limits and pairings collect in a separate NcsDomains,
 * where each limit is attached to a domain read before it. with_domains then checks the pairings
 * against both sides and joins them, consuming the set it is called on. operators_by_number
 * returns pointers into the set's map, so the set must outlive them and keep those entries.
 */
#include "xtal/lower/ncs.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>

namespace korvalin::xtal {

namespace {

// The shared helpers default to code 6012, so the calls here have to pass this one explicitly.
constexpr std::uint16_t kNcsCode = 6014;

// The identifier text, nothing also when it is blank.
std::optional<std::string> identifier_text(const cif::Category& category, std::string_view item, std::size_t row) {
    auto text = category.identifier(item, row);
    // Since blank text becomes nothing here, a returned value is never empty, which the ensemble
    // matching in lower_limits relies on.
    if (text && is_blank(*text)) return std::nullopt;
    return text;
}

std::optional<std::int32_t> sequence_number(const cif::Category& category, std::string_view item, std::size_t row) {
    const cif::CifValue* value = category.value(item, row);
    if (!value) return std::nullopt;
    auto n = value->as_integer();
    // Negative numbers are valid, so -5 is kept. A value outside 32 bits, such as 2147483648, is
    // treated like an unreadable one: nothing is returned and no finding is made.
    if (!n || *n < std::numeric_limits<std::int32_t>::min() || *n > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*n);
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only A to Z are folded, so the result does not depend on the locale and bytes of
        // non-ASCII characters must match exactly.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

void lower_ncs_operators(const cif::Category& category, NcsSet& set, std::vector<core::Diagnostic>& diagnostics) {
    for (std::size_t r = 0; r < category.row_count(); ++r) {
        auto id = required_identifier(category, "id", r, diagnostics, kNcsCode);
        auto code = required_identifier(category, "code", r, diagnostics, kNcsCode);
        // Stays empty when the code is missing or unknown, which keeps such a row apart from one
        // that says "given" (false).
        std::optional<bool> generate;
        if (code) {
            if (equals_ignoring_ascii_case(*code, "given")) {
                generate = false;
            } else if (equals_ignoring_ascii_case(*code, "generate")) {
                generate = true;
            } else {
                diagnostics.push_back(malformed(category.name(), r, "code", kNcsCode).with_context("value", *code));
            }
        }
        // The transform is read even when the id or code has failed, so one row can report all
        // three problems at once.
        auto transform = read_affine(category, r, kNcsCode);
        if (!transform) diagnostics.push_back(std::move(transform.error()));
        // Only complete rows are inserted, so a repeated id is noticed only between rows that are
        // otherwise good.
        if (!id || !generate || !transform) continue;
        NcsOperator op{*id, optional_text(category, "details", r), *transform, *generate};
        auto [it, inserted] = set.operators.try_emplace(*id, std::move(op));
        if (!inserted) {
            diagnostics.push_back(malformed(category.name(), r, "id", kNcsCode).with_context("value", *id));
        }
    }
}

void lower_ensembles(const cif::Category& category, NcsDomains& domains, std::vector<core::Diagnostic>& diagnostics) {
    for (std::size_t r = 0; r < category.row_count(); ++r) {
        auto id = identifier_text(category, "id", r);
        if (!id) {
            diagnostics.push_back(malformed(category.name(), r, "id", kNcsCode));
            continue;
        }
        // Repeated ids are kept as separate entries. Blank details become absent here, whereas
        // operator details go through optional_text and keep them.
        domains.ensembles.push_back(
            NcsEnsemble{*id, identifier_text(category, "details", r), identifier_text(category, "point_group", r)});
    }
}

void lower_domains(const cif::Category& category, NcsDomains& domains, std::vector<core::Diagnostic>& diagnostics) {
    for (std::size_t r = 0; r < category.row_count(); ++r) {
        auto id = identifier_text(category, "id", r);
        if (!id) {
            diagnostics.push_back(malformed(category.name(), r, "id", kNcsCode));
            continue;
        }
        // The limits start empty and are filled by lower_limits. A domain without an ensemble gets
        // "", which no ensemble id given in a limit row can equal.
        domains.domains.push_back(NcsDomain{*id,
                                            identifier_text(category, "pdbx_ens_id", r).value_or(""),
                                            identifier_text(category, "details", r),
                                            {}});
    }
}

void lower_limits(const cif::Category& category, NcsDomains& domains, std::vector<core::Diagnostic>& diagnostics) {
    for (std::size_t r = 0; r < category.row_count(); ++r) {
        auto dom_id = identifier_text(category, "dom_id", r);
        auto beg = ncs_residue(category, "beg", r);
        auto end = ncs_residue(category, "end", r);
        // One finding under "dom_id" covers a missing domain id and an unusable beginning or end
        // alike.
        if (!dom_id || !beg || !end) {
            diagnostics.push_back(malformed(category.name(), r, "dom_id", kNcsCode));
            continue;
        }
        auto ens_id = identifier_text(category, "pdbx_ens_id", r);
        NcsDomain* target = nullptr;
        // The first match in row order wins. With domain A in ensembles 1 and 2, a limit naming A
        // and 2 goes to the second; one naming only A goes to the first. The pointer stays valid
        // because this stage adds no domains.
        for (NcsDomain& domain : domains.domains) {
            if (domain.id == *dom_id && (!ens_id || domain.ens_id == *ens_id)) {
                target = &domain;
                break;
            }
        }
        if (!target) {
            diagnostics.push_back(malformed(category.name(), r, "dom_id", kNcsCode));
            continue;
        }
        target->limits.push_back(
            NcsDomainLimit{std::move(*beg), std::move(*end), identifier_text(category, "pdbx_component_id", r)});
    }
}

// Only the presence of the ids is checked here; whether they name a domain or operator is left to
// with_domains, which sees both sides.
void lower_pairings(const cif::Category& category, NcsDomains& domains, std::vector<core::Diagnostic>& diagnostics) {
    for (std::size_t r = 0; r < category.row_count(); ++r) {
        auto dom_id_1 = identifier_text(category, "dom_id_1", r);
        auto dom_id_2 = identifier_text(category, "dom_id_2", r);
        auto oper_id = identifier_text(category, "oper_id", r);
        if (!dom_id_1 || !dom_id_2 || !oper_id) {
            diagnostics.push_back(malformed(category.name(), r, "oper_id", kNcsCode));
            continue;
        }
        domains.pairings.push_back(
            NcsPairing{identifier_text(category, "ens_id", r).value_or(""), *dom_id_1, *dom_id_2, *oper_id});
    }
}

}  // namespace

std::optional<NcsResidue> ncs_residue(const cif::Category& category, std::string_view prefix, std::size_t row) {
    std::string item(prefix);
    // All five names share one buffer: it is cut back to the prefix, then extended, so "beg"
    // becomes "beg_label_asym_id" and next "beg_label_comp_id". The returned reference holds good
    // only until the next call, so each name is used up before another is built.
    auto named = [&](std::string_view suffix) -> const std::string& {
        item.resize(prefix.size());
        item += suffix;
        return item;
    };
    NcsResidue residue;
    residue.label_asym_id = identifier_text(category, named("_label_asym_id"), row);
    residue.label_comp_id = identifier_text(category, named("_label_comp_id"), row);
    residue.label_seq_id = sequence_number(category, named("_label_seq_id"), row);
    residue.auth_asym_id = identifier_text(category, named("_auth_asym_id"), row);
    residue.auth_seq_id = sequence_number(category, named("_auth_seq_id"), row);
    // A label chain is enough by itself, even without a sequence number. An author chain counts
    // only together with its number, so auth_asym_id "A" alone gives nothing.
    if (!residue.label_asym_id && !(residue.auth_asym_id && residue.auth_seq_id)) return std::nullopt;
    return residue;
}

std::expected<NcsSet, core::Diagnostic> NcsSet::with_domains(NcsDomains installed) && {
    auto has_domain = [&](const std::string& id) {
        for (const NcsDomain& domain : installed.domains) {
            if (domain.id == id) return true;
        }
        return false;
    };
    // Ensemble ids of pairings are not compared with the ensembles. A failure returns before
    // anything is moved, so this set is then unchanged.
    for (const NcsPairing& pairing : installed.pairings) {
        if (!operators.contains(pairing.oper_id) || !has_domain(pairing.dom_id_1) || !has_domain(pairing.dom_id_2)) {
            return std::unexpected(core::Diagnostic(core::Code::error(kNcsCode))
                                       .with_context("category", "struct_ncs_ens_gen")
                                       .with_context("value", pairing.oper_id));
        }
    }
    domains = std::move(installed);
    // *this is an lvalue even in an && method; without the move the whole set would be copied.
    return std::move(*this);
}

std::expected<NcsSet, core::Findings> lower_ncs(const cif::Document& document) {
    NcsSet set;
    if (document.blocks.empty()) return set;
    const cif::DataBlock& block = document.blocks.front();
    std::vector<core::Diagnostic> diagnostics;
    if (const cif::Category* operators = block.find("struct_ncs_oper")) {
        lower_ncs_operators(*operators, set, diagnostics);
        // Stopping here keeps with_domains from judging pairings against an operator map that
        // lacks the failed rows.
        if (!diagnostics.empty()) return std::unexpected(core::Findings(std::move(diagnostics)));
    }
    NcsDomains domains;
    using Stage = void (*)(const cif::Category&, NcsDomains&, std::vector<core::Diagnostic>&);
    constexpr std::pair<std::string_view, Stage> kStages[] = {
        {"struct_ncs_ens", lower_ensembles},
        {"struct_ncs_dom", lower_domains},
        {"struct_ncs_dom_lim", lower_limits},
        {"struct_ncs_ens_gen", lower_pairings},
    };
    // Findings are tested only after all four stages, so one cause can show up twice: a domain row
    // without an id is reported, and so is a limit whose domain is therefore not found.
    // lower_limits must stay behind lower_domains, as it searches the domains already read.
    for (const auto& [name, stage] : kStages) {
        if (const cif::Category* category = block.find(name)) stage(*category, domains, diagnostics);
    }
    if (!diagnostics.empty()) return std::unexpected(core::Findings(std::move(diagnostics)));
    auto installed = std::move(set).with_domains(std::move(domains));
    if (!installed) return std::unexpected(core::Findings(std::move(installed.error())));
    return std::move(*installed);
}

std::vector<const NcsOperator*> operators_by_number(const NcsSet& set) {
    // A decimal id as its digits without leading zeros, so that length then
    // text orders them as numbers; none for another id.
    const auto digits = [](std::string_view id) -> std::optional<std::string_view> {
        if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        // For "007" the first other digit is at 2, leaving "7". For "000" the search gives npos,
        // so the minimum picks the last position and leaves "0" instead of an empty text.
        const std::size_t first = std::min(id.find_first_not_of('0'), id.size() - 1);
        return id.substr(first);
    };
    std::vector<const NcsOperator*> out;
    out.reserve(set.operators.size());
    for (const auto& entry : set.operators) out.push_back(&entry.second);
    // Comparing length before text orders numbers of any size without converting them, so long ids
    // cannot overflow: "9" precedes "10" because it is shorter. Two non-numeric ids compare as
    // equal, as do "7" and "007"; the stable sort then keeps the byte order of the map.
    std::stable_sort(out.begin(), out.end(), [&](const NcsOperator* a, const NcsOperator* b) {
        const auto x = digits(a->id), y = digits(b->id);
        if (!x || !y) return x.has_value() && !y.has_value();
        return x->size() != y->size() ? x->size() < y->size() : *x < *y;
    });
    return out;
}

}  // namespace korvalin::xtal
