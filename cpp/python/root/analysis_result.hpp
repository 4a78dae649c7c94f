// Analysis and Coverage: the Python result of every governed operation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nanobind/nanobind.h>

#include "core/contract/analysis.hpp"

namespace korvalin::python {

// The record behind one Python Analysis. Texts are rendered once, when the
// record is made, but for the provenance's JSON, rendered from the record
// when it is first read (most callers never read it).
struct PyAnalysis {
    core::contract::Provenance provenance_record;
    std::vector<std::string> warnings;
    std::vector<std::string> assumptions;
    mutable std::optional<std::string> provenance;
    std::optional<std::string> indeterminacy;
    std::optional<std::vector<core::contract::PolicyField>> policy_reads;
    std::optional<std::string> estimand;
    // Shared with the run that made it (never changed), or null.
    std::shared_ptr<const std::vector<std::uint32_t>> atom_origin;
    std::string_view status;
    std::optional<nanobind::object> value;
    core::contract::Coverage coverage;
    std::optional<std::string_view> profile;
    // The notes of a unit cell the policy left unused (W6004 on "periodic"),
    // issued as korvalin.errors.AnalysisWarning when the record is finished.
    std::vector<std::string> cell_notes;

    // Builds the record of `analysis` holding `value` (pass none for an
    // indeterminate outcome, or to set it later with `with_value`).
    template <class T>
    static PyAnalysis create(const core::Analysis<T>& analysis, std::optional<nanobind::object> value) {
        return create(analysis, std::optional<std::vector<std::uint32_t>>(analysis.atom_origin), std::move(value));
    }

    // The same with the atom origin handed over: the caller has moved it out
    // of `analysis`, so that one index per analysed atom is not copied.
    template <class T>
    static PyAnalysis create(const core::Analysis<T>& analysis, std::optional<std::vector<std::uint32_t>>&& atom_origin,
                             std::optional<nanobind::object> value) {
        std::shared_ptr<const std::vector<std::uint32_t>> held;
        if (atom_origin) held = std::make_shared<const std::vector<std::uint32_t>>(std::move(*atom_origin));
        return create(analysis, std::move(held), std::move(value));
    }

    // The same with an atom origin shared with the run (null for none).
    template <class T>
    static PyAnalysis create(const core::Analysis<T>& analysis,
                             std::shared_ptr<const std::vector<std::uint32_t>> atom_origin,
                             std::optional<nanobind::object> value) {
        std::optional<core::contract::Indeterminacy> why;
        if (!analysis.is_determinate()) why = analysis.value.indeterminacy();
        return from_parts(why ? &*why : nullptr, analysis.status_text(), analysis.coverage, analysis.diagnostics,
                          analysis.assumptions, analysis.provenance, std::move(atom_origin), std::move(value));
    }

    PyAnalysis& with_value(nanobind::object object) {
        value = std::move(object);
        return *this;
    }

    // Moves the record into a new korvalin.Analysis, after issuing its cell
    // notes as warnings (a raising warnings filter raises instead).
    nanobind::object finish() &&;

    static PyAnalysis from_parts(const core::contract::Indeterminacy* indeterminacy, std::string_view status,
                                 const core::contract::Coverage& coverage,
                                 const std::vector<core::Diagnostic>& diagnostics,
                                 const std::vector<core::contract::Assumption>& assumptions,
                                 const core::contract::Provenance& provenance,
                                 std::optional<std::vector<std::uint32_t>> atom_origin,
                                 std::optional<nanobind::object> value);
    static PyAnalysis from_parts(const core::contract::Indeterminacy* indeterminacy, std::string_view status,
                                 const core::contract::Coverage& coverage,
                                 const std::vector<core::Diagnostic>& diagnostics,
                                 const std::vector<core::contract::Assumption>& assumptions,
                                 const core::contract::Provenance& provenance,
                                 std::shared_ptr<const std::vector<std::uint32_t>> atom_origin,
                                 std::optional<nanobind::object> value);
};

}  // namespace korvalin::python
