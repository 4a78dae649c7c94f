/*
 * Builds a dictionary of distinct texts while rows are pushed, then turns it into one string
 * block, an offset list and an index list. push gives each new text the next index; finish joins
 * the texts in that order and hands indices and offsets to encode_integers. Rows A, B, A give the
 * block AB, offsets 0, 1, 2 and indices 0, 1, 0.
 */
#include "bcif/encode/string.hpp"

#include <limits>

#include "bcif/encode/integer.hpp"

namespace korvalin::bcif::encode {

core::Diagnostic length_error() {
    return core::Diagnostic(core::Code::error(1401)).with_message("string dictionary is too large");
}

StringColumnEncoder StringColumnEncoder::with_capacity(std::size_t rows) {
    StringColumnEncoder encoder;
    encoder.indices_.reserve(rows);
    return encoder;
}

void StringColumnEncoder::push(std::string_view text) {
    if (auto found = lookup_.find(text); found != lookup_.end()) {
        indices_.push_back(found->second);
        return;
    }
    const std::uint64_t next = texts_.size();
    if (next > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        overflow_ = true;
        // The placeholder keeps rows() in step with the calls; finish refuses the column anyway.
        indices_.push_back(0);
        return;
    }
    const auto index = static_cast<std::int64_t>(next);
    auto [entry, inserted] = lookup_.emplace(std::string(text), index);
    // Map keys keep their address when the table rehashes, so this pointer holds for as long as
    // the entry stays in lookup_.
    texts_.push_back(&entry->first);
    indices_.push_back(index);
}

std::expected<codec::EncodedData, core::Diagnostic> StringColumnEncoder::finish() && {
    if (overflow_) return std::unexpected(length_error());
    std::uint64_t total = 0;
    for (const std::string* text : texts_) {
        if (__builtin_add_overflow(total, text->size(), &total)) return std::unexpected(length_error());
    }
    // These bounds keep the offset casts below within int64 and the extra offset entry from
    // wrapping the reserve size to zero.
    if (total > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
        texts_.size() == std::numeric_limits<std::size_t>::max()) {
        return std::unexpected(length_error());
    }

    codec::StringArray step;
    step.string_data.reserve(static_cast<std::size_t>(total));
    std::vector<std::int64_t> offsets;
    offsets.reserve(texts_.size() + 1);
    offsets.push_back(0);
    for (const std::string* text : texts_) {
        step.string_data += *text;
        offsets.push_back(static_cast<std::int64_t>(step.string_data.size()));
    }
    // texts_ points into lookup_, so the pointers go first.
    texts_.clear();
    lookup_ = {};

    auto rows = encode_integers(indices_);
    if (!rows) return std::unexpected(std::move(rows.error()));
    indices_ = {};
    auto bounds = encode_integers(offsets);
    if (!bounds) return std::unexpected(std::move(bounds.error()));

    step.data_encoding = std::move(rows->encoding);
    step.offset_encoding = std::move(bounds->encoding);
    step.offsets = std::move(bounds->data);
    codec::EncodedData out;
    out.encoding.push_back(codec::Encoding{std::move(step)});
    out.data = std::move(rows->data);
    return out;
}

}  // namespace korvalin::bcif::encode
