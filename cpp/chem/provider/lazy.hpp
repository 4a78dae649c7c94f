#pragma once
// The lazy dictionary provider: building it only indexes the data blocks of a
// dictionary text by name, in one byte scan with no parse; a block is parsed
// and lowered the first time its identifier is asked for. The full public
// dictionary of components is read this way.
//
// Answers that are a definition or none are cached for the provider's life;
// failures are worked out again at every request. Parsing and lowering run
// outside the cache lock, so two threads missing on one identifier at once
// may both lower it (their answers are equal).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "chem/provider/component_provider.hpp"
#include "core/io/input_buffer.hpp"
#include "core/symbol/keyed_hash.hpp"
#include "core/util/text_hash.hpp"

namespace korvalin::chem {

// One indexed block: its name and the offset of its "data_" line.
struct BlockStart {
    std::string_view name;
    std::size_t offset = 0;

    friend bool operator==(const BlockStart&, const BlockStart&) = default;
};

// The blocks of a dictionary text in file order. A block starts at a line
// whose first five bytes are "data_" (lower case, first column); its name runs
// to the first blank, tab, form feed, carriage return or line feed, and a name
// that is not UTF-8 starts no block. A line that begins with ";" opens a text
// field and the next such line closes it: "data_" lines inside a closed field
// start no block, while those after a field left open at the end of the text
// do.
std::vector<BlockStart> block_starts(std::string_view text);

// The finding that stands for a failed parse or lowering: the first of the
// list, or E2001 (category "chem_comp", no context) for an empty list.
core::Diagnostic first_finding(std::vector<core::Diagnostic> findings);

class LazyCifProvider : public ComponentProvider {
public:
    // The byte range [start, end) of one block in the text.
    struct Range {
        std::size_t start = 0;
        std::size_t end = 0;
    };

    // What the provider has done so far, for callers that watch its cost: how
    // often a request missed the cache and consulted the block index, and how
    // many blocks were parsed.
    struct Counters {
        std::uint64_t index_lookups = 0;
        std::uint64_t parses = 0;
    };

    // Indexes the text's blocks; of two blocks with one name the first is kept.
    // Cannot fail. The buffer is kept for the provider's life.
    static std::shared_ptr<const LazyCifProvider> create(core::InputBuffer source, std::string version);

    // The definition of the block named `id`, or none when no block has that
    // name. Failures: the parser's first finding, the lowering's first finding,
    // E2001 (context "block" = id) for a range without a block, and E2005
    // (context "id" = the component's identifier, "block" = id) when the block
    // defines another identifier.
    ComponentAnswer get(std::string_view id) const override;
    std::string_view version() const override { return version_; }

    std::size_t block_count() const noexcept { return block_count_; }
    // The range indexed under a block name.
    std::optional<Range> block(std::string_view name) const;
    // Whether the cache holds an answer (a definition or none) for the id.
    bool cached(std::string_view id) const;
    Counters counters() const noexcept;

    LazyCifProvider(core::InputBuffer source, std::string version);

private:
    ComponentAnswer lower_block(std::string_view id, Range range) const;
    void remember(std::string_view id, const ComponentRef& answer) const;

    // One slot of the block index: open addressing, linear probing.
    struct Slot {
        std::string_view name;  // views the text of `source_`
        Range range;
        bool used = false;
    };

    const Slot* find_block(std::string_view name) const noexcept;

    core::InputBuffer source_;
    std::string version_;
    core::HashKeys keys_;
    std::vector<Slot> blocks_;  // a power of two in size, at most half full
    std::size_t block_count_ = 0;
    mutable std::shared_mutex cache_lock_;
    mutable std::unordered_map<std::string, ComponentRef, core::TextHash, std::equal_to<>> cache_;
    // Set when storing into the cache failed part-way; the cache is then left
    // alone and every request works from the text.
    mutable std::atomic<bool> cache_unusable_{false};
    mutable std::atomic<std::uint64_t> index_lookups_{0};
    mutable std::atomic<std::uint64_t> parses_{0};
};

}  // namespace korvalin::chem
