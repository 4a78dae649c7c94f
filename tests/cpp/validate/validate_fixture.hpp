#pragma once
// Small structures and radius tables for the validation-check tests.

#include <memory>
#include <string>

#include "analysis/governed_fixture.hpp"
#include "chem/table_fixture.hpp"
#include "chem/tables/table_store.hpp"
#include "validate/geometry/steric_overlap.hpp"

namespace korvalin::validate::testing {

using analysis::testing::context_with;
using analysis::testing::Molecule;
using analysis::testing::set_bonds;
using analysis::testing::set_flags;
using analysis::testing::set_integers;

// An atom name of a letter and one digit: "C0" to "C9".
inline std::string numbered(char letter, std::uint32_t digit) {
    std::string name(1, letter);
    name.push_back(static_cast<char>('0' + digit % 10));
    return name;
}

// A store over an empty data directory whose profile table "test" gives C,
// N and O 1.5 angstrom and S 1.8.
struct ClashStore {
    chem::testing::TempDir dir;
    std::shared_ptr<chem::TableStore> store = chem::TableStore::with_data_dir(dir.str());

    ClashStore() {
        store->insert_table<chem::VdwRadii>(
            "test", std::string("name: test\nversion: 1\nsource: test\nlicence: MIT\nC 1.5\nN 1.5\nO 1.5\nS 1.8\n"));
    }

    ClashOptions options(float tolerance, bool perceive = false) const {
        auto resolved = ClashOptions::resolve(chem::TableRequest<chem::VdwRadii>::text("test"),
                                              spatial::SpatialBackend::Auto, *store, tolerance);
        EXPECT_TRUE(resolved) << resolved.error().message();
        resolved->perceive_bonds = perceive;
        return *resolved;
    }
};

}  // namespace korvalin::validate::testing
