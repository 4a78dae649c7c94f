#pragma once
// Assembly operator expressions: the text of
// _pdbx_struct_assembly_gen.oper_expression, such as "1", "1,2,5", "1-60" or
// "(X0)(1-60)", parsed into factors of operator identifiers whose
// combinations are the operator instances of an assembly.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::xtal {

// The instance limit every caller passes when parsing expressions and
// expanding assemblies.
inline constexpr std::uint64_t DEFAULT_INSTANCE_LIMIT = 100000;

// One factor: operator identifiers in written order, repeats included.
using ExpressionFactor = std::vector<std::string>;

// A parsed expression: immutable, and cheap to copy (copies share the
// factors). Each factor is non-empty; `count` is the product of the factor
// lengths, at least 1 and never above the limit it was parsed under.
class OperExpression {
public:
    // Grammar: a single factor ("1,2,3-5") or a product of parenthesised
    // factors separated only by ASCII white space ("(1,2)(3-5)"). Pieces are
    // split at commas and trimmed; "s-e" with two unsigned decimal numbers
    // (an optional "+" allowed) is a range, every other piece one identifier
    // of printable ASCII without space, quotes, parentheses or commas, kept
    // as written ("01" stays "01", "01-03" gives 1, 2, 3).
    //   E6010 ("expression"): malformed text
    //   E6011 ("expression", "limit"): a factor or the product above `limit`;
    //         judged before anything is expanded
    static std::expected<OperExpression, core::Diagnostic> parse_with_limit(std::string_view text, std::uint64_t limit);

    const std::vector<ExpressionFactor>& factors() const noexcept { return *factors_; }
    std::uint64_t count() const noexcept { return count_; }

    // Calls `visit(chosen)` once per combination, with slot d of `chosen`
    // holding the identifier taken from factor d: the first factor varies
    // slowest, the last fastest ((A,B)(1-3) gives A 1, A 2, A 3, B 1, ...).
    // `chosen` must hold one slot per factor; `depth` is 0 on the outer call.
    template <typename Visitor>
    void visit_factor(std::size_t depth, std::vector<std::string_view>& chosen, Visitor&& visit) const {
        const auto& all = *factors_;
        if (depth == all.size()) {
            visit(static_cast<const std::vector<std::string_view>&>(chosen));
            return;
        }
        for (const std::string& id : all[depth]) {
            chosen[depth] = id;
            visit_factor(depth + 1, chosen, visit);
        }
    }

    // visit_factor from depth 0 with a fresh array of slots.
    template <typename Visitor>
    void for_each_combination(Visitor&& visit) const {
        std::vector<std::string_view> chosen(factors_->size());
        visit_factor(0, chosen, visit);
    }

private:
    OperExpression(std::shared_ptr<const std::vector<ExpressionFactor>> factors, std::uint64_t count)
        : factors_(std::move(factors)), count_(count) {}

    std::shared_ptr<const std::vector<ExpressionFactor>> factors_;
    std::uint64_t count_ = 1;
};

// E6011 with ("expression", text) and ("limit", limit).
core::Diagnostic too_large(std::string_view text, std::uint64_t limit);

}  // namespace korvalin::xtal
