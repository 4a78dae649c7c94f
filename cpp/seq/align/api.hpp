#pragma once
// Pairwise alignment of two byte sequences with affine gap scores:
//   global      every symbol of both sequences aligned, end gaps cost like
//               inner ones (linear space);
//   local       the best-scoring pair of substrings, score at least 0;
//   semi_global gaps before the first and after the last aligned column
//               free in both sequences.
// The `_matrix` forms score pairs with a substitution matrix and take the gap
// scores beside it. Gap scores are not checked for sign. Every call is
// independent and may run on any thread. With a context, every row polls its
// cancellation token (Cancelled), and the local and semi-global trace, one
// byte per cell, is reserved against its memory budget (TraceOverBudget).

#include <cstdint>
#include <expected>
#include <string_view>

#include "seq/align/types.hpp"
#include "seq/matrix/table.hpp"
#include "seq/scoring/model.hpp"

namespace korvalin::core {
class ExecutionContext;
}

namespace korvalin::seq {

std::expected<Alignment, AlignError> global(std::string_view first, std::string_view second, const Scoring& scoring,
                                            const core::ExecutionContext* context = nullptr);
std::expected<Alignment, AlignError> global_matrix(std::string_view first, std::string_view second,
                                                   const SubstitutionMatrix& matrix, std::int32_t gap_open,
                                                   std::int32_t gap_extend,
                                                   const core::ExecutionContext* context = nullptr);
std::expected<Alignment, AlignError> local(std::string_view first, std::string_view second, const Scoring& scoring,
                                           const core::ExecutionContext* context = nullptr);
std::expected<Alignment, AlignError> local_matrix(std::string_view first, std::string_view second,
                                                  const SubstitutionMatrix& matrix, std::int32_t gap_open,
                                                  std::int32_t gap_extend,
                                                  const core::ExecutionContext* context = nullptr);
std::expected<Alignment, AlignError> semi_global(std::string_view first, std::string_view second,
                                                 const Scoring& scoring,
                                                 const core::ExecutionContext* context = nullptr);
std::expected<Alignment, AlignError> semi_global_matrix(std::string_view first, std::string_view second,
                                                        const SubstitutionMatrix& matrix, std::int32_t gap_open,
                                                        std::int32_t gap_extend,
                                                        const core::ExecutionContext* context = nullptr);

}  // namespace korvalin::seq
