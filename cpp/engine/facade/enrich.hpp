#pragma once
// Enrichment after reading: what can be derived from a structure fresh from a
// format reader (perceived bonds, standard-component kinds, secondary
// structure) added to it, without overwriting what the file declared.

#include <expected>
#include <variant>
#include <vector>

#include "chem/radii/bond_reach.hpp"
#include "chem/tables/table_error.hpp"
#include "chem/tables/table_kind.hpp"
#include "chem/tables/table_store.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/context.hpp"
#include "core/structure/structure.hpp"

namespace korvalin::engine::facade {

// The profile names no bond-reach table.
struct NoReachTable {
    friend bool operator==(NoReachTable, NoReachTable) = default;
};

// The bond-reach table of a read, looked up once: none named, the table, or
// the store's error.
using ReachLookup = std::variant<NoReachTable, chem::SharedTable<chem::BondReach>, chem::TableError>;

// The profile's "bond-reach" entry selected by name as a table of kind
// "reach" (run-time registrations, the data directory, the built-in tables).
ReachLookup look_up_bond_reach(const chem::TableStore& store);

// The structure (one model's, for a ragged ensemble) enriched in three steps:
//   1. bonds perceived from distances with the reach table; without a table
//      named, W3207 is appended; a lookup error is appended as its finding.
//      The perception itself waits for the first bond access: the structure
//      gets a pending bond table (core::BondTable::deferred) over a snapshot
//      of the payload as it came in, perceived then on the asking thread,
//      serially and outside this context (see chem::deferred_bond_table);
//      if it fails there, the table is the file's own bonds, with no finding.
//      A cancelled context and positions that perception refuses are
//      perceived now instead, so that the read reports them: a failure over
//      the budget (E1902, E7001) or cancelled (E1904) stops the enrichment,
//      any other (E6008) is appended and the structure goes on without;
//   2. the standard-component kinds; a failure is appended;
//   3. the secondary structure assigned from the backbone and merged by
//      source rank, so that the file's own assignment is never replaced and
//      enriching twice changes nothing. The assignment waits for the first
//      access of the secondary structure: the structure gets a pending table
//      (core::SecondaryTable::deferred) over a snapshot of the payload as it
//      came in, assigned then on the asking thread, serially and outside this
//      context (see chem::secondary::deferred_secondary_table).
// Steps 2 and 3 read the atoms themselves. Fails only with E1902, E1904 or
// E7001 from a perception run now. The input is never changed.
std::expected<core::Structure, core::Diagnostic> enrich_model(const core::Structure& structure,
                                                              const ReachLookup& reach,
                                                              std::vector<core::Diagnostic>& findings,
                                                              const core::ExecutionContext& context);
// The same for a structure handed over: its payload is taken rather than
// copied when no other handle shares it (a read's fresh structure).
std::expected<core::Structure, core::Diagnostic> enrich_model(core::Structure&& structure, const ReachLookup& reach,
                                                              std::vector<core::Diagnostic>& findings,
                                                              const core::ExecutionContext& context);

}  // namespace korvalin::engine::facade
