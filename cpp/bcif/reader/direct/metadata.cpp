#include "bcif/reader/direct/metadata.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <string>

#include "bcif/codec/integer_reader.hpp"
#include "bcif/codec/strings.hpp"
#include "bcif/container/support.hpp"

namespace korvalin::bcif::reader::direct::metadata {
namespace {

using codec::DataType;
using codec::little_endian;
using layout::Step;
using Steps = std::span<const Step>;
using Integers = std::vector<std::int64_t>;

// Below, false means "not decoded here": the generic decoder then decodes
// the column and words whatever fault made the chain fall through.

template <typename W>
void widen(const std::uint8_t* p, std::size_t n, Integers& out) {
    out.resize(n);
    std::int64_t* o = out.data();
    for (std::size_t i = 0; i < n; ++i) o[i] = static_cast<std::int64_t>(little_endian<W>(p + i * sizeof(W)));
}

bool unpack(Payload bytes, DataType type, Integers& out) {
    const std::size_t w = codec::width(type);
    if (bytes.size() % w != 0) return false;
    const std::size_t n = bytes.size() / w;
    const std::uint8_t* p = bytes.data();
    switch (type) {
        case DataType::Int8: widen<std::int8_t>(p, n, out); return true;
        case DataType::Int16: widen<std::int16_t>(p, n, out); return true;
        case DataType::Int32: widen<std::int32_t>(p, n, out); return true;
        case DataType::Uint8: widen<std::uint8_t>(p, n, out); return true;
        case DataType::Uint16: widen<std::uint16_t>(p, n, out); return true;
        case DataType::Uint32: widen<std::uint32_t>(p, n, out); return true;
        case DataType::Float32:
        case DataType::Float64: break;
    }
    return false;
}

bool unpack_packing(const Step& step, Integers& values, Integers& spare) {
    if (values.size() == step.src_size) return true;
    const auto limits = codec::packing_limits(step.byte_count, step.is_unsigned);
    if (!limits) return false;
    spare.clear();
    spare.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(values.size(), step.src_size)));
    std::int64_t sum = 0;
    for (const std::int64_t v : values) {
        if (__builtin_add_overflow(sum, v, &sum)) return false;
        if (v == limits->upper || v == limits->lower) continue;
        if (spare.size() >= step.src_size) return false;
        spare.push_back(sum);
        sum = 0;
    }
    if (spare.size() != step.src_size || sum != 0) return false;
    values.swap(spare);
    return true;
}

bool expand_runs(const Step& step, Integers& values, Integers& spare) {
    if (values.size() % 2 != 0 || codec::is_float(step.type)) return false;
    spare.clear();
    spare.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(values.size(), step.src_size)));
    for (std::size_t i = 0; i < values.size(); i += 2) {
        const std::int64_t count = values[i + 1];
        if (count < 0 || static_cast<std::uint64_t>(count) > step.src_size - spare.size()) return false;
        spare.insert(spare.end(), static_cast<std::size_t>(count), values[i]);
    }
    if (spare.size() != step.src_size) return false;
    values.swap(spare);
    return true;
}

bool accumulate(const Step& step, Integers& values) {
    if (codec::is_float(step.type)) return false;
    std::int64_t sum = step.origin;
    for (std::int64_t& v : values) {
        if (__builtin_add_overflow(sum, v, &sum)) return false;
        v = sum;
    }
    return true;
}

// An integer ByteArray with integer steps over it, undone last to first.
bool integers(Steps steps, Payload bytes, Integers& values, Integers& spare) {
    if (steps.empty() || steps.back().kind != 0 || !unpack(bytes, steps.back().type, values)) return false;
    for (std::size_t i = steps.size() - 1; i-- > 0;) {
        const Step& step = steps[i];
        bool ok = false;
        switch (step.kind) {
            case 3: ok = expand_runs(step, values, spare); break;
            case 4: ok = accumulate(step, values); break;
            case 5: ok = unpack_packing(step, values, spare); break;
            default: break;
        }
        if (!ok) return false;
    }
    return true;
}

enum class Kind : std::uint8_t { Integers, Floats, Strings };

// The mapping of a FixedPoint or IntervalQuantization step.
bool scale(const Step& step, const Integers& values, std::vector<double>& out) {
    out.resize(values.size());
    if (step.kind == 1) {
        if (!std::isfinite(step.factor) || step.factor == 0.0 || !codec::is_float(step.type)) return false;
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<double>(values[i]) / step.factor;
        return true;
    }
    if (step.num_steps < 2 || !std::isfinite(step.min) || !std::isfinite(step.max) || step.min > step.max ||
        !codec::is_float(step.type)) {
        return false;
    }
    const double delta = (step.max - step.min) / static_cast<double>(step.num_steps - 1);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double scaled = static_cast<double>(values[i]) * delta;
        out[i] = scaled + step.min;
    }
    return true;
}

bool on_boundary(std::string_view text, std::int64_t at) noexcept {
    if (at == 0 || static_cast<std::uint64_t>(at) == text.size()) return true;
    return (static_cast<std::uint8_t>(text[static_cast<std::size_t>(at)]) & 0xC0u) != 0x80u;
}

// A StringArray: the row indices in `scratch.integers`, the texts they
// name in `scratch.texts`. Indices are judged with the mask, later.
bool strings(const layout::Layout& layout, const Step& step, Payload bytes, Scratch& scratch,
             codec::SharedStrings& shared) {
    if (!integers(layout.steps_of(step.data_encoding), bytes, scratch.integers, scratch.spare)) return false;
    if (!integers(layout.steps_of(step.offset_encoding), step.offsets, scratch.offsets, scratch.spare)) return false;
    const Integers& offsets = scratch.offsets;
    const std::string_view data = step.string_data;
    const std::size_t n = offsets.empty() ? 0 : offsets.size() - 1;
    if (n >= (std::uint64_t{1} << 31)) return false;
    scratch.texts.clear();
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t start = offsets[i];
        const std::int64_t end = offsets[i + 1];
        if (start < 0 || end < start || static_cast<std::uint64_t>(end) > data.size() || !on_boundary(data, start) ||
            !on_boundary(data, end)) {
            return false;
        }
        scratch.texts.push_back(
            shared.get(data.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start))));
    }
    return true;
}

bool values(const layout::Layout& layout, const layout::Data& data, Scratch& scratch, codec::SharedStrings& shared,
            Kind& kind) {
    const Steps steps = layout.steps_of(data.encoding);
    if (steps.empty()) return false;
    if (steps.size() == 1 && steps[0].kind == 6) {
        kind = Kind::Strings;
        return strings(layout, steps[0], data.bytes, scratch, shared);
    }
    const Step& last = steps.back();
    if (last.kind == 0 && codec::is_float(last.type)) {
        const std::size_t w = codec::width(last.type);
        if (steps.size() != 1 || data.bytes.size() % w != 0) return false;
        const std::size_t n = data.bytes.size() / w;
        const std::uint8_t* p = data.bytes.data();
        scratch.floats.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            scratch.floats[i] = w == 4 ? static_cast<double>(std::bit_cast<float>(little_endian<std::uint32_t>(p + 4 * i)))
                                       : std::bit_cast<double>(little_endian<std::uint64_t>(p + 8 * i));
        }
        kind = Kind::Floats;
        return true;
    }
    const bool scaled = steps[0].kind == 1 || steps[0].kind == 2;
    if (!integers(steps.subspan(scaled ? 1 : 0), data.bytes, scratch.integers, scratch.spare)) return false;
    kind = scaled ? Kind::Floats : Kind::Integers;
    return !scaled || scale(steps[0], scratch.integers, scratch.floats);
}

// The column decoded here and appended, or false with the category as it was.
bool decode_here(const layout::Layout& layout, const layout::Column& column, std::uint64_t rows, Scratch& scratch,
                 codec::SharedStrings& shared, cif::Category& category) {
    Kind kind = Kind::Integers;
    if (!values(layout, column.data, scratch, shared, kind)) return false;
    const std::size_t count = kind == Kind::Floats ? scratch.floats.size() : scratch.integers.size();
    if (count != rows) return false;
    const std::int64_t* marks = nullptr;
    if (column.mask) {
        if (!integers(layout.steps_of(column.mask->encoding), column.mask->bytes, scratch.marks, scratch.spare) ||
            scratch.marks.size() != rows) {
            return false;
        }
        marks = scratch.marks.data();
        for (const std::int64_t m : scratch.marks) {
            if (m < 0 || m > 2) return false;
        }
    }
    const std::size_t n = static_cast<std::size_t>(rows);
    if (kind == Kind::Strings) {
        // An index that names no string is refused on an unmasked row only.
        const std::size_t table = scratch.texts.size();
        for (std::size_t r = 0; r < n; ++r) {
            const std::int64_t k = scratch.integers[r];
            if ((marks == nullptr || marks[r] == 0) && (k < 0 || static_cast<std::uint64_t>(k) >= table)) return false;
        }
    }
    cif::Column& target = category.column_mut(column.name);
    target.values.reserve(target.values.size() + n);
    target.quotes.insert(target.quotes.end(), n, cif::QuoteStyle::Bare);
    for (std::size_t r = 0; r < n; ++r) {
        const std::int64_t m = marks != nullptr ? marks[r] : 0;
        if (m == 1) {
            target.values.push_back(cif::CifValue::inapplicable());
        } else if (m == 2) {
            target.values.push_back(cif::CifValue::unknown());
        } else if (kind == Kind::Integers) {
            target.values.push_back(cif::CifValue::integer_value(scratch.integers[r]));
        } else if (kind == Kind::Floats) {
            target.values.push_back(cif::CifValue::float_value(scratch.floats[r]));
        } else {
            const auto k = static_cast<std::size_t>(scratch.integers[r]);
            target.values.push_back(cif::CifValue::shared_text(scratch.texts[k].unshared_copy()));
        }
    }
    return true;
}

}  // namespace

std::expected<cif::Category, core::Diagnostic> decode_category(const layout::Layout& layout,
                                                               const layout::Category& category, Scratch& scratch) {
    cif::Category out{std::string(bcif::container::without_underscores(category.name)), core::ByteSpan{}};
    codec::SharedStrings shared;
    for (const layout::Column& column : layout.columns_of(category)) {
        if (decode_here(layout, column, category.rows, scratch, shared, out)) continue;
        const DirectColumn owned = layout::direct_column(layout, column);
        bcif::container::ColumnRef ref{owned.name, owned.data.encoding, owned.data.data, std::nullopt};
        if (owned.mask) ref.mask = bcif::container::DataRef{owned.mask->encoding, owned.mask->data};
        if (auto decoded = bcif::container::decode_column(ref, category.rows, std::nullopt, shared, out); !decoded) {
            return std::unexpected(std::move(decoded.error()));
        }
    }
    scratch.texts.clear();
    return out;
}

}  // namespace korvalin::bcif::reader::direct::metadata
