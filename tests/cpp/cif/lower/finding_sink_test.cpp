#include "cif/lower/finding_sink.hpp"

#include <gtest/gtest.h>

namespace korvalin::cif::lower {
namespace {

using core::Code;
using core::Diagnostic;
using core::Diagnostics;
using core::Severity;

// A model's findings pushed straight into the read's collection end up as
// if the model had collected them itself and the read had absorbed them:
// kept while both collections have room, counted after.
struct SinkCase {
    const char* name;
    std::size_t already_in_read;   // findings the read's collection holds
    std::size_t already_in_model;  // findings the model's own collection held
    std::size_t pushed;
};

class Sink : public ::testing::TestWithParam<SinkCase> {};

TEST_P(Sink, KeepsWhatAbsorbingTheModelsCollectionWouldKeep) {
    const SinkCase& c = GetParam();
    auto finding = [] { return Diagnostic(Code::error(3006)).with_category("struct_conn"); };

    Diagnostics absorbed;
    Diagnostics model;
    for (std::size_t i = 0; i < c.already_in_read; ++i) absorbed.push(finding());
    for (std::size_t i = 0; i < c.already_in_model; ++i) model.push(finding());
    Diagnostics direct = absorbed;
    Diagnostics model_copy = model;
    for (std::size_t i = 0; i < c.pushed; ++i) model.push(finding());
    absorbed.absorb(std::move(model));

    const std::size_t room = FindingSink::room_of(model_copy);
    direct.absorb(std::move(model_copy));
    const std::size_t before = direct.size();
    FindingSink sink(direct, room);
    std::size_t built = 0;
    for (std::size_t i = 0; i < c.pushed; ++i)
        sink.report(finding().severity, [&] {
            ++built;
            return finding();
        });

    EXPECT_EQ(direct.size(), absorbed.size());
    EXPECT_EQ(direct.suppressed_count(), absorbed.suppressed_count());
    EXPECT_EQ(direct.worst(), absorbed.worst());
    EXPECT_EQ(built, direct.size() - before);  // nothing built only to be dropped
}

INSTANTIATE_TEST_SUITE_P(Cases, Sink,
                         ::testing::Values(SinkCase{"BothRoomy", 3, 2, 5}, SinkCase{"ReadFillsUp", 9'998, 0, 5},
                                           SinkCase{"ReadFull", 10'000, 1, 4}, SinkCase{"ModelFull", 0, 10'000, 3},
                                           SinkCase{"ModelFillsUp", 0, 9'999, 3}),
                         [](const auto& info) { return info.param.name; });

TEST(FindingSinkAlone, KeepsUntilItsCollectionIsFull) {
    Diagnostics own;
    FindingSink sink(own);
    for (int i = 0; i < 10'002; ++i) sink.push(Diagnostic(Code::warning(3013)).with_severity(Severity::Loose));
    sink.count(Severity::Invalidating, 3);
    EXPECT_EQ(own.size(), 10'000u);
    EXPECT_EQ(own.suppressed_count(), 5u);
    EXPECT_EQ(own.worst(), Severity::Invalidating);
}

}  // namespace
}  // namespace korvalin::cif::lower
