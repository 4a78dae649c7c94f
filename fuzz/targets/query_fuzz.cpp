// fuzz-needs: query
// Selection text compiled, printed in canonical form and compiled again: the
// canonical text must always compile, never draw the and/or warning, and be a
// fixed point after one round (print, compile, print gives the same text and
// tree). Named queries are resolved against a small store, and completion runs
// at a few cursors. Errors must point inside the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "query/api/aliases.hpp"
#include "query/language/completion.hpp"
#include "query/language/print.hpp"

namespace {

using namespace korvalin;
using fuzz::require;

void check_failure(const core::Findings& failure, std::string_view text) {
    require(failure.diagnostics.size() == 1, "a failed compile has one diagnostic");
    const core::Diagnostic& d = failure.primary();
    require(d.code.is_error(), "a failed compile reports an error");
    require(d.code.number == 4001 || d.code.number == 4002 || d.code.number == 4004, "an unexpected code");
    require(d.span.has_value(), "a compile error without a position");
    require(d.span->start.byte_offset <= d.span->end && d.span->end <= text.size(), "a span outside the text");
    fuzz::render_all(failure.diagnostics, text);
}

bool mixes(const query::Query& q) {
    for (const auto& w : q.warnings()) {
        if (w.code == core::Code::warning(4001)) return true;
    }
    return false;
}

const query::QueryAliases& store() {
    static const query::QueryAliases aliases = [] {
        query::QueryAliases a;
        (void)a.define("a", *query::Query::compile("water or name CA"));
        (void)a.define("b", *query::Query::compile("$a and not $c"));
        (void)a.define("c", *query::Query::compile("within 5 of $b"));
        (void)a.define("site", *query::Query::compile("resname HEM and x == 1"));
        return a;
    }();
    return aliases;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);

    for (std::uint64_t cursor : {std::uint64_t{0}, std::uint64_t{size / 2}, std::uint64_t{size}}) {
        const query::Completion c = query::complete(text, cursor, store(), nullptr);
        require(c.start <= c.end && c.end <= size, "a completion span outside the text");
    }

    auto first = query::Query::compile(text);
    if (!first) {
        check_failure(first.error(), text);
        return 0;
    }
    const std::string printed = query::to_text(first->tree());
    auto second = query::Query::compile(printed);
    if (!second) check_failure(second.error(), printed);
    require(second.has_value(), "the canonical text does not compile");
    require(!mixes(*second), "the canonical text draws the and/or warning");
    require(second->references() == first->references(), "printing changed the references");

    const std::string reprinted = query::to_text(second->tree());
    auto third = query::Query::compile(reprinted);
    require(third.has_value(), "the second canonical text does not compile");
    require(query::to_text(third->tree()) == reprinted, "the canonical text is not a fixed point");
    require(third->fingerprint() == second->fingerprint(), "the fixed point changed the fingerprint");

    const query::Query copy = *first;
    require(copy.fingerprint() == first->fingerprint(), "a copy hashes differently");

    auto resolved = store().resolve(*first);
    if (resolved && first->references().empty()) {
        require(resolved->text() == first->text(), "resolution changed a query without references");
    } else if (resolved) {
        require(resolved->references().empty(), "resolution left a reference");
        require(query::Query::compile(resolved->text()).has_value(), "a resolved text does not compile");
    } else {
        const auto number = resolved.error().primary().code.number;
        require(number == 4005 || number == 4006 || number == 4007, "an unexpected resolution error");
    }
    return 0;
}
