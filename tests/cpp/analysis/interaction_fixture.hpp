/*
 * Small inline helpers that prepare input for the interaction tests: one makes an execution
 * context, the others write bonds or typed annotation columns into a StructureData that the caller
 * already holds. The setters change that object in place, so a Structure has to be constructed
 * from it after they have run.
 */
#pragma once
// Chemistry for the interaction-analysis tests: bonds, annotation columns
// and cells added to a structure built with the chem Molecule builder.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "chem/structure_fixture.hpp"
#include "core/execution/context.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::analysis::testing {

using chem::testing::Molecule;

// The build result is dereferenced unchecked, so the worker count must be one the builder accepts.
inline core::ExecutionContext context_with(std::size_t workers) {
    return *core::ExecutionContext::builder().workers(workers).scratch_bytes(0).build();
}

using AtomPairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Replaces the whole bond table instead of adding to it.
inline void set_bonds(core::StructureData& data, const AtomPairs& bonds, bool available = true) {
    core::BondTableBuilder builder;
    for (const auto& [a, b] : bonds) {
        core::BondRecord record;
        record.atom_a = core::AtomIndex(a);
        record.atom_b = core::AtomIndex(b);
        builder.push(record);
    }
    // The builder is moved from here and must not be used afterwards.
    data.bonds = std::move(builder).finish_with_availability(available);
}

// A boolean column: 1 true, 0 false, -1 absent.
inline void set_flags(core::StructureData& data, std::string_view name, const std::vector<int>& values) {
    std::vector<std::pair<bool, core::Presence>> entries;
    // An absent entry still needs a value, and -1 stores false.
    for (const int v : values) entries.emplace_back(v == 1, v < 0 ? core::Presence::Absent : core::Presence::Present);
    data.annotations.insert(name, *core::BooleanColumn::from_entries(std::move(entries)));
}

inline void set_integers(core::StructureData& data, std::string_view name,
                         const std::vector<std::optional<std::int64_t>>& values) {
    // A missing value is stored as 0 and marked absent, so presence alone tells it from a real 0.
    std::vector<std::pair<std::int64_t, core::Presence>> entries;
    for (const auto& v : values)
        entries.emplace_back(v.value_or(0), v ? core::Presence::Present : core::Presence::Absent);
    data.annotations.insert(name, *core::IntegerColumn::from_entries(std::move(entries)));
}

// Flags from a list of the atoms that carry them.
inline std::vector<int> flags_of(std::uint32_t atoms, std::initializer_list<std::uint32_t> set) {
    // Every listed atom must be below `atoms`, since the index is not checked.
    std::vector<int> out(atoms, 0);
    for (const std::uint32_t a : set) out[a] = 1;
    return out;
}

}  // namespace korvalin::analysis::testing
