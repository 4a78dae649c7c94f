#pragma once
// The typed extensions an mmCIF-family read attaches from the categories it
// kept beside the atoms: the ModelCIF value with its per-atom pLDDT, then
// embedded component definitions, assemblies, NCS and crystal symmetry, each
// lowered by the component that owns it. Attaching never fails a read: a
// problem becomes a finding and the read's verdict weighs it with all the
// others.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cif/document/document.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/structure.hpp"
#include "modelcif/lower/lower.hpp"

namespace korvalin::engine::facade {

// True for exactly the eleven categories the lowerers below read (compared
// byte for byte, without a leading underscore): chem_comp, chem_comp_atom,
// chem_comp_bond, pdbx_struct_assembly, pdbx_struct_assembly_gen,
// pdbx_struct_oper_list, struct_ncs_oper, symmetry, symmetry_equiv,
// space_group and space_group_symop. The mmCIF reader keeps them whatever
// the category filter says.
bool keep_non_model_extension_category(std::string_view name) noexcept;

// Values to store on the read's structure, each under its type's key, in
// one pass at the end: the structure is taken apart and rebuilt once, not
// once for each value. Values are stored in the order they were added.
class PendingValues {
public:
    template <core::ExtensionType T>
    void add(T value) {
        values_.emplace_back(std::string(T::kExtensionKey), std::make_shared<const T>(std::move(value)));
    }
    template <core::ExtensionType T>
    void add(std::shared_ptr<const T> value) {
        values_.emplace_back(std::string(T::kExtensionKey), std::move(value));
    }

    // The space-group symbol for the entry metadata, where the reader set none.
    void space_group(std::string symbol) { space_group_ = std::move(symbol); }

    // `structure` with the values stored (on every model of a ragged
    // ensemble too); the read's own structure is taken, not copied.
    core::Structure apply(core::Structure structure) &&;

private:
    std::vector<std::pair<std::string, std::shared_ptr<const core::ExtensionValue>>> values_;
    std::optional<std::string> space_group_;
};

// A structure with the findings of the read so far.
struct Attached {
    core::Structure structure;
    std::vector<core::Diagnostic> findings;
};

// The finding of a ModelCIF error: E1901 with the error's text, category "ma_*".
core::Diagnostic model_error(const modelcif::ModelCifError& error);

// A structure with the collected findings of the read so far.
struct AttachedModel {
    core::Structure structure;
    core::Diagnostics findings;
};

// Attaches what the ModelCIF projection (or lowering) made:
//   - an error becomes `model_error` and nothing is attached;
//   - otherwise its findings join `findings`; a value without categories is
//     dropped; else the per-atom pLDDT column is stored as "plddt" and the
//     value under "korvalin.modelcif.v1". A pLDDT mapping that fails gives
//     E1901 (category "ma_qa_metric_local") at severity Loose: the value is
//     attached all the same and the read goes on, even in strict mode.
AttachedModel attach_model(core::Structure structure, core::Diagnostics findings,
                           modelcif::ModelResult<modelcif::LoweredModelCif> model);

// A finding of symmetry, assembly or NCS metadata that could not be lowered,
// whose extension is left out: it costs no atoms, so it weighs as a warning
// that fails a strict read only (its severity lowered to Strict at most).
core::Diagnostic metadata_finding(core::Diagnostic finding);

// Attaches, in this order and each on the structure the step before left:
//   - the embedded component definitions (the chem_comp categories are taken
//     out of `document`); malformed definitions give one W3206 (category
//     "chem_comp_atom", "problems" = their count, "first" = the one-line form
//     of the first) and no extension;
//   - the assemblies, the NCS operators and the crystal symmetry: a lowering
//     that fails appends all its findings as `metadata_finding`s and attaches
//     nothing; an empty result attaches nothing. A space-group name that
//     resolves to no setting is a finding too, beside whatever the number
//     gave.
// A failed step never stops the later ones. New findings are appended after
// `findings`; the values found are stored together at the end, the
// structure record rebuilt once (taken over when the read owns it alone).
Attached attach_non_model(cif::Document& document, core::Structure structure, std::vector<core::Diagnostic> findings);

}  // namespace korvalin::engine::facade
