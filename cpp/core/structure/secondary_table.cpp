/*
 * Makes deferred secondary-structure tables and reads their results, leaving the running of the
 * work and the fallback to Pending.
 */
#include "core/structure/secondary_table.hpp"

#include <utility>

namespace korvalin::core {

SecondaryTable SecondaryTable::deferred(SecondaryTable fallback, std::unique_ptr<PendingSecondary> work) {
    return Pending<SecondaryTable>::defer(std::move(fallback), std::move(work));
}

const SecondaryTable& SecondaryTable::resolved() const noexcept { return pending_.resolved(); }

}  // namespace korvalin::core
