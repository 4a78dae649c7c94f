/*
 * Checks how comparison errors become diagnostics. A CompareError is built by a named factory or
 * from a bare kind, and to_diagnostic turns it into a code, a severity, a message and, for wrapped
 * causes, a remedy. MappedCompareError holds either such an error or a finished diagnostic and
 * converts both through the same call.
 */
#include "compare/failure.hpp"

#include <gtest/gtest.h>

namespace korvalin::compare {
namespace {

using Kind = CompareError::Kind;

TEST(CompareError, MessagesCodesAndSeverities) {
    // The model count comes first, then the reference count.
    const CompareError mismatch = CompareError::length_mismatch(3, 4);
    EXPECT_EQ(mismatch.message(), "model has 3 points but reference has 4");
    EXPECT_EQ(mismatch.to_diagnostic().to_string(), "error[KORVALIN-E5102]: model has 3 points but reference has 4");
    // Points first, then weights, although the message names them the other way round.
    EXPECT_EQ(CompareError::weight_count(4, 5).message(), "weights has 5 entries but the coordinates have 4 points");

    // Kept out of the table below because its severity is Breaking, while the rows there are
    // Invalidating.
    const CompareError limit = CompareError::mapping_limit(64);
    EXPECT_EQ(limit.message(), "atom mapping exceeded the limit of 64 alternatives");
    EXPECT_EQ(limit.to_diagnostic().code, core::Code::error(1901));
    EXPECT_EQ(limit.to_diagnostic().severity, core::Severity::Breaking);

    struct Row {
        CompareError error;
        std::uint16_t code;
    };
    // Several kinds share a code, so the code alone does not identify the kind. A cutoff refused
    // by the spatial search gives 4002, while the comparison's own InvalidCutoff gives 5101.
    const Row rows[] = {
        {mismatch, 5102},
        {CompareError::weight_count(4, 5), 5102},
        {CompareError::superposition(geom::SuperposeError::of(geom::SuperposeError::Kind::Collinear)), 5104},
        {CompareError::of(Kind::EmptyComponent), 5003},
        {CompareError::of(Kind::InvalidMapping), 5102},
        {CompareError::of(Kind::InvalidCutoff), 5101},
        {CompareError::of(Kind::InvalidLengthScale), 5101},
        {CompareError::of(Kind::NonFinite), 5101},
        {CompareError::from_spatial(spatial::SpatialError::cancelled()), 4002},
        {CompareError::from_spatial(spatial::SpatialError::invalid_cutoff()), 4002},
        {CompareError::of(Kind::NoEligiblePairs), 5003},
        {CompareError::of(Kind::AmbiguousNamespace), 6103},
    };
    for (const Row& row : rows) {
        const core::Diagnostic d = row.error.to_diagnostic();
        EXPECT_EQ(d.code, core::Code::error(row.code)) << row.error.message();
        EXPECT_EQ(d.severity, core::Severity::Invalidating) << row.error.message();
        EXPECT_EQ(d.explicit_message, row.error.message());
        // A failed search or fit carries the help of its own cause; no other kind has context.
        if (row.error.kind == Kind::Spatial || row.error.kind == Kind::Superposition) {
            ASSERT_EQ(d.context.size(), 1u);
            EXPECT_EQ(d.context[0].label, "remedy");
        } else {
            EXPECT_TRUE(d.context.empty());
        }
        EXPECT_EQ(d, row.error.to_diagnostic());  // converting twice gives equal diagnostics
    }
    // The cause's text follows a fixed prefix, so the reader sees which stage failed.
    EXPECT_EQ(CompareError::from_spatial(spatial::SpatialError::cancelled()).message(),
              "spatial comparison failed: spatial operation cancelled");
}

TEST(CompareError, MappedErrorConvertsBothVariants) {
    const MappedCompareError compare{CompareError::of(Kind::NonFinite)};
    EXPECT_EQ(compare.to_diagnostic(), CompareError::of(Kind::NonFinite).to_diagnostic());
    // A ready diagnostic must pass through unchanged, its context included.
    const core::Diagnostic own = core::Diagnostic(core::Code::error(4003)).with_context("chain", "A");
    EXPECT_EQ(MappedCompareError{own}.to_diagnostic(), own);
}

}  // namespace
}  // namespace korvalin::compare
