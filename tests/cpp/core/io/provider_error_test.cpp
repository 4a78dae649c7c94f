/*
 * Pins the exact wording of the ProviderError messages. A table pairs errors built by the static
 * factories with the full sentence expected from message(), and one loop compares the two.
 */
#include "core/io/provider_error.hpp"

#include <gtest/gtest.h>

namespace korvalin::core {
namespace {

TEST(ProviderError, MessagesPutArgumentsInTheirPlaces) {
    using P = ProviderError;
    // Where a factory takes two numbers, the two differ, so a swap would show:
    // property_length_mismatch(100, 99, "charge") prints 99 first and 100 last, the reverse of its
    // argument order. The unknown dataset number, 18446744073709551615, is the largest unsigned
    // 64-bit value and would print as -1 through a signed type.
    const std::pair<P, const char*> cases[] = {
        {P::dataset_without_chunks(3, 40), "dataset 3 has 40 rows but no chunks"},
        {P::zero_row_chunk_size(3), "dataset 3 has a zero-row chunk size"},
        {P::identity_overflow(3, "row count"), "dataset 3 row count overflows 64-bit provider identity"},
        {P::duplicate_dataset(9), "dataset identity 9 is duplicated"},
        {P::chunk_in_several_datasets(5), "chunk 5 belongs to more than one dataset"},
        {P::unknown_dataset(18446744073709551615ull), "dataset 18446744073709551615 is not present in the catalog"},
        {P::chunk_outside_dataset(1, 2), "chunk 2 does not belong to dataset 1"},
        {P::row_outside_dataset(1, 700), "logical row 700 lies outside dataset 1"},
        {P::row_outside_chunk(4096, 10), "local row 4096 lies outside a chunk of 10 rows"},
        {P::chunk_row_mismatch(10, 12), "chunk payload has 12 rows but its descriptor declares 10"},
        {P::chunk_unavailable(6), "structure storage chunk 6 is unavailable"},
        {P::no_coordinate_block(2), "structure model 2 has no direct coordinate block"},
        {P::unknown_property("charge"), "structure has no atom property named charge"},
        {P::property_length_mismatch(100, 99, "charge"), "property charge has 99 rows but the structure has 100"},
        {P::bond_topology_unavailable(), "structure bond topology is unavailable"},
        {P::bond_rows_out_of_range(5, 9, 7), "bond rows [5, 9) exceed the retained table of 7 rows"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
}

}  // namespace
}  // namespace korvalin::core
