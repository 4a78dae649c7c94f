// The six surface-area keywords shared by every Python operation that
// measures a structure's accessible area under a policy (analysis.sasa,
// analysis.residue_sasa, trajectory.sasa_stream): `probe`, `method`,
// `n_points`, `hetero`, `metals`, `radii`, each optional.
//
//   const SasaKeywords words = SasaKeywords::read(probe, method, n_points, hetero, metals, radii);
//   const core::AnalysisPolicy* given = ...;            // the caller's policy, if any
//   SasaSetup setup = sasa_options(words, given);       // table first, then the words
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nanobind/nanobind.h>

#include "core/contract/policy.hpp"
#include "python/common/radius_tables.hpp"
#include "surface/exposure/structure_sasa.hpp"

namespace korvalin::python::governed {

// The keywords converted in declaration order; None is the same as absent.
// A wrong type raises TypeError naming the keyword; an n_points below 0 or
// above 65535 raises OverflowError.
struct SasaKeywords {
    std::optional<float> probe;
    std::optional<std::string> method;
    std::optional<std::uint16_t> points;
    std::optional<std::string> hetero;
    std::optional<std::string> metals;
    std::optional<std::string> radii;

    static SasaKeywords read(nanobind::handle probe, nanobind::handle method, nanobind::handle points,
                             nanobind::handle hetero, nanobind::handle metals, nanobind::handle radii);
};

// The radius table chosen under the caller's policy (never the run's
// default one) and the options built from the words with that table.
struct SasaSetup {
    tables::VdwUnderPolicy radii;
    surface::SasaOptions options;
};

// Resolves the radius table first (its error wins over a bad word), then
// the words: KorvalinValueError for a bad count, method, hetero class or
// metal fallback; the table store's class for a metal table it cannot give.
SasaSetup sasa_options(const SasaKeywords& words, const core::AnalysisPolicy* given);

}  // namespace korvalin::python::governed
