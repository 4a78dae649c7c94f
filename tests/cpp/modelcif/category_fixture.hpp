#pragma once
// Kept ModelCIF categories for tests, built from the CIF spellings of their
// values ("?", ".", numbers, else texts) through the column builders.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "modelcif/model/model_cif.hpp"
#include "modelcif/read/column.hpp"

namespace korvalin::modelcif::fixture {

using Items = std::vector<std::pair<std::string, std::vector<std::string>>>;

inline ModelCategory category(std::string name, const Items& items) {
    ModelCategory out;
    out.name = std::move(name);
    for (const auto& [item, values] : items) {
        ColumnBuilder column = ColumnBuilder::for_item(out.name, item);
        for (const std::string& v : values) {
            EXPECT_TRUE(column.push(cif::CifValueRef::parse(v, cif::QuoteStyle::Bare)).has_value());
        }
        out.rows = std::max<std::uint64_t>(out.rows, column.rows());
        out.items.push_back(item);
        out.columns.push_back(std::move(column).finish());
    }
    return out;
}

}  // namespace korvalin::modelcif::fixture
