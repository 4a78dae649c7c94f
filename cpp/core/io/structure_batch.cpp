/*
 * Accounts for, resizes and empties the columns of an atom batch, and turns batch errors into text
 * or Diagnostics. The column operations go through for_each_column, so capacity, reservation and
 * clearing act on the same set of columns. retained_bytes names its buffers itself, because it
 * also counts the findings and the symbol table. Its sums saturate instead of wrapping, so an
 * extreme size reads as huge and not as small.
 */
#include "core/io/structure_batch.hpp"

#include <limits>
#include <type_traits>

namespace korvalin::core {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Comparing against the remaining room avoids performing the addition that might wrap.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept { return b > kMax - a ? kMax : a + b; }

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) noexcept {
    // The zero test protects the division; the quotient tells whether the product would pass the
    // maximum without computing it.
    if (a != 0 && b > kMax / a) return kMax;
    return a * b;
}

template <typename T>
std::uint64_t buffer_bytes(const std::vector<T>& column) noexcept {
    // For example, a position column with capacity 1000 counts 12000 bytes at 12 bytes per
    // element, however few rows it holds.
    return saturating_mul(column.capacity(), sizeof(T));
}

// Counts what a finding holds beyond its own object; retained_bytes adds the objects themselves
// through the capacity of the diagnostics vector. Texts count by their length.
std::uint64_t finding_bytes(const Diagnostic& d) noexcept {
    // Inline context items are part of the finding itself.
    std::uint64_t total = saturating_mul(d.context.heap_capacity(), sizeof(ContextItem));
    for (const ContextItem& item : d.context) total = saturating_add(total, item.value.size());
    if (d.explicit_message) total = saturating_add(total, d.explicit_message->size());
    if (d.category) total = saturating_add(total, d.category->size());
    if (d.field) total = saturating_add(total, d.field->size());
    if (d.span) total = saturating_add(total, sizeof(ByteSpan));
    return total;
}

std::string requires_text(std::size_t required, std::string_view what, std::size_t permitted) {
    return "record requires " + std::to_string(required) + " bytes but " + std::string(what) + " permits " +
           std::to_string(permitted);
}

// Merges several lambdas into one callable for std::visit, which picks the overload by the type of
// the held case. A new error case without a matching lambda then fails to compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string StructureBatchError::message() const {
    return std::visit(
        Overloaded{
            [](const Finding& f) { return f.diagnostic.to_string(); },
            [](const DemandExceeded& e) { return requires_text(e.required, "demand", e.permitted); },
            [](const BudgetExceeded& e) { return requires_text(e.required, "budget", e.permitted); },
            [](const Provider& p) { return p.error.message(); },
            [](const Memory& m) { return m.error.message(); },
            [](const IdentifierDictionaryFull&) { return std::string("batch identifier dictionary is full"); },
        },
        value_);
}

Diagnostic StructureBatchError::to_diagnostic() const {
    // A carried finding returns here with its own code and context intact. The Finding lambda
    // below is there only because std::visit must handle every alternative; its 0 is not used.
    if (const auto* finding = std::get_if<Finding>(&value_)) return finding->diagnostic;
    const std::uint16_t number = std::visit(Overloaded{
                                                [](const Finding&) -> std::uint16_t { return 0; },
                                                [](const DemandExceeded&) -> std::uint16_t { return 5101; },
                                                [](const BudgetExceeded&) -> std::uint16_t { return 7001; },
                                                [](const Provider&) -> std::uint16_t { return 1903; },
                                                [](const Memory&) -> std::uint16_t { return 7001; },
                                                [](const IdentifierDictionaryFull&) -> std::uint16_t { return 1903; },
                                            },
                                            value_);
    return Diagnostic(Code::error(number)).with_message(message());
}

std::uint64_t StructureBatch::retained_bytes() const noexcept {
    std::uint64_t total = 0;
    const auto add = [&](std::uint64_t bytes) { total = saturating_add(total, bytes); };
    add(buffer_bytes(model));
    add(buffer_bytes(chain));
    add(buffer_bytes(component));
    add(buffer_bytes(sequence));
    add(buffer_bytes(insertion));
    add(buffer_bytes(atom_name));
    add(buffer_bytes(alt_loc));
    add(buffer_bytes(element));
    add(buffer_bytes(position));
    add(buffer_bytes(position_absent));
    add(buffer_bytes(occupancy));
    add(buffer_bytes(occupancy_absent));
    add(buffer_bytes(b_factor));
    add(buffer_bytes(b_factor_absent));
    add(buffer_bytes(charge));
    add(buffer_bytes(charge_state));
    add(buffer_bytes(serial));
    add(buffer_bytes(heterogen));
    add(buffer_bytes(diagnostics));
    // The vector's buffer was counted just above; this loop adds the text and context hanging off
    // each finding.
    for (const Diagnostic& d : diagnostics) add(finding_bytes(d));
    add(interner.storage_bytes());
    return total;
}

namespace {

// Applies `f` to every row column in table order.
template <typename Batch, typename F>
void for_each_column(Batch& b, F&& f) {
    // Batch is a template parameter so that a const batch (row_capacity) and a mutable one
    // (reserve_rows, clear_rows) both fit. A row column left out of this list would keep its old
    // rows when the batch is cleared and fall out of step with the others.
    f(b.model);
    f(b.chain);
    f(b.component);
    f(b.sequence);
    f(b.insertion);
    f(b.atom_name);
    f(b.alt_loc);
    f(b.element);
    f(b.position);
    f(b.position_absent);
    f(b.occupancy);
    f(b.occupancy_absent);
    f(b.b_factor);
    f(b.b_factor_absent);
    f(b.charge);
    f(b.charge_state);
    f(b.serial);
    f(b.heterogen);
}

}  // namespace

// The minimum is what counts, since the first column to run out has to reallocate: capacities of
// 128 and 64 give 64 rows.
std::size_t StructureBatch::row_capacity() const noexcept {
    std::size_t smallest = std::numeric_limits<std::size_t>::max();
    for_each_column(*this, [&](const auto& column) { smallest = std::min(smallest, column.capacity()); });
    return smallest;
}

void StructureBatch::reserve_rows(std::size_t capacity) {
    for_each_column(*this, [&](auto& column) { column.reserve(capacity); });
}

// Leaves rows, source and the interner alone; StructureBatchBuilder::reuse resets those itself.
// Clearing a vector keeps its buffer, which is what makes recycling a batch worthwhile.
void StructureBatch::clear_rows() noexcept {
    for_each_column(*this, [](auto& column) { column.clear(); });
    diagnostics.clear();
    start_marker = 0;
    end_marker = 0;
}

}  // namespace korvalin::core
