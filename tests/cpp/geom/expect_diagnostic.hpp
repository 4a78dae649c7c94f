#pragma once
// The one check every geometry error conversion gets.

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::geom::testing {

// An error diagnostic with this code and message and no context items but,
// where its cause has one, the help of its own.
inline void expect_diagnostic(const core::Diagnostic& d, std::uint16_t code, std::string_view message) {
    EXPECT_EQ(d.code, core::Code::error(code));
    EXPECT_EQ(d.message(), message);
    EXPECT_LE(d.context.size(), 1u);
    for (const core::ContextItem& item : d.context) EXPECT_EQ(item.label, "remedy");
}

}  // namespace korvalin::geom::testing
