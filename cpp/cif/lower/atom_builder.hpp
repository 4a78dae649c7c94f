#pragma once
// The atom_site-to-structure builder: the one place where the mmCIF rules for
// model, chain and residue boundaries, element inference, alternate
// locations, occupancy, B-factor and formal charge are applied.
//
// Every atom_site reader feeds it through the same entry point: it fills an
// `AtomSiteRow` (atom_site_row.hpp) for each row and calls `push_row`. The
// parsed-document lowering does that through `read`; the streaming mmCIF
// reader and the BinaryCIF reader fill the row from their own cells. Findings,
// messages and limits are therefore the same on every path. A streaming
// reader that lowers later models against an already built first model
// installs `ExpectedAtoms` instead of recording signatures.
//
// Calling order: construct; optionally set the model filter, install
// expected atoms or switch signature recording off; rows; `finish` once.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cif/document/document.hpp"
#include "cif/lower/atom_site_row.hpp"
#include "cif/lower/text_row.hpp"
#include "cif/lower/typed_atom_site.hpp"
#include "core/io/read_options.hpp"
#include "core/anisotropy/anisotropy_table.hpp"
#include "core/chunk/chunk_builder.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/coordinate_store.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::cif::lower {

// (chain label symbol, entity index) pairs of struct_asym, in row order.
using ChainEntityPairs = std::vector<std::pair<core::SymbolId, std::uint32_t>>;

// The entity struct_asym gives each chain label (its first pair decides),
// looked up in constant time and shared by the builders of every model of a
// read: copies share one index.
class ChainEntities {
public:
    ChainEntities() = default;
    ChainEntities(const ChainEntityPairs& pairs);  // NOLINT: implicit on purpose

    std::optional<std::uint32_t> find(core::SymbolId label) const;

private:
    std::shared_ptr<const std::unordered_map<core::SymbolId, std::uint32_t>> first_;
};

// What a later model must repeat for each atom of the first model.
struct AtomSignature {
    core::SymbolId chain = core::NO_SYMBOL;
    std::int32_t seq = core::NO_SEQUENCE_NUMBER;
    std::int32_t auth_seq = core::NO_SEQUENCE_NUMBER;
    core::SymbolId ins_code = core::NO_SYMBOL;
    core::SymbolId name = core::NO_SYMBOL;
    core::SymbolId auth_name = core::NO_SYMBOL;
    core::SymbolId component = core::NO_SYMBOL;
    std::uint32_t alt = 0;  // symbol plus one, 0 for none
    std::uint8_t element = 0;

    friend bool operator==(const AtomSignature&, const AtomSignature&) = default;
};

// The (atom name, alternate location) pairs already seen in the open
// residue: a list scanned linearly, and a hash set once it passes 64 pairs;
// a 64-bit filter of the pairs inserted answers most lookups of a pair that
// is not there without either.
class ResidueNames {
public:
    static constexpr std::size_t kLinearLimit = 64;

    bool contains(core::SymbolId name, std::uint32_t alt) const {
        const std::uint64_t key = pack(name, alt);
        // A pair whose bit is clear was never inserted: most rows name a
        // new atom of their residue and end here.
        if ((seen_ & bit(key)) == 0) return false;
        if (hashed_) return hashed_contains(key);
        for (std::uint64_t k : list_)
            if (k == key) return true;
        return false;
    }
    [[gnu::always_inline]] void insert(core::SymbolId name, std::uint32_t alt) {
        const std::uint64_t key = pack(name, alt);
        seen_ |= bit(key);
        list_.push_back(key);
        if (hashed_ || list_.size() > kLinearLimit) hash(key);
    }
    void clear() noexcept;
    std::size_t size() const noexcept { return list_.size(); }

private:
    bool hashed_contains(std::uint64_t key) const;
    // Adds the key just listed to the set, building the set from the whole
    // list the first time.
    void hash(std::uint64_t key);
    static std::uint64_t pack(core::SymbolId name, std::uint32_t alt) noexcept {
        return (std::uint64_t{name} << 32) | alt;
    }
    // One of 64 bits for a pair, from the top bits of its mixed key.
    static std::uint64_t bit(std::uint64_t key) noexcept {
        return std::uint64_t{1} << ((key * 0x9E3779B97F4A7C15ull) >> 58);
    }
    std::uint64_t seen_ = 0;  // the bits of the pairs inserted since the last clear
    std::vector<std::uint64_t> list_;
    std::unordered_set<std::uint64_t> set_;
    bool hashed_ = false;
};

// The first model of a structure already built, against which a later model
// is compared atom by atom.
class ExpectedAtoms {
public:
    explicit ExpectedAtoms(const core::Structure& first_model);

    // Whether the row (its atom index within the model, signature and atom
    // record) describes the expected atom; clears `consistent` at the first
    // mismatch and sets `values_differ` when an occupancy or B-factor differs.
    bool matches(std::uint32_t atom, const AtomSignature& signature, const core::AtomRecord& record);

    bool consistent() const noexcept { return consistent_; }
    bool values_differ() const noexcept { return values_differ_; }

private:
    core::Topology topology_;
    core::SharedVec<core::AtomChunk> chunks_;
    std::size_t cursor_ = 0;
    bool consistent_ = true;
    bool values_differ_ = false;
};

// The product of a builder.
struct BuiltAtoms {
    core::StructureData data;
    core::Diagnostics findings;
    // One shared block for one model, else one block per model in model order.
    core::CoordinateStore coordinates;
};

class AtomBuilder {
public:
    AtomBuilder(core::StructureData data, core::Diagnostics findings, const core::ReadOptions& options,
                ChainEntities asym_entities);

    // Rows of other models are ignored.
    void set_model_filter(std::int64_t model) noexcept { model_filter_ = model; }
    // Later models are compared with this structure instead of with recorded signatures.
    void install_expected(ExpectedAtoms expected) {
        expected_.emplace(std::move(expected));
        record_signatures_ = false;
    }
    void set_record_signatures(bool on) noexcept { record_signatures_ = on; }
    // Room for n atoms in the coordinate block of a builder that has seen no row yet.
    void reserve_atoms(std::size_t n) { chunks_.reserve(n); }

    // Applies the row rules to row `r` (0-based within atom_site).
    void push_row(const AtomSiteRow& row, std::uint64_t r);
    // The same rules read from typed columns in place, as from a row filled
    // with the same cells: one row, or rows [0, rows) in order.
    void push_row(const TypedRow& row, std::uint64_t r);
    // The same rules read from a row's tokens as the text wrote them.
    void push_row(const TextRow& row, std::uint64_t r);
    // The same with the row's values read beforehand by `read_values`.
    void push_row(const ScannedRow& row, std::uint64_t r);
    // The numbers and element the rules read from a text row, into a
    // default-constructed `out`: a pure function of the row, safe on any thread.
    static void read_values(const TextRow& row, RowValues& out) noexcept;
    void push_rows(const TypedColumns& columns, std::uint64_t rows);
    // Applies the row rules to every row of a parsed atom_site category, then finishes.
    BuiltAtoms read(const Category& atom_site) &&;
    // The same over the given rows of the category's columns, in the order given.
    BuiltAtoms read(const AtomSiteColumns& columns, std::span<const std::uint32_t> rows) &&;

    // Closes the current model, if any, and opens the given one.
    void start_model(std::int64_t number);
    // The text's symbol; symbol 0 and E1901 when the dictionary is full.
    core::SymbolId intern(std::string_view text);
    // The interned identifier of the row's field, or NO_SYMBOL when it has
    // none; cached per dictionary index where the row gives one.
    core::SymbolId symbol_of(const AtomSiteRow& row, Field field);
    void close_residue();
    void close_chain();
    // The entity of chains that name none, created when needed.
    std::optional<std::uint32_t> unknown_entity();
    // The atom-count check at the end of a later model.
    void verify_frame_len();

    BuiltAtoms finish() &&;

    const std::optional<ExpectedAtoms>& expected() const noexcept { return expected_; }
    const std::vector<std::int32_t>& model_numbers() const noexcept { return model_numbers_; }
    // The atoms pushed so far in the current model.
    std::uint32_t atoms_in_model() const noexcept { return atom_index_; }
    const core::StructureData& data() const noexcept { return data_; }
    core::Diagnostics& findings() noexcept { return findings_; }

private:
    struct ResidueKey {
        std::int64_t model = 0;
        core::SymbolId chain = core::NO_SYMBOL;
        // The author chain, only when the row has no chain label: it then
        // tells the chains apart, so a change of it starts a new chain.
        core::SymbolId unlabelled_auth_chain = core::NO_SYMBOL;
        std::int32_t seq = core::NO_SEQUENCE_NUMBER;
        std::int32_t auth_seq = core::NO_SEQUENCE_NUMBER;
        core::SymbolId ins_code = core::NO_SYMBOL;
        friend bool operator==(const ResidueKey&, const ResidueKey&) = default;
    };
    struct OpenChain {
        core::SymbolId label = core::NO_SYMBOL;
        core::SymbolId auth_label = core::NO_SYMBOL;
        std::optional<std::uint32_t> entity;
        std::uint32_t first_residue = 0;
    };

    // The rows of a block of typed rows whose value columns (position,
    // occupancy, B-factor, charge, serial) are filled column by column once
    // the row rules have run over the block.
    struct ValueBlock;
    // With `kValuesLater`, the row's atom joins `values_later_` instead of
    // the chunk builder, its value columns left to `append_values`.
    template <typename Row, bool kValuesLater = false>
    void push_any(const Row& row, std::uint64_t r);
    // Whether rows [first, first + count) can leave their values to
    // `append_values`: one model, no anisotropy, every position readable
    // (read into the block).
    bool plain_block(const TypedColumns& columns, std::size_t first, std::size_t count, ValueBlock& block) const;
    void append_values(const TypedColumns& columns, const ValueBlock& block);
    // With `kSized`, the field's cache is known to cover its dictionary (the
    // block path of push_rows, which sizes the caches first).
    template <typename Row, bool kSized = false>
    core::SymbolId symbol_in(const Row& row, Field field);
    // symbol_in past its per-dictionary-index cache.
    template <typename Row>
    core::SymbolId symbol_missed(const Row& row, Field field, std::optional<std::uint32_t> key);
    template <typename Row>
    void open_chain(const Row& row, core::SymbolId label);
    template <typename Row>
    bool row_is_hetero(const Row& row);
    template <typename Row>
    void push_residue(const Row& row, std::uint64_t r);
    // The element a type_symbol text names, remembered per dictionary index.
    template <typename Row, bool kSized = false>
    std::optional<core::Element> given_element(const Row& row);
    // given_element past its per-dictionary-index memory.
    template <typename Row>
    std::optional<core::Element> element_missed(const Row& row, std::optional<std::uint32_t> key);
    // Records the signature of the row's atom in the first model, or compares
    // a later model's with the first model's.
    void note_signature(const AtomSignature& signature, std::uint64_t r);
    std::optional<std::uint32_t> entity_of_label(std::string_view id);
    void close_chunks();
    void push_finding(core::Diagnostic d) { findings_.push(std::move(d)); }

    core::StructureData data_;
    core::Diagnostics findings_;
    core::ReadOptions options_;
    ChainEntities asym_entities_;
    std::optional<std::int64_t> model_filter_;
    std::optional<std::int64_t> current_model_;
    std::vector<std::int32_t> model_numbers_;
    core::ChunkBuilder chunks_;
    std::vector<core::CoordinateBlock> blocks_;
    // A later model's occupancies and B-factors where they differ from the
    // first model's, by model.
    std::vector<core::ModelAtomValues> values_;
    std::optional<ResidueKey> open_residue_;
    std::optional<OpenChain> open_chain_;
    std::uint32_t atom_index_ = 0;  // within the current model
    // The last row whose key the open residue holds (it opened or continued
    // the residue), kNoRow before any in this model and walk.
    static constexpr std::uint64_t kNoRow = ~std::uint64_t{0} - 1;
    std::uint64_t last_keyed_row_ = kNoRow;
    // The residue that row was given and that residue's component.
    std::uint32_t keyed_residue_ = 0;
    core::SymbolId keyed_component_ = core::NO_SYMBOL;
    ResidueNames names_;
    // Whether a row of the open residue has an alternate location.
    bool open_residue_has_alt_ = false;
    // The atoms of the first model whose group_PDB differs from their
    // residue's, ascending; and the last group_PDB dictionary index read,
    // with whether it names HETATM.
    std::vector<std::uint32_t> hetero_differs_;
    std::optional<std::uint32_t> group_key_;
    bool group_key_hetero_ = false;
    std::vector<AtomSignature> signatures_;
    bool record_signatures_ = true;
    std::optional<ExpectedAtoms> expected_;
    bool later_model_ = false;
    bool reported_w3011_ = false;
    std::optional<std::vector<core::AnisotropicDisplacement>> anisotropy_;
    ValueBlock* values_later_ = nullptr;
    std::array<std::vector<core::SymbolId>, kFieldCount> caches_;
    // Per type_symbol dictionary index: 0 not yet read, 1 no element, else
    // the atomic number plus 2.
    std::vector<std::uint8_t> element_keys_;
    // Symbols of short texts met without a dictionary index, direct-mapped by
    // their bytes: most rows repeat the names and labels of rows before them.
    struct ShortSymbol {
        std::uint64_t bytes = 0;
        core::SymbolId id = core::NO_SYMBOL;
        std::uint8_t length = 0;
    };
    // The table starts small, so that a short loop clears and touches little,
    // and grows to its full size once a model has read enough atoms for it to
    // pay (a symbol lost in the growth is only looked up again).
    static constexpr unsigned kFewShortSymbolBits = 7;
    static constexpr unsigned kShortSymbolBits = 10;
    static constexpr std::uint32_t kAtomsForAllShortSymbols = 256;
    unsigned short_symbol_bits_ = kFewShortSymbolBits;
    std::vector<ShortSymbol> short_symbols_;
    // The symbol remembered for a short text (1 to 8 bytes, packed), or
    // NO_SYMBOL: in the text's slot, or in its neighbour, where the text met
    // before the slot's own is kept.
    [[gnu::always_inline]] core::SymbolId remembered_short(std::uint64_t bytes, std::uint8_t length) const noexcept {
        if (short_symbols_.empty()) return core::NO_SYMBOL;
        const std::size_t at = short_slot(bytes, length);
        const ShortSymbol& slot = short_symbols_[at];
        if (slot.bytes == bytes && slot.length == length) return slot.id;
        const ShortSymbol& neighbour = short_symbols_[at ^ 1];
        return neighbour.bytes == bytes && neighbour.length == length ? neighbour.id : core::NO_SYMBOL;
    }
    // The slot of a short text (1 to 8 bytes, packed little-endian) in
    // short_symbols_.
    std::size_t short_slot(std::uint64_t bytes, std::uint8_t length) const noexcept {
        return static_cast<std::size_t>(((bytes ^ length) * 0x9E3779B97F4A7C15ull) >> (64 - short_symbol_bits_));
    }
    // Elements of short type symbols met without a dictionary index,
    // direct-mapped by their bytes (packed as for short_symbols_, with their
    // length); `known` as in element_keys_, 0 for an empty slot.
    struct ShortElement {
        std::uint64_t bytes = 0;
        std::uint8_t length = 0;
        std::uint8_t known = 0;
    };
    static constexpr unsigned kShortElementBits = 6;
    std::vector<ShortElement> short_elements_;
    static std::size_t short_element_slot(std::uint64_t bytes) noexcept {
        return static_cast<std::size_t>((bytes * 0x9E3779B97F4A7C15ull) >> (64 - kShortElementBits));
    }
    std::string scratch_;
};

}  // namespace korvalin::cif::lower
