// The families of the korvalin.compare bindings, added by `bind_compare` in
// the submodule's fixed order.
#pragma once

#include <span>
#include <vector>

#include <nanobind/nanobind.h>

#include "compare/alignment/seed_search.hpp"
#include "python/common/coordinates.hpp"

namespace korvalin::python::compare_bindings {

// CeAlignment, CadScore, ContactSimilarity, ce_align, contact_areas,
// cad_score, contact_similarity (compare_alignment.cpp).
void register_alignment_and_contacts(nanobind::module_& m);

// ChainAssignment, assign_chains, map_sequence_to_structure
// (compare_structures.cpp).
void register_chain_mapping(nanobind::module_& m);

// Lddt, lddt (compare_structures.cpp).
void register_lddt(nanobind::module_& m);

// TmScreen, tm_scores, tm_screen (compare_screen.cpp).
void register_tm_batches(nanobind::module_& m);

// DockQ, MappedComparison, distance_difference, dockq, qs_score,
// mapped_dockq, mapped_qs_score (compare_structures.cpp).
void register_interfaces(nanobind::module_& m);

// Coordinate views of a list of float32 (n, 3) arrays, each held read-only
// for the life of the object; the argument errors name `name`.
class PointLists {
public:
    PointLists(nanobind::handle list, const char* name);
    std::span<const compare::Points> points() const noexcept { return points_; }

private:
    std::vector<geometry::Points> views_;
    std::vector<compare::Points> points_;
};

}  // namespace korvalin::python::compare_bindings
