#pragma once
// Loading a substitution matrix through the reference-table store: the
// profile's "score-matrix" table, a table name or file path, or a table the
// caller already holds.

#include <expected>

#include "chem/tables/table_request.hpp"
#include "seq/matrix/table.hpp"

namespace korvalin::seq {

std::expected<SubstitutionMatrix, chem::TableError> load_matrix(const chem::TableRequest<ScoreMatrix>& request,
                                                                const chem::TableStore& store);

}  // namespace korvalin::seq
