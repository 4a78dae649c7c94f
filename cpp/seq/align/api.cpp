/*
 * Forwards the six public alignment calls to two engines and keeps no state of its own. Global
 * alignment goes to linear::align; local and semi-global alignment go to dynamic::run, with the
 * mode as an argument. A Scoring is used twice in a call, as the pair scorer and as the source of
 * both gap scores, while a matrix comes with gap scores from the caller. Results and errors are
 * returned unchanged.
 */
#include "seq/align/api.hpp"

#include "core/execution/context.hpp"
#include "seq/align/dynamic.hpp"
#include "seq/align/linear.hpp"

namespace korvalin::seq {

namespace {

// A null context becomes a null token, so the global calls can pass the result on without a test
// of their own.
const core::CancellationToken* token_of(const core::ExecutionContext* context) noexcept {
    return context != nullptr ? &context->cancellation() : nullptr;
}

}  // namespace

std::expected<Alignment, AlignError> global(std::string_view first, std::string_view second, const Scoring& scoring,
                                            const core::ExecutionContext* context) {
    return linear::align(first, second, scoring, scoring.gap_open, scoring.gap_extend, token_of(context));
}

std::expected<Alignment, AlignError> global_matrix(std::string_view first, std::string_view second,
                                                   const SubstitutionMatrix& matrix, std::int32_t gap_open,
                                                   std::int32_t gap_extend, const core::ExecutionContext* context) {
    // Both gap scores have the same type, so swapping them would still compile; the open score
    // goes first in both engines.
    return linear::align(first, second, matrix, gap_open, gap_extend, token_of(context));
}

std::expected<Alignment, AlignError> local(std::string_view first, std::string_view second, const Scoring& scoring,
                                           const core::ExecutionContext* context) {
    // The whole context is passed, since run needs its memory budget as well as its token.
    return dynamic::run(first, second, scoring, scoring.gap_open, scoring.gap_extend, dynamic::Mode::Local, context);
}

std::expected<Alignment, AlignError> local_matrix(std::string_view first, std::string_view second,
                                                  const SubstitutionMatrix& matrix, std::int32_t gap_open,
                                                  std::int32_t gap_extend, const core::ExecutionContext* context) {
    return dynamic::run(first, second, matrix, gap_open, gap_extend, dynamic::Mode::Local, context);
}

std::expected<Alignment, AlignError> semi_global(std::string_view first, std::string_view second,
                                                 const Scoring& scoring, const core::ExecutionContext* context) {
    // The empty path is the first candidate, so the score is never below 0.
    return dynamic::run(first, second, scoring, scoring.gap_open, scoring.gap_extend, dynamic::Mode::SemiGlobal,
                        context);
}

std::expected<Alignment, AlignError> semi_global_matrix(std::string_view first, std::string_view second,
                                                        const SubstitutionMatrix& matrix, std::int32_t gap_open,
                                                        std::int32_t gap_extend,
                                                        const core::ExecutionContext* context) {
    return dynamic::run(first, second, matrix, gap_open, gap_extend, dynamic::Mode::SemiGlobal, context);
}

}  // namespace korvalin::seq
