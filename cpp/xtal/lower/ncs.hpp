#pragma once
// Non-crystallographic symmetry as a file declares it (struct_ncs_oper,
// struct_ncs_ens, struct_ncs_dom, struct_ncs_dom_lim, struct_ncs_ens_gen),
// and its lowering from a parsed mmCIF document. Nothing is applied here.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cif/document/document.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/extensions.hpp"
#include "xtal/lower/category_transform.hpp"

namespace korvalin::xtal {

// An operator: "given" (its copy is already in the model) or "generate" (a
// copy still to be made). The numbers are finite; orthonormality is tested
// only when the operator is applied.
struct NcsOperator {
    std::string id;
    std::optional<std::string> details;
    AffineTransform transform;
    bool generate = false;

    friend bool operator==(const NcsOperator&, const NcsOperator&) = default;
};

struct NcsEnsemble {
    std::string id;
    std::optional<std::string> details;
    std::optional<std::string> point_group;

    friend bool operator==(const NcsEnsemble&, const NcsEnsemble&) = default;
};

struct NcsResidue {
    std::optional<std::string> label_asym_id;
    std::optional<std::string> label_comp_id;
    std::optional<std::int32_t> label_seq_id;
    std::optional<std::string> auth_asym_id;
    std::optional<std::int32_t> auth_seq_id;

    friend bool operator==(const NcsResidue&, const NcsResidue&) = default;
};

struct NcsDomainLimit {
    NcsResidue beg;
    NcsResidue end;
    std::optional<std::string> component_id;

    friend bool operator==(const NcsDomainLimit&, const NcsDomainLimit&) = default;
};

struct NcsDomain {
    std::string id;
    std::string ens_id;  // empty when the file gives none
    std::optional<std::string> details;
    std::vector<NcsDomainLimit> limits;

    friend bool operator==(const NcsDomain&, const NcsDomain&) = default;
};

// Which operator maps domain 1 onto domain 2.
struct NcsPairing {
    std::string ens_id;  // empty when absent
    std::string dom_id_1;
    std::string dom_id_2;
    std::string oper_id;

    friend bool operator==(const NcsPairing&, const NcsPairing&) = default;
};

// Ensembles, domains and pairings in file row order. Ensemble and domain ids
// need not be unique.
struct NcsDomains {
    std::vector<NcsEnsemble> ensembles;
    std::vector<NcsDomain> domains;
    std::vector<NcsPairing> pairings;

    bool empty() const noexcept { return ensembles.empty() && domains.empty() && pairings.empty(); }
    friend bool operator==(const NcsDomains&, const NcsDomains&) = default;
};

class NcsSet final : public core::ExtensionValue {
public:
    static constexpr std::string_view kExtensionKey = "korvalin.xtal.ncs.v1";

    std::map<std::string, NcsOperator> operators;  // by id, byte order
    NcsDomains domains;

    bool empty() const noexcept { return operators.empty() && domains.empty(); }

    // The set with `domains` installed, once every pairing names an existing
    // operator and two existing domain ids; the first pairing that does not
    // fails with E6014 ("category" = "struct_ncs_ens_gen", "value" = its
    // oper_id).
    std::expected<NcsSet, core::Diagnostic> with_domains(NcsDomains domains) &&;
};

// The operators in the order of their ids read as numbers: ids that are
// unsigned decimal integers in numeric order ("2" before "10", "007" as 7
// before "8"), then every other id in byte order.
std::vector<const NcsOperator*> operators_by_number(const NcsSet& set);

// Lowers the first data block's NCS categories. Operator rows are all
// examined and any finding ends the lowering before the domain categories;
// then ensembles, domains, limits and pairings are read (in that order,
// whatever the file's order) with one shared list of findings. Every finding
// is E6014 with ("category", "item", "row"[, "value"]), except the pairing
// check of `with_domains`.
std::expected<NcsSet, core::Findings> lower_ncs(const cif::Document& document);

// The residue of a limit row under the item prefix "beg" or "end", given by
// its label_asym_id, or by its author chain and number when it has no label
// (as refinement programs write NCS domains); nothing when it has neither.
// Blank texts count as absent; unreadable sequence numbers are left absent.
std::optional<NcsResidue> ncs_residue(const cif::Category& category, std::string_view prefix, std::size_t row);

}  // namespace korvalin::xtal
