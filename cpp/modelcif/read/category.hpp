#pragma once
// The ModelCIF categories of a file being read, kept value by value in
// compact columns under one memory account. A category holds its items in the
// order of their first value; column k holds every value the file gave for
// item k, so row r is the r-th value of each column. Values arrive row by row
// (text files) or column by column (BinaryCIF); both find their column
// without hashing through the `last` and `next` shortcuts.
//
// Every store reports the account's new charge and the peak it needed (old
// and new storage of a growing buffer counted together); the builder refuses
// a value whose peak would pass its limit. The streamed pairwise PAE loop is
// held here too while it is regular; once it is not, its values are replayed
// into an ordinary category at the place where the loop began.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cif/document/value.hpp"
#include "cif/syntax/parser.hpp"
#include "modelcif/dense/densify.hpp"
#include "modelcif/model/model_cif.hpp"
#include "modelcif/read/column.hpp"
#include "modelcif/read/pairwise.hpp"

namespace korvalin::modelcif {

inline constexpr std::string_view kPairwiseCategory = "ma_qa_metric_local_pairwise";

// Name-to-position maps that find owned names by a borrowed view.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
using NameIndex = std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>>;

// (charge after the call, peak of the call).
using Charge = std::pair<std::uint64_t, std::uint64_t>;

class CategoryBuilder {
public:
    // A new category is charged the length of its name.
    explicit CategoryBuilder(std::string name);

    // Stores the next value of `item`, creating its column on first sight.
    ModelResult<Charge> push(std::string_view item, const cif::CifValueRef& value);
    // Fills every column shorter than the longest with "?".
    ModelResult<Charge> normalize();
    // The normalised category in compact form.
    ModelResult<ModelCategory> finish() &&;

    std::string_view name() const noexcept { return name_; }
    std::uint64_t bytes() const noexcept { return bytes_; }
    std::size_t columns() const noexcept { return columns_.size(); }
    // Set by `normalize`; 0 before.
    std::uint64_t rows() const noexcept { return rows_; }

private:
    void recharge() noexcept;

    std::optional<std::size_t> last_;
    std::vector<std::string> items_;
    std::vector<ColumnBuilder> columns_;
    std::string name_;
    NameIndex index_;
    std::size_t next_ = 0;
    std::uint64_t bytes_ = 0;
    std::uint64_t rows_ = 0;
};

class ModelBuilder {
public:
    enum class Pairwise : std::uint8_t { None, Streaming, Diverted };

    explicit ModelBuilder(std::uint64_t limit) : limit_(limit) {}

    // Stores one value in compact storage; LimitExceeded when the peak of
    // the store passes the limit. Like every store below, a refused
    // allocation may also throw std::bad_alloc, which the projection turns
    // into its error.
    ModelResult<void> push_compact(std::string_view category, std::string_view item, const cif::CifValueRef& value);
    // Offers one value of the pairwise loop to the stream, creating it on the
    // first value; a value or row the stream refuses diverts the loop.
    ModelResult<void> push_pairwise(std::string_view item, const cif::CifValueRef& value);
    // Takes whole rows of the pairwise loop straight from the text at the
    // start of `rest` while the stream accepts them: the bytes taken, or
    // none when the loop (given by its items) is not the streamed one with
    // its learned order. A refused row is taken and diverts the loop.
    ModelResult<std::optional<std::uint64_t>> bulk_pairwise(std::span<const cif::LoopItem> items,
                                                            std::string_view rest);
    // Gives up streaming: the loop becomes an ordinary category at the place
    // where it began, holding every value offered so far in file order.
    ModelResult<void> divert();

    Pairwise pairwise() const noexcept { return pairwise_; }
    PairwiseStream* stream() noexcept { return stream_.get(); }
    // Hands a still streaming loop over; the builder then counts it diverted.
    std::unique_ptr<PairwiseStream> take_stream() noexcept;
    std::vector<CategoryBuilder>& categories() noexcept { return categories_; }
    std::uint64_t bytes() const noexcept { return bytes_; }
    void set_bytes(std::uint64_t bytes) noexcept { bytes_ = bytes; }
    std::uint64_t limit() const noexcept { return limit_; }

private:
    void recharge() noexcept;
    ModelResult<void> reject(std::string_view item, const cif::CifValueRef& value);

    std::optional<std::size_t> last_;
    Pairwise pairwise_ = Pairwise::None;
    std::unique_ptr<PairwiseStream> stream_;
    std::vector<CategoryBuilder> categories_;
    NameIndex index_;
    std::uint64_t bytes_ = 0;
    std::uint64_t limit_;
};

// The value a slot holds, borrowing its text; an empty slot reads "?".
cif::CifValueRef field_ref(const Field& field) noexcept;

// Replays what a stream was given, in file order, through `push` (item,
// value): every accepted loop row as `cell` rebuilds it, the values of the
// current row, then the refused value. Stops at the first error.
template <class Push>
ModelResult<void> replay_stream(const PairwiseStream& stream, Push&& push) {
    for (std::uint64_t row = 0; row < stream.cells(); ++row) {
        for (std::uint8_t slot : stream.order) {
            const cif::CifValue value = stream.cell(row, slot);
            if (auto ok = push(pairwise_item(slot), value.as_ref()); !ok) return ok;
        }
    }
    const std::size_t given = std::min(stream.column, stream.order.size());
    for (std::size_t k = 0; k < given; ++k) {
        const std::uint8_t slot = stream.order[k];
        if (auto ok = push(pairwise_item(slot), field_ref(stream.slots[slot])); !ok) return ok;
    }
    if (const auto& refused = stream.rejected()) {
        if (auto ok = push(refused->first, field_ref(refused->second)); !ok) return ok;
    }
    return {};
}

}  // namespace korvalin::modelcif
