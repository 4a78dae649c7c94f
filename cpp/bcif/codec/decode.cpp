/*
 * Decodes BinaryCIF columns by undoing a chain of encodings, last one first, and checks declared
 * element counts without decoding anything. One Stage value travels through decode_stage: it
 * starts as a view of the payload bytes, and each step tests which type it holds, then returns a
 * new stage or a diagnostic that ends the chain. StringArray steps call decode_stage again for
 * their index and offset lists. The size check is a separate call that decode_stage does not make,
 * so a caller relying on its bound has to run it first.
 */
#include "bcif/codec/decode.hpp"

#include "bcif/codec/integer_reader.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace korvalin::bcif::codec {
namespace {

using Integers = std::vector<std::int64_t>;
using Floats = std::vector<double>;
// The value travelling through a chain: the payload bytes until a step
// gives them a type.
using Stage = std::variant<std::span<const std::uint8_t>, Integers, Floats, StringTable>;
using Step = std::expected<Stage, core::Diagnostic>;

// Gives raw bytes their type: 12 bytes of a four-byte type become 3 elements, and a remainder is
// an error. Integers of every width are widened to 64 bits and floats to double, so the later
// steps deal with only two numeric forms.
[[gnu::noinline]] Step byte_array(Stage& stage, const ByteArray& step) {
    auto* bytes = std::get_if<std::span<const std::uint8_t>>(&stage);
    if (bytes == nullptr) return std::unexpected(type_error("ByteArray requires bytes"));
    const std::size_t w = width(step.type);
    if (bytes->size() % w != 0) return std::unexpected(length_error(bytes->size(), w));
    const std::size_t n = bytes->size() / w;
    const std::uint8_t* p = bytes->data();
    auto integers = [&]<typename T>() {
        Integers out(n);
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::int64_t>(little_endian<T>(p + i * sizeof(T)));
        return Stage(std::move(out));
    };
    switch (step.type) {
        case DataType::Float32: {
            Floats out(n);
            for (std::size_t i = 0; i < n; ++i) {
                // Assembles the bits as an integer first, which makes the result independent of
                // the host's byte order and of the payload's alignment.
                out[i] = static_cast<double>(std::bit_cast<float>(little_endian<std::uint32_t>(p + 4 * i)));
            }
            return Stage(std::move(out));
        }
        case DataType::Float64: {
            Floats out(n);
            for (std::size_t i = 0; i < n; ++i) out[i] = std::bit_cast<double>(little_endian<std::uint64_t>(p + 8 * i));
            return Stage(std::move(out));
        }
        default: break;
    }
    if (is_float(step.type)) return std::unexpected(type_error("ByteArray requires bytes"));
    return with_integer_word(step.type, Step(Stage(Integers{})), integers);
}

[[gnu::noinline]] Step fixed_point(Stage& stage, const FixedPoint& step) {
    auto* values = std::get_if<Integers>(&stage);
    if (values == nullptr) return std::unexpected(type_error("FixedPoint requires integers"));
    // Refuses a zero factor before it is used as divisor. With a factor of 1000 the stored integer
    // 12345 decodes to 12.345.
    if (!std::isfinite(step.factor) || step.factor == 0.0 || !is_float(step.src_type)) {
        return std::unexpected(type_error("invalid FixedPoint metadata"));
    }
    Floats out(values->size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<double>((*values)[i]) / step.factor;
    return Stage(std::move(out));
}

[[gnu::noinline]] Step interval(Stage& stage, const IntervalQuantization& step) {
    auto* values = std::get_if<Integers>(&stage);
    if (values == nullptr) return std::unexpected(type_error("IntervalQuantization requires integers"));
    // At least two steps are required because the width of a step divides by num_steps - 1. With
    // min 1, max 2 and 3 steps, delta is 0.5 and the inputs 0, 1, 2 decode to 1, 1.5, 2. Equal min
    // and max are allowed and map every input to min; inputs beyond the last step are not clamped.
    if (step.num_steps < 2 || !std::isfinite(step.min) || !std::isfinite(step.max) || step.min > step.max ||
        !is_float(step.src_type)) {
        return std::unexpected(type_error("invalid IntervalQuantization metadata"));
    }
    const double delta = (step.max - step.min) / static_cast<double>(step.num_steps - 1);
    Floats out(values->size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double scaled = static_cast<double>((*values)[i]) * delta;
        out[i] = scaled + step.min;
    }
    return Stage(std::move(out));
}

// Expands pairs of value and count: 5, 3, 7, 2 with a declared size of 5 becomes 5, 5, 5, 7, 7. A
// count of zero adds nothing, and the total has to match the declared size exactly.
[[gnu::noinline]] Step run_length(Stage& stage, const RunLength& step) {
    auto* values = std::get_if<Integers>(&stage);
    if (values == nullptr) return std::unexpected(type_error("RunLength requires integers"));
    if (values->size() % 2 != 0 || is_float(step.src_type)) return std::unexpected(length_error(values->size(), 2));
    Integers out;
    // Capped by the input length, so a large declared size alone does not reserve memory; the
    // vector grows further as runs are read.
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(values->size(), step.src_size)));
    for (std::size_t i = 0; i < values->size(); i += 2) {
        const std::int64_t value = (*values)[i];
        const std::int64_t count = (*values)[i + 1];
        if (count < 0) return std::unexpected(length_error(values->size(), step.src_size));
        const auto c = static_cast<std::uint64_t>(count);
        // The output never exceeds src_size, so this subtraction cannot wrap, and the test comes
        // before the insert that would allocate the run.
        if (c > step.src_size - out.size()) return std::unexpected(length_error(out.size() + c, step.src_size));
        out.insert(out.end(), static_cast<std::size_t>(c), value);
    }
    if (out.size() != step.src_size) return std::unexpected(length_error(out.size(), step.src_size));
    return Stage(std::move(out));
}

[[gnu::noinline]] Step delta(Stage& stage, const Delta& step) {
    auto* values = std::get_if<Integers>(&stage);
    if (values == nullptr) return std::unexpected(type_error("Delta requires integers"));
    if (is_float(step.src_type)) return std::unexpected(type_error("Delta source type is not integer"));
    // Replaces each difference by the running sum, in place: origin 10 with 0, 1, -1, 3 gives 10,
    // 11, 10, 13. The first output is the origin plus the first input, not the origin itself.
    std::int64_t sum = step.origin;
    for (std::int64_t& v : *values) {
        if (__builtin_add_overflow(sum, v, &sum)) {
            return std::unexpected(length_error(values->size(), values->size()));
        }
        v = sum;
    }
    return Stage(std::move(*values));
}

[[gnu::noinline]] Step integer_packing(Stage& stage, const IntegerPacking& step) {
    auto* values = std::get_if<Integers>(&stage);
    if (values == nullptr) return std::unexpected(type_error("IntegerPacking requires integers"));
    // Every output uses up at least one input, so equal counts leave no room for a value split
    // over several inputs and the list passes through as it is. This happens before byte_count is
    // examined.
    if (values->size() == step.src_size) return Stage(std::move(*values));
    const auto limits = packing_limits(step.byte_count, step.is_unsigned);
    if (!limits) return std::unexpected(type_error("IntegerPacking byteCount must be one or two"));
    const std::int64_t upper = limits->upper;
    const std::int64_t lower = limits->lower;
    Integers out;
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(values->size(), step.src_size)));
    // An input equal to a limit means that the value continues in the next input. With an upper
    // limit of 127, the inputs 127, 127, 3, 5 give 257 and 5, and a value of exactly 127 is
    // written as 127, 0.
    std::int64_t sum = 0;
    for (const std::int64_t v : *values) {
        if (__builtin_add_overflow(sum, v, &sum)) return std::unexpected(length_error(out.size(), step.src_size));
        if (v == upper || v == lower) continue;
        if (out.size() >= step.src_size) return std::unexpected(length_error(step.src_size + 1, step.src_size));
        out.push_back(sum);
        sum = 0;
    }
    // A nonzero sum means the list ended on a limit, in the middle of a value.
    if (out.size() != step.src_size || sum != 0) return std::unexpected(length_error(out.size(), step.src_size));
    return Stage(std::move(out));
}

// The string table of decoded indices and offsets. Kept out of the
// recursive frames of nested StringArray steps.
[[gnu::noinline]] Step string_table(Decoded& rows, Decoded& boundaries, const StringArray& step, SharedStrings* shared,
                                    strings::IndexCheck check) {
    auto* indices = std::get_if<Integers>(&rows);
    if (indices == nullptr) return std::unexpected(type_error("StringArray indices are not integers"));
    auto* offsets = std::get_if<Integers>(&boundaries);
    if (offsets == nullptr) return std::unexpected(type_error("StringArray offsets are not integers"));
    auto table = strings::build(*indices, *offsets, step.string_data, shared, check);
    if (!table) return std::unexpected(std::move(table.error()));
    return Stage(std::move(*table));
}

// Builds the error in a frame of its own, so that string_array, which takes part in the recursion,
// does not carry the temporaries.
[[gnu::noinline]] Step not_bytes(std::string_view message) { return std::unexpected(type_error(message)); }

// The nested decodes of a StringArray are the only recursion of a chain;
// their results live on the heap, so that each level of nesting costs the
// stack little more than the two calls.
[[gnu::noinline]] Step string_array(Stage& stage, const StringArray& step, SharedStrings* shared,
                                    strings::IndexCheck check) {
    auto* bytes = std::get_if<std::span<const std::uint8_t>>(&stage);
    if (bytes == nullptr) return not_bytes("StringArray requires bytes");
    using Result = std::expected<Decoded, core::Diagnostic>;
    // Decodes the stage's bytes as the index list; the offsets come from the step's own byte
    // field. The nested calls leave out shared and check, so these two reach only the table built
    // at the end. Indices of the wrong type fail before any offset is decoded.
    auto rows = std::make_unique<Result>(decode_stage(*bytes, step.data_encoding));
    if (!*rows) return std::unexpected(std::move(rows->error()));
    if (!std::holds_alternative<Integers>(**rows)) return not_bytes("StringArray indices are not integers");
    auto boundaries = std::make_unique<Result>(decode_stage(step.offsets, step.offset_encoding));
    if (!*boundaries) return std::unexpected(std::move(boundaries->error()));
    return string_table(**rows, **boundaries, step, shared, check);
}

}  // namespace

std::size_t decoded_size(const Decoded& decoded) noexcept {
    return std::visit(
        [](const auto& column) -> std::size_t {
            if constexpr (std::is_same_v<std::decay_t<decltype(column)>, StringTable>) {
                // Counts the rows, which may refer to the same string many times, and not the
                // distinct strings.
                return column.indices->size();
            } else {
                return column.size();
            }
        },
        decoded);
}

core::Diagnostic type_error(std::string_view message) {
    return core::Diagnostic(core::Code::error(1403)).with_message(message);
}

// Where a list has to divide evenly, callers pass the divisor as declared: the word width for
// ByteArray, 2 for RunLength pairs.
core::Diagnostic length_error(std::uint64_t actual, std::uint64_t declared) {
    return core::Diagnostic(core::Code::error(1401)).with_context("actual", actual).with_context("declared", declared);
}

std::expected<Decoded, core::Diagnostic> decode_stage(std::span<const std::uint8_t> bytes,
                                                      std::span<const Encoding> encodings, SharedStrings* shared,
                                                      strings::IndexCheck check) {
    Stage stage = bytes;
    // The list is in the order of encoding, so decoding walks it backwards: Delta, RunLength,
    // ByteArray first types the bytes, then expands the runs, then sums the differences. ByteArray
    // and StringArray need bytes and no step returns bytes, so either can only stand last in the
    // list.
    for (auto step = encodings.rbegin(); step != encodings.rend(); ++step) {
        Step next = std::visit(
            [&](const auto& s) -> Step {
                using T = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<T, ByteArray>) return byte_array(stage, s);
                else if constexpr (std::is_same_v<T, FixedPoint>) return fixed_point(stage, s);
                else if constexpr (std::is_same_v<T, IntervalQuantization>) return interval(stage, s);
                else if constexpr (std::is_same_v<T, RunLength>) return run_length(stage, s);
                else if constexpr (std::is_same_v<T, Delta>) return delta(stage, s);
                else if constexpr (std::is_same_v<T, IntegerPacking>) return integer_packing(stage, s);
                else return string_array(stage, s, shared, check);
            },
            step->step);
        if (!next) return std::unexpected(std::move(next.error()));
        // Steps may have moved the contents out of the old stage, so it has to be replaced before
        // the next step looks at it.
        stage = std::move(*next);
    }
    // The case numbers are positions in the Stage variant and have to change with its order. The
    // default is reached when the list of encodings is empty and the stage still holds bytes.
    switch (stage.index()) {
        case 1: return Decoded(std::move(std::get<Integers>(stage)));
        case 2: return Decoded(std::move(std::get<Floats>(stage)));
        case 3: return Decoded(std::move(std::get<StringTable>(stage)));
        default: return std::unexpected(type_error("codec chain did not assign a type"));
    }
}

std::expected<void, core::Diagnostic> check_declared_sizes(std::span<const Encoding> encodings, std::uint64_t bound) {
    // A walk in file order, a StringArray's index list before its offset
    // list, with an explicit stack: nesting is bounded only by the input.
    // Each step is bounded by the size its own input can have: the list's
    // bound for the first step, and after a RunLength of n values up to
    // twice n, since its output holds a value and a count per run. Never past
    // twice the list's bound, so that RunLength steps in a row cannot double
    // it again and again (no encoder writes two of them in one chain).
    struct Pending {
        std::span<const Encoding> list;
        std::uint64_t bound;
        std::uint64_t cap;
    };
    // Saturates instead of wrapping, since a wrapped product would turn a huge bound into a small
    // one.
    const auto twice = [](std::uint64_t n) {
        return n > std::numeric_limits<std::uint64_t>::max() / 2 ? std::numeric_limits<std::uint64_t>::max() : 2 * n;
    };
    // A stack kept in place for the usual shallow lists.
    std::array<Pending, 8> shallow;
    std::size_t depth = 0;
    std::vector<Pending> deep;
    const auto push = [&](const Pending& item) {
        if (deep.empty() && depth < shallow.size()) {
            shallow[depth++] = item;
        } else {
            // The ninth pending list moves all of them to the vector, including the current top,
            // whose list and bound were already advanced in place.
            if (deep.empty()) deep.assign(shallow.begin(), shallow.begin() + depth);
            deep.push_back(item);
        }
    };
    push({encodings, bound, twice(bound)});
    // Once spilled, every pending list lives in `deep`.
    bool spilled = false;
    while (true) {
        spilled = spilled || !deep.empty();
        if (spilled ? deep.empty() : depth == 0) break;
        Pending& top = spilled ? deep.back() : shallow[depth - 1];
        if (top.list.empty()) {
            if (spilled) {
                deep.pop_back();
            } else {
                --depth;
            }
            continue;
        }
        const Encoding& encoding = top.list.front();
        // Copied because the bound in the entry may change below and the pushes may relocate the
        // entry itself.
        const std::uint64_t limit = top.bound;
        top.list = top.list.subspan(1);
        std::optional<std::uint64_t> declared;
        if (const auto* run = std::get_if<RunLength>(&encoding.step)) declared = run->src_size;
        if (const auto* packing = std::get_if<IntegerPacking>(&encoding.step)) declared = packing->src_size;
        // Only RunLength and IntegerPacking declare a count; other steps pass without a test.
        if (declared && *declared > limit) {
            return std::unexpected(core::Diagnostic(core::Code::error(1401))
                                       .with_message("declared element count exceeds the column bound")
                                       .with_context("declared", *declared)
                                       .with_context("bound", limit));
        }
        // Works in file order, where the next encoding sees this one's output. With a bound of
        // 100, a RunLength of 80 lets the following IntegerPacking declare up to 160; after a
        // RunLength of 100 the bound is 200 and the cap holds it there.
        if (const auto* run = std::get_if<RunLength>(&encoding.step))
            top.bound = std::min(twice(run->src_size), top.cap);
        if (const auto* strings = std::get_if<StringArray>(&encoding.step)) {
            const std::uint64_t extra = strings->string_data.size();
            // A table of n strings has n + 1 offsets, so the offsets get their own bound: a limit
            // of 100 and 40 bytes of string data allow 141. If that sum would overflow, the bound
            // stays at the maximum.
            std::uint64_t offset_bound = std::numeric_limits<std::uint64_t>::max();
            if (limit <= offset_bound - extra - 1) offset_bound = limit + extra + 1;
            // Pushed first so that the index list, on top of the stack, is walked first. Either
            // push can invalidate top, so nothing may use it from here on; strings points into the
            // encodings and stays valid.
            push({strings->offset_encoding, offset_bound, twice(offset_bound)});
            push({strings->data_encoding, limit, twice(limit)});
        }
    }
    return {};
}

}  // namespace korvalin::bcif::codec
