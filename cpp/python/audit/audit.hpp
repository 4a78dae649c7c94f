// The audit submodule: policy spaces, their plans and the audit run. Shared
// by the two sources that register its classes.
#pragma once

#include <string_view>

#include <nanobind/nanobind.h>

#include "audit/plan/plan.hpp"

namespace korvalin::python::audit {

// The native object behind AuditPlan: the engine's plan, unchanged.
struct PyAuditPlan {
    korvalin::audit::RunPlan plan;
};

// The error to raise for a planning or audit error of the engine: the class
// chosen from its code, its message, the diagnostic as the one finding.
nanobind::python_error plan_error(const korvalin::audit::PlanError& error);

// Registers PolicySpace and AuditPlan.
void bind_space(nanobind::module_& m);
// Registers Decision.
void bind_decision(nanobind::module_& m);

}  // namespace korvalin::python::audit
