// The Python Structure: one immutable structure snapshot, shared with every
// view and array handed out from it.
#pragma once

#include <memory>

#include <nanobind/nanobind.h>

#include "core/structure/structure.hpp"

namespace korvalin::chem::pattern {
class SmartsTarget;
}

namespace korvalin::python {

struct PyStructure {
    core::Structure handle;
    // The structure made ready for SMARTS matching, by the first match and
    // kept for the next ones (the snapshot never changes).
    std::shared_ptr<const chem::pattern::SmartsTarget> smarts_target = nullptr;

    // A small structure's payload is dropped at the thread's next call
    // without the interpreter lock (execution::keep_to_drop).
    ~PyStructure();

    // A new Python Structure holding `structure` (no copy of the payload).
    static nanobind::object wrap(core::Structure structure);
    // The structure behind `object` when its models share one atom axis;
    // raises PolicyError (E6003) for a ragged ensemble.
    static core::Structure require_resolved(const PyStructure& object);
    static core::Structure require_resolved(const core::Structure& structure);
};

// Members of Structure defined beside their own concerns, added by bind_structure.
void add_model_members(nanobind::class_<PyStructure>& cls);         // models.cpp
void add_structure_operations(nanobind::class_<PyStructure>& cls);  // structure_operations.cpp

}  // namespace korvalin::python
