#pragma once
// A table store over a temporary data directory holding a "charmm" radius
// table (carbon and oxygen only), and SASA options built against it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "chem/table_fixture.hpp"
#include "chem/tables/table_store.hpp"
#include "surface/exposure/structure_sasa.hpp"

namespace korvalin::analysis::testing {

struct SasaStore {
    chem::testing::TempDir dir;
    std::shared_ptr<chem::TableStore> store;
    SasaStore() {
        dir.write("charmm.radii", "format: 1\nname: charmm\nversion: 1\nsource: test\nlicence: MIT\n\nC 1.7\nO 1.5\n");
        store = chem::TableStore::with_data_dir(dir.str());
    }
    // Shrake-Rupley with few points unless `method` is given; the profile's
    // bondi table unless `table` names another.
    surface::SasaOptions options(std::string_view hetero = "none", std::string_view table = {},
                                 std::optional<std::string_view> method = "sr", std::uint16_t count = 120) const {
        using Request = chem::TableRequest<chem::VdwRadii>;
        const auto request = table.empty() ? Request::profile() : Request::text(std::string(table));
        auto options =
            surface::SasaOptions::from_words(method, count, std::nullopt, hetero, std::nullopt, request, *store);
        EXPECT_TRUE(options) << options.error().message();
        return *options;
    }
};

}  // namespace korvalin::analysis::testing
