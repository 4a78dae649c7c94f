#pragma once
// The verdict of one mapping: every rule of the profile applied to the
// mapping's observed values, "pass", "fail" or "indeterminate".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fx/motif/model.hpp"

namespace korvalin::fx {

struct RuleOutcome {
    std::string metric;
    std::optional<double> observed;  // both absent when the metric was not observed
    std::optional<bool> passed;
};

enum class VerdictKind : std::uint8_t { Pass, Fail, Indeterminate };

// "pass", "fail", "indeterminate".
std::string_view verdict_word(VerdictKind kind) noexcept;

struct Verdict {
    std::vector<RuleOutcome> outcomes;  // one per rule, in rule order
    std::string profile;
    VerdictKind verdict = VerdictKind::Pass;
};

}  // namespace korvalin::fx
