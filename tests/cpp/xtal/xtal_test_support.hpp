#pragma once
// Helpers shared by the crystallography tests: parsing inline CIF text and
// comparing a finding with its code and context items.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cif/document/document_sink.hpp"
#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::xtal::testing {

using Context = std::vector<std::pair<std::string, std::string>>;

inline cif::Document parse_cif(std::string_view text) {
    auto parsed = cif::parse(text);
    EXPECT_TRUE(parsed.has_value());
    if (!parsed) return {};
    return std::move(parsed->value);
}

// The findings of a lowering that must fail on the CIF text.
template <typename Lowering>
std::vector<core::Diagnostic> findings_of(Lowering lower, std::string_view text) {
    auto lowered = lower(parse_cif(text));
    EXPECT_FALSE(lowered) << text;
    return lowered ? std::vector<core::Diagnostic>{} : lowered.error().diagnostics;
}

inline Context context_of(const core::Diagnostic& d) {
    Context out;
    for (const auto& item : d.context) out.emplace_back(item.label, item.value);
    return out;
}

// The code number and every context item, in order.
inline void expect_finding(const core::Diagnostic& d, std::uint16_t code, const Context& context) {
    EXPECT_EQ(d.code, core::Code::error(code)) << d.to_string();
    EXPECT_FALSE(d.explicit_message.has_value());
    EXPECT_EQ(context_of(d), context);
}

// A finding with its own message: code, message and context.
inline void expect_refusal(const core::Diagnostic& d, std::uint16_t code, std::string_view message,
                           const Context& context) {
    EXPECT_EQ(d.code, core::Code::error(code)) << d.to_string();
    EXPECT_EQ(d.message(), message);
    EXPECT_EQ(context_of(d), context) << d.to_string();
}

// A finding of any kind by its code and context, whatever its message.
inline void expect_coded(const core::Diagnostic& d, core::Code code, const Context& context) {
    EXPECT_EQ(d.code, code) << d.to_string();
    EXPECT_EQ(context_of(d), context) << d.to_string();
}

}  // namespace korvalin::xtal::testing
