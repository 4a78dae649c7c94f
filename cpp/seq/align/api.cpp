#include "seq/align/api.hpp"

#include "seq/align/dynamic.hpp"
#include "seq/align/linear.hpp"

namespace korvalin::seq {

std::expected<Alignment, AlignError> global(std::string_view first, std::string_view second, const Scoring& scoring) {
    return linear::align(first, second, scoring, scoring.gap_open, scoring.gap_extend);
}

std::expected<Alignment, AlignError> global_matrix(std::string_view first, std::string_view second,
                                                   const SubstitutionMatrix& matrix, std::int32_t gap_open,
                                                   std::int32_t gap_extend) {
    return linear::align(first, second, matrix, gap_open, gap_extend);
}

std::expected<Alignment, AlignError> local(std::string_view first, std::string_view second, const Scoring& scoring) {
    return dynamic::run(first, second, scoring, scoring.gap_open, scoring.gap_extend, dynamic::Mode::Local);
}

std::expected<Alignment, AlignError> local_matrix(std::string_view first, std::string_view second,
                                                  const SubstitutionMatrix& matrix, std::int32_t gap_open,
                                                  std::int32_t gap_extend) {
    return dynamic::run(first, second, matrix, gap_open, gap_extend, dynamic::Mode::Local);
}

std::expected<Alignment, AlignError> semi_global(std::string_view first, std::string_view second,
                                                 const Scoring& scoring) {
    return dynamic::run(first, second, scoring, scoring.gap_open, scoring.gap_extend, dynamic::Mode::SemiGlobal);
}

std::expected<Alignment, AlignError> semi_global_matrix(std::string_view first, std::string_view second,
                                                        const SubstitutionMatrix& matrix, std::int32_t gap_open,
                                                        std::int32_t gap_extend) {
    return dynamic::run(first, second, matrix, gap_open, gap_extend, dynamic::Mode::SemiGlobal);
}

}  // namespace korvalin::seq
