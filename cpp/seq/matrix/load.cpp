#include "seq/matrix/load.hpp"

namespace korvalin::seq {

std::expected<SubstitutionMatrix, chem::TableError> load_matrix(const chem::TableRequest<ScoreMatrix>& request,
                                                                const chem::TableStore& store) {
    // The calling function is SubstitutionMatrix.load, whose keyword is `name`.
    auto table = request.resolve(store, "name");
    if (!table) return std::unexpected(std::move(table.error()));
    return SubstitutionMatrix::from_table(**table);
}

}  // namespace korvalin::seq
