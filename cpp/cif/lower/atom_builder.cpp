#include "cif/lower/atom_builder.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "core/element/element.hpp"
#include "core/structure/model_values.hpp"
#include "core/structure/record_hetero.hpp"
#include "core/topology/residue_names.hpp"
#include "core/util/assert.hpp"

namespace korvalin::cif::lower {
namespace {

using core::Code;
using core::Diagnostic;
using core::SymbolId;

constexpr std::string_view kAtomSite = "atom_site";

// A text of 0 to 8 bytes packed into one word, byte i at bits 8i: from two
// overlapping loads of four bytes, or three single bytes below four.
std::uint64_t packed_short(std::string_view text) noexcept {
    const std::size_t n = text.size();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    if (n >= 4) {
        std::uint32_t low = 0;
        std::uint32_t high = 0;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + n - 4, 4);
        if constexpr (std::endian::native == std::endian::big) {
            low = std::byteswap(low);
            high = std::byteswap(high);
        }
        return std::uint64_t{low} | (std::uint64_t{high} << (8 * (n - 4)));
    }
    if (n == 0) return 0;
    return std::uint64_t{p[0]} | (std::uint64_t{p[n / 2]} << (8 * (n / 2))) |
           (std::uint64_t{p[n - 1]} << (8 * (n - 1)));
}

Diagnostic row_finding(Code code, std::uint64_t r) { return Diagnostic(code).with_category(kAtomSite).with_row(r); }

template <typename Row>
[[gnu::always_inline]] inline std::int32_t seq_number(const Row& row, Field field) noexcept {
    std::int64_t v = 0;
    if (!row.read_integer(field, v) || v <= std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max())
        return core::NO_SEQUENCE_NUMBER;
    return static_cast<std::int32_t>(v);
}

// The value rules of one row, shared by the row path and the block path:
// a real field or `fallback` when the row gives none; a formal charge that
// fits a byte, Unknown when it does not; a serial that fits 32 bits, else 0.
template <typename Row>
[[gnu::always_inline]] inline core::Presence real_value(const Row& row, Field field, float fallback, float& out) {
    if (double v = 0.0; row.read_real(field, v)) {
        out = static_cast<float>(v);
        return core::Presence::Present;
    }
    out = fallback;
    return core::Presence::Absent;
}

template <typename Row>
[[gnu::always_inline]] inline core::Presence charge_value(const Row& row, std::int8_t& out) {
    std::int64_t charge = 0;
    if (!row.read_integer(Field::FormalCharge, charge)) return core::Presence::Absent;
    if (charge < -128 || charge > 127) return core::Presence::Unknown;
    out = static_cast<std::int8_t>(charge);
    return core::Presence::Present;
}

template <typename Row>
[[gnu::always_inline]] inline std::uint32_t serial_value(const Row& row) {
    std::int64_t serial = 0;
    if (row.read_integer(Field::Id, serial) && serial >= 0 && serial <= 0xFFFF'FFFFLL)
        return static_cast<std::uint32_t>(serial);
    return 0;
}

}  // namespace

// ---- ResidueNames -------------------------------------------------------

bool ResidueNames::hashed_contains(std::uint64_t key) const { return set_.contains(key); }

void ResidueNames::hash(std::uint64_t key) {
    if (hashed_) {
        set_.insert(key);
    } else {
        set_.insert(list_.begin(), list_.end());
        hashed_ = true;
    }
}

void ResidueNames::clear() noexcept {
    seen_ = 0;
    list_.clear();
    if (hashed_) set_.clear();
    hashed_ = false;
}

// ---- ChainEntities ------------------------------------------------------

ChainEntities::ChainEntities(const ChainEntityPairs& pairs) {
    auto first = std::make_shared<std::unordered_map<core::SymbolId, std::uint32_t>>();
    first->reserve(pairs.size());
    for (const auto& [label, entity] : pairs) first->try_emplace(label, entity);
    first_ = std::move(first);
}

std::optional<std::uint32_t> ChainEntities::find(core::SymbolId label) const {
    if (!first_) return std::nullopt;
    const auto it = first_->find(label);
    if (it == first_->end()) return std::nullopt;
    return it->second;
}

// ---- AtomBuilder --------------------------------------------------------

AtomBuilder::AtomBuilder(core::StructureData data, core::Diagnostics findings, const core::ReadOptions& options,
                         ChainEntities asym_entities)
    : data_(std::move(data)),
      findings_(std::move(findings)),
      options_(options),
      asym_entities_(std::move(asym_entities)) {}

SymbolId AtomBuilder::intern(std::string_view text) {
    auto id = data_.symbols.intern(text);
    if (id) return *id;
    push_finding(Diagnostic(Code::error(1901)).with_message("the dictionary is full"));
    return 0;
}

SymbolId AtomBuilder::symbol_of(const AtomSiteRow& row, Field field) { return symbol_in(row, field); }

template <typename Row, bool kSized>
[[gnu::always_inline]] inline SymbolId AtomBuilder::symbol_in(const Row& row, Field field) {
    const auto& cache = caches_[index_of(field)];
    if constexpr (std::is_same_v<Row, TypedRow>) {
        // A widened index read as a plain word: a text column's row without
        // one has no identifier.
        if (std::uint32_t k = 0; row.widened_key(field, k)) {
            if (k == TypedColumn::kNoKey) return core::NO_SYMBOL;
            if (kSized || k < cache.size()) {
                const SymbolId id = cache[k];
                if (id != core::NO_SYMBOL) return id;
            }
            return symbol_missed(row, field, std::optional<std::uint32_t>(k));
        }
    }
    const auto key = row.key(field);
    if constexpr (kSized) {
        if (key && cache[*key] != core::NO_SYMBOL) return cache[*key];
    } else {
        if (key && *key < cache.size() && cache[*key] != core::NO_SYMBOL) return cache[*key];
    }
    if constexpr (std::is_same_v<Row, TypedRow>) {
        if (!key && row.keyless_is_empty(field)) return core::NO_SYMBOL;
    }
    if constexpr (std::is_same_v<Row, ScannedRow>) {
        // The short texts of a scanned row come packed.
        if (const std::size_t at = RowValues::short_index(field); at < RowValues::kShortFields) {
            const std::uint8_t length = row.values().short_lengths[at];
            if (length == RowValues::kNoText) return core::NO_SYMBOL;
            if (length != 0 && length <= 8) {
                if (const SymbolId id = remembered_short(row.values().short_bytes[at], length); id != core::NO_SYMBOL)
                    return id;
            }
            return symbol_missed(row, field, key);
        }
    }
    if constexpr (std::is_base_of_v<TextRow, Row>) {
        // Text rows carry no dictionary index: a short text met before is
        // found by its bytes.
        auto text = row.identifier(field, scratch_);
        if (!text) return core::NO_SYMBOL;
        if (!text->empty() && text->size() <= 8 && !short_symbols_.empty()) {
            const SymbolId id = remembered_short(packed_short(*text), static_cast<std::uint8_t>(text->size()));
            if (id != core::NO_SYMBOL) return id;
        }
    }
    return symbol_missed(row, field, key);
}

template <typename Row>
SymbolId AtomBuilder::symbol_missed(const Row& row, Field field, std::optional<std::uint32_t> key) {
    auto& cache = caches_[index_of(field)];
    auto text = row.identifier(field, scratch_);
    if (!text) return core::NO_SYMBOL;
    if (!key && !text->empty() && text->size() <= 8) {
        const std::uint64_t bytes = packed_short(*text);
        const auto length = static_cast<std::uint8_t>(text->size());
        if (short_symbols_.empty()) {
            short_symbols_.resize(std::size_t{1} << short_symbol_bits_);
        } else if (short_symbol_bits_ < kShortSymbolBits && atom_index_ >= kAtomsForAllShortSymbols) {
            short_symbol_bits_ = kShortSymbolBits;
            short_symbols_.assign(std::size_t{1} << kShortSymbolBits, ShortSymbol{});
        }
        const std::size_t at = short_slot(bytes, length);
        ShortSymbol& slot = short_symbols_[at];
        if (slot.id != core::NO_SYMBOL && slot.bytes == bytes && slot.length == length) return slot.id;
        // Two texts of one slot (an atom name and a chain label, say) are
        // kept side by side: the one met before moves to the neighbour.
        ShortSymbol& neighbour = short_symbols_[at ^ 1];
        if (neighbour.id != core::NO_SYMBOL && neighbour.bytes == bytes && neighbour.length == length)
            return neighbour.id;
        // Only a text the dictionary took is remembered: a full dictionary
        // reports every text it refuses.
        const auto id = data_.symbols.intern(*text);
        if (!id) return intern(*text);
        neighbour = slot;
        slot = ShortSymbol{bytes, *id, length};
        return *id;
    }
    const SymbolId id = intern(*text);
    if (key) {
        if (cache.size() <= *key) cache.resize(std::size_t{*key} + 1, core::NO_SYMBOL);
        cache[*key] = id;
    }
    return id;
}

template <typename Row, bool kSized>
[[gnu::always_inline]] inline std::optional<core::Element> AtomBuilder::given_element(const Row& row) {
    if constexpr (std::is_same_v<Row, ScannedRow>) {
        const std::uint8_t known = row.values().element;
        if (known < 2) return std::nullopt;
        return core::Element(static_cast<std::uint8_t>(known - 2));
    }
    if constexpr (std::is_same_v<Row, TypedRow>) {
        if (std::uint32_t k = 0; row.widened_key(Field::TypeSymbol, k)) {
            if (k == TypedColumn::kNoKey) return element_missed(row, std::nullopt);
            if (kSized || k < element_keys_.size()) {
                const std::uint8_t known = element_keys_[k];
                if (known >= 2) return core::Element(static_cast<std::uint8_t>(known - 2));
                if (known == 1) return std::nullopt;
            }
            return element_missed(row, std::optional<std::uint32_t>(k));
        }
    }
    const auto key = row.key(Field::TypeSymbol);
    if (key && (kSized || *key < element_keys_.size()) && element_keys_[*key] != 0) {
        const std::uint8_t known = element_keys_[*key];
        if (known == 1) return std::nullopt;
        return core::Element(static_cast<std::uint8_t>(known - 2));
    }
    return element_missed(row, key);
}

template <typename Row>
std::optional<core::Element> AtomBuilder::element_missed(const Row& row, std::optional<std::uint32_t> key) {
    auto symbol = row.text(Field::TypeSymbol);
    if (!symbol) return std::nullopt;
    // A short symbol without a dictionary index met before is known by its bytes.
    ShortElement* slot = nullptr;
    const std::size_t length = symbol->size();
    const std::uint64_t bytes = !key && length != 0 && length <= 8 ? packed_short(*symbol) : 0;
    if (bytes != 0) {
        if (short_elements_.empty()) short_elements_.resize(std::size_t{1} << kShortElementBits);
        slot = &short_elements_[short_element_slot(bytes)];
        if (slot->bytes == bytes && slot->length == length && slot->known != 0) {
            if (slot->known == 1) return std::nullopt;
            return core::Element(static_cast<std::uint8_t>(slot->known - 2));
        }
    }
    const std::optional<core::Element> element = core::Element::from_symbol(*symbol);
    if (slot != nullptr)
        *slot = ShortElement{bytes, static_cast<std::uint8_t>(length),
                             element ? static_cast<std::uint8_t>(element->atomic_number() + 2) : std::uint8_t{1}};
    if (key) {
        if (element_keys_.size() <= *key) element_keys_.resize(std::size_t{*key} + 1, 0);
        element_keys_[*key] = element ? static_cast<std::uint8_t>(element->atomic_number() + 2) : std::uint8_t{1};
    }
    return element;
}

void AtomBuilder::start_model(std::int64_t number) {
    if (current_model_) {
        close_chain();
        close_residue();
        verify_frame_len();
        close_chunks();
        later_model_ = true;
        atom_index_ = 0;
        last_keyed_row_ = kNoRow;
        open_residue_.reset();
        open_chain_.reset();
    }
    current_model_ = number;
    std::int32_t stored = std::numeric_limits<std::int32_t>::max();
    if (number >= std::numeric_limits<std::int32_t>::min() && number <= std::numeric_limits<std::int32_t>::max()) {
        stored = static_cast<std::int32_t>(number);
    } else {
        push_finding(Diagnostic(Code::error(1202))
                         .with_message("model number is outside the supported integer range")
                         .with_category(kAtomSite));
    }
    model_numbers_.push_back(stored);
}

void AtomBuilder::close_chunks() {
    core::ChunkBuilder done = std::exchange(chunks_, core::ChunkBuilder{});
    core::BuiltChunks built = std::move(done).finish();
    if (data_.chunks.empty()) {
        data_.chunks = core::SharedVec<core::AtomChunk>(std::move(built.chunks));
    } else if (core::ModelAtomValues own = core::differing_rows(data_.chunks.span(), built.chunks); !own.empty()) {
        values_.resize(blocks_.size());
        values_.push_back(std::move(own));
    }
    blocks_.push_back(std::move(built.coordinates));
}

void AtomBuilder::verify_frame_len() {
    if (expected_ || !later_model_) return;
    if (atom_index_ != signatures_.size())
        push_finding(Diagnostic(Code::error(3010))
                         .with_severity(core::Severity::Breaking)
                         .with_message("a later model has a different atom count")
                         .with_category(kAtomSite));
}

void AtomBuilder::close_residue() {
    // Later models reuse the first model's residues and never open one.
    if (later_model_) return;
    auto& residues = data_.topology.residues;
    if (residues.empty()) return;
    const std::size_t last = residues.size() - 1;
    if (last >= residues.first_atom.size() || last >= residues.atom_count.size()) {
        push_finding(
            Diagnostic(Code::error(3001)).with_context("cause", core::TableError::missing_index("residue").message()));
        return;
    }
    const std::uint32_t start = residues.first_atom[last];
    if (atom_index_ < start) {
        push_finding(
            Diagnostic(Code::error(3001)).with_context("cause", core::TableError::reversed_range("residue").message()));
        return;
    }
    if (residues.atom_count[last] != atom_index_ - start) residues.atom_count.mut()[last] = atom_index_ - start;
}

std::optional<std::uint32_t> AtomBuilder::unknown_entity() {
    auto& entities = data_.topology.entities;
    for (std::size_t i = 0; i < entities.size(); ++i)
        if (entities.id[i] == core::NO_SYMBOL) return static_cast<std::uint32_t>(i);
    auto pushed = entities.push_with_optional_id(core::NO_SYMBOL, core::EntityKind::Unknown, core::NO_SYMBOL, {});
    if (!pushed) {
        push_finding(Diagnostic(Code::error(3001)).with_context("cause", pushed.error().message()));
        return std::nullopt;
    }
    return pushed->value();
}

void AtomBuilder::close_chain() {
    if (!open_chain_) return;
    OpenChain chain = *open_chain_;
    open_chain_.reset();
    const auto residue_count = static_cast<std::uint32_t>(data_.topology.residues.size());
    if (chain.first_residue >= residue_count) return;
    auto entity = chain.entity ? chain.entity : unknown_entity();
    if (!entity) {
        push_finding(Diagnostic(Code::error(3001)));
        return;
    }
    const auto& entities = data_.topology.entities;
    const bool polymer = *entity < entities.size() && entities.kind[*entity] == core::EntityKind::Polymer;
    core::ChainRecord record{chain.label, chain.auth_label, *entity,
                             polymer ? core::PolymerKind::Other : core::PolymerKind::None};
    if (!data_.topology.chains.push(record, chain.first_residue, residue_count))
        push_finding(Diagnostic(Code::error(3001)));
}

std::optional<std::uint32_t> AtomBuilder::entity_of_label(std::string_view id) {
    const SymbolId symbol = intern(id);
    auto& entities = data_.topology.entities;
    if (auto found = entities.find_by_id(symbol)) return found->value();
    auto pushed = entities.push_with_optional_id(symbol, core::EntityKind::Unknown, core::NO_SYMBOL, {});
    if (!pushed) {
        push_finding(Diagnostic(Code::error(3001)).with_context("cause", pushed.error().message()));
        return std::nullopt;
    }
    return pushed->value();
}

template <typename Row>
void AtomBuilder::open_chain(const Row& row, SymbolId label) {
    close_chain();
    OpenChain chain;
    chain.label = label;
    chain.first_residue = static_cast<std::uint32_t>(data_.topology.residues.size());
    chain.auth_label = symbol_in(row, Field::AuthAsymId);
    if (auto id = row.identifier(Field::LabelEntityId, scratch_)) {
        chain.entity = entity_of_label(std::string(*id));
    } else {
        chain.entity = asym_entities_.find(label);
        if (!chain.entity) chain.entity = unknown_entity();
    }
    open_chain_ = chain;
}

template <typename Row>
bool AtomBuilder::row_is_hetero(const Row& row) {
    if constexpr (std::is_same_v<Row, ScannedRow>) {
        return row.values().hetero;
    } else {
        // Rows name their group by one of two dictionary texts, mostly the last row's.
        const std::optional<std::uint32_t> key = row.key(Field::GroupPdb);
        if (key && group_key_ && *key == *group_key_) return group_key_hetero_;
        const auto group = row.text(Field::GroupPdb);
        const bool hetero = group && *group == "HETATM";
        if (key) {
            group_key_ = *key;
            group_key_hetero_ = hetero;
        }
        return hetero;
    }
}

template <typename Row>
void AtomBuilder::push_residue(const Row& row, std::uint64_t) {
    core::ResidueRecord record;
    record.name = symbol_in(row, Field::LabelCompId);
    if (record.name == core::NO_SYMBOL) record.name = intern("");
    record.auth_name = symbol_in(row, Field::AuthCompId);
    record.number = open_residue_->seq;
    record.auth_number = open_residue_->auth_seq;
    record.insertion_code = open_residue_->ins_code;
    if constexpr (std::is_same_v<Row, ScannedRow>) {
        record.hetero = row.values().hetero;
    } else {
        auto group = row.text(Field::GroupPdb);
        record.hetero = group && *group == "HETATM";
    }
    if (!data_.topology.residues.push(record, atom_index_, atom_index_)) push_finding(Diagnostic(Code::error(3001)));
}

// The kept rows of a block of typed rows and what the row rules gave each:
// row k of the block's kept rows is block row `rows[k]`.
struct AtomBuilder::ValueBlock {
    static constexpr std::size_t kRows = 256;
    std::size_t first = 0;
    std::size_t count = 0;
    std::size_t kept = 0;
    // The number every row of the block gives in its model column, if it has one.
    std::optional<std::int64_t> model;
    std::array<core::Vec3f, kRows> positions;  // of every block row
    std::array<std::uint16_t, kRows> rows;
    std::array<std::uint32_t, kRows> names;
    std::array<std::uint32_t, kRows> auth_names;
    std::array<std::uint32_t, kRows> component_ids;
    std::array<std::uint32_t, kRows> alt_ids;
    std::array<std::uint32_t, kRows> residues;
    std::array<std::uint8_t, kRows> elements;
    // Whether the rows after the block's first find their model open (its
    // number the current model's, passing the filter).
    bool model_settled = false;
    // Per block row: 1 where the row's chain label (a dictionary index),
    // insertion code and both sequence numbers are those of the row before.
    std::array<std::uint8_t, kRows> repeats;
};

template <typename Row, bool kValuesLater>
void AtomBuilder::push_any(const Row& row, std::uint64_t r) {
    // The block path runs only from push_rows, which sized the caches.
    constexpr bool kSized = kValuesLater && std::is_same_v<Row, TypedRow>;
    // Rows whose numbers and element were read beforehand.
    constexpr bool kScanned = std::is_same_v<Row, ScannedRow>;
    // 1-3. Model.
    std::int64_t model = 1;
    bool model_settled = false;
    if constexpr (kValuesLater) {
        // Later rows of a block whose first row left its model open.
        if (values_later_->model_settled) {
            model = *current_model_;
            model_settled = true;
        }
    }
    if (!model_settled) {
        std::optional<std::int64_t> given_model;
        if constexpr (kValuesLater) {
            given_model = values_later_->model;
        } else if constexpr (kScanned) {
            given_model = row.values().model_number();
        } else if (std::int64_t n = 0; row.read_integer(Field::ModelNum, n)) {
            given_model = n;
        }
        if (given_model) {
            model = *given_model;
        } else if (current_model_ && *current_model_ >= 2) {
            model = *current_model_;
        }
        if (model_filter_ && *model_filter_ != model) return;
        if (!current_model_ || *current_model_ != model) {
            if (current_model_ && options_.first_model_only) return;
            start_model(model);
        }
    }

    // 4-5. Element.
    core::Element element;
    // The block path reads an element already known for the row's type_symbol
    // index directly; anything else goes through given_element.
    bool known_element = false;
    if constexpr (kSized) {
        if (std::uint32_t k = 0; row.widened_key(Field::TypeSymbol, k) && k != TypedColumn::kNoKey) {
            if (const std::uint8_t known = element_keys_[k]; known >= 2) {
                element = core::Element(static_cast<std::uint8_t>(known - 2));
                known_element = true;
            }
        }
    }
    const std::optional<core::Element> given =
        known_element ? std::optional<core::Element>(element) : given_element<Row, kSized>(row);
    if (given) {
        element = *given;
    } else {
        core::NamedElement named = core::NamedElement::Unnamed;
        if (auto name = row.identifier(Field::LabelAtomId, scratch_)) {
            std::string component_scratch;
            const auto component = row.identifier(Field::LabelCompId, component_scratch);
            const core::ElementFromName from_name = core::element_from_name(*name, component.value_or(""), false);
            named = from_name.kind;
            if (options_.missing_element == core::MissingElementPolicy::InferFromAtomName) element = from_name.element;
        }
        Diagnostic finding = row_finding(Code::warning(3203), r);
        if (const auto message = core::missing_element_message(options_.missing_element, named)) {
            finding.with_message(*message);
        }
        push_finding(std::move(finding).with_context("inferred", element.symbol()));
    }
    if (element.atomic_number() == 1 && options_.discard_hydrogens) return;

    // 6-8. Names and residue key fields.
    SymbolId name = symbol_in<Row, kSized>(row, Field::LabelAtomId);
    if (name == core::NO_SYMBOL) name = intern("");
    std::uint32_t alt = 0;
    {
        bool has_alt = false;
        if constexpr (kScanned) {
            const std::uint8_t length = row.values().short_lengths[RowValues::short_index(Field::LabelAltId)];
            if (length == RowValues::kOtherText) {
                const auto alt_text = row.identifier(Field::LabelAltId, scratch_);
                has_alt = alt_text && !alt_text->empty();
            } else {
                has_alt = length != RowValues::kNoText && length != 0;
            }
        } else {
            const auto alt_text = row.identifier(Field::LabelAltId, scratch_);
            has_alt = alt_text && !alt_text->empty();
        }
        if (has_alt) {
            const SymbolId label = symbol_in<Row, kSized>(row, Field::LabelAltId);
            if (label == core::NO_SYMBOL) {
                push_finding(
                    Diagnostic(Code::error(1901)).with_message("alternate-location identifier exceeds its encoding"));
                return;
            }
            alt = label + 1u;
        }
    }
    // A block row whose chain label, insertion code and sequence numbers
    // repeat the previous row's (that row having keyed the open residue) has
    // the open residue's key: equal dictionary indices give equal symbols.
    bool repeated = false;
    if constexpr (kValuesLater) {
        repeated = values_later_->repeats[r - values_later_->first] != 0 && last_keyed_row_ + 1 == r && !later_model_ &&
                   open_residue_ && open_residue_->model == model;
    }
    ResidueKey key;
    if (repeated) {
        key = *open_residue_;
    } else {
        key.model = model;
        key.chain = symbol_in<Row, kSized>(row, Field::LabelAsymId);
        if (key.chain == core::NO_SYMBOL) key.unlabelled_auth_chain = symbol_in<Row, kSized>(row, Field::AuthAsymId);
        key.ins_code = symbol_in<Row, kSized>(row, Field::InsCode);
        if constexpr (kScanned) {
            key.seq = row.values().seq;
            key.auth_seq = row.values().auth_seq;
        } else {
            key.seq = seq_number(row, Field::LabelSeqId);
            key.auth_seq = seq_number(row, Field::AuthSeqId);
        }
    }

    // The row's label_comp_id when its text is not `component`'s; none when
    // it is, or when the row has none. A dictionary text already interned as
    // `component` is that text (symbol 0 may also stand for a text the full
    // dictionary refused).
    const auto other_component = [&](SymbolId component) -> std::optional<std::string_view> {
        const auto& comp_symbols = caches_[index_of(Field::LabelCompId)];
        std::optional<std::uint32_t> comp_key;
        if constexpr (std::is_same_v<Row, TypedRow>) {
            if (std::uint32_t k = 0; row.widened_key(Field::LabelCompId, k)) {
                if (k != TypedColumn::kNoKey) comp_key = k;
            } else {
                comp_key = row.key(Field::LabelCompId);
            }
        } else {
            comp_key = row.key(Field::LabelCompId);
        }
        const bool named = component != 0 && component != core::NO_SYMBOL;
        bool known =
            named && comp_key && (kSized || *comp_key < comp_symbols.size()) && comp_symbols[*comp_key] == component;
        if constexpr (kScanned) {
            // A short text whose remembered symbol is the component is that component.
            const std::size_t at = RowValues::short_index(Field::LabelCompId);
            const std::uint8_t length = row.values().short_lengths[at];
            if (length != 0 && length <= 8 && named)
                known = remembered_short(row.values().short_bytes[at], length) == component;
        }
        if (known) return std::nullopt;
        const auto comp = row.identifier(Field::LabelCompId, scratch_);
        if (!comp || *comp == data_.symbols.resolve(component).value_or("")) return std::nullopt;
        return comp;
    };

    // 9-10. Residue.
    auto& residues = data_.topology.residues;
    // Whether the row is known to name its residue's component.
    bool component_checked = false;
    std::uint32_t residue = 0;
    SymbolId residue_component = core::NO_SYMBOL;
    if (later_model_) {
        auto found = residues.containing(core::AtomIndex(atom_index_));
        if (!found) {
            push_finding(
                Diagnostic(Code::error(3401)).with_message("a later model has more atoms than the first").with_row(r));
            return;
        }
        residue = found->value();
        residue_component = residues.name[residue];
    } else {
        const bool duplicate = names_.contains(name, alt);
        const bool same_key = repeated || (open_residue_ && *open_residue_ == key);
        bool starts = !same_key;
        if (same_key && duplicate) {
            if (options_.ambiguous_residue_boundary == core::AmbiguousResidueBoundaryPolicy::Reject) {
                push_finding(row_finding(Code::error(3015), r));
            } else if (!reported_w3011_) {
                push_finding(row_finding(Code::warning(3011), r));
                reported_w3011_ = true;
            }
            starts = true;
        }
        // Another component under the same key starts the next residue unless
        // alternate locations make it another identity of this one: simulation
        // programs number a water whose hydrogens carry another name than its
        // oxygen alike.
        if (!starts && alt == 0 && !open_residue_has_alt_ && !residues.empty()) {
            if (other_component(residues.name[residues.size() - 1])) {
                starts = true;
            } else {
                component_checked = true;
            }
        }
        if (starts) {
            close_residue();
            // Without chain labels the author chains are the chains.
            if (!open_chain_ || open_chain_->label != key.chain ||
                (key.chain == core::NO_SYMBOL && open_chain_->auth_label != key.unlabelled_auth_chain)) {
                open_chain(row, key.chain);
            }
            open_residue_ = key;
            names_.clear();
            open_residue_has_alt_ = false;
            push_residue(row, r);
        }
        names_.insert(name, alt);
        if (alt != 0) open_residue_has_alt_ = true;
        if (repeated && !starts) {
            // The residue table is as the previous row left it.
            residue = keyed_residue_;
            residue_component = keyed_component_;
        } else {
            if (residues.empty()) {
                push_finding(Diagnostic(Code::error(1901))
                                 .with_message("atom row could not be assigned to a residue")
                                 .with_row(r));
                return;
            }
            residue = static_cast<std::uint32_t>(residues.size() - 1);
            residue_component = residues.name[residue];
        }
        last_keyed_row_ = r;
        keyed_residue_ = residue;
        keyed_component_ = residue_component;
        // An atom whose record differs from its residue's (a modified and a
        // standard identity at one position) keeps its own record's flag.
        if (row_is_hetero(row) != residues.is_hetero(core::ResidueIndex(residue))) [[unlikely]]
            hetero_differs_.push_back(atom_index_);
    }

    // 13. Component of the atom.
    SymbolId atom_component = core::NO_SYMBOL;  // the residue's
    if (!component_checked) {
        if (auto comp = other_component(residue_component)) {
            const std::string row_text(*comp);
            push_finding(row_finding(Code::warning(3012), r)
                             .with_context("component", data_.symbols.resolve(residue_component).value_or(""))
                             .with_context("alternate component", row_text));
            atom_component = symbol_in<Row, kSized>(row, Field::LabelCompId);
        }
    }

    const SymbolId signature_component = atom_component == core::NO_SYMBOL ? residue_component : atom_component;
    if constexpr (kValuesLater) {
        // 14-15. Atom values: the names here, the values with the block.
        const SymbolId auth_name = symbol_in<Row, kSized>(row, Field::AuthAtomId);
        // 16. Model consistency (a block has no expected atoms).
        if (later_model_ || record_signatures_)
            note_signature(AtomSignature{key.chain, key.seq, key.auth_seq, key.ins_code, name, auth_name,
                                         signature_component, alt, element.atomic_number()},
                           r);
        // 17-19. The block has no anisotropy columns.
        ValueBlock& block = *values_later_;
        const std::size_t k = block.kept++;
        block.rows[k] = static_cast<std::uint16_t>(r - block.first);
        block.names[k] = name;
        block.auth_names[k] = auth_name;
        block.component_ids[k] = atom_component;
        block.alt_ids[k] = core::AltId(alt).raw();
        block.residues[k] = residue;
        block.elements[k] = element.atomic_number();
    } else {
        // 14-15. Atom values.
        core::AtomRecord atom;
        bool has_position = false;
        if constexpr (kScanned) {
            has_position = row.values().has_position;
            if (has_position) atom.position = row.values().position;
        } else if (std::array<float, 3> position{}; row.read_position(position)) {
            atom.position = position;
            has_position = true;
        }
        if (!has_position)
            push_finding(row_finding(Code::error(1202), r).with_message("a coordinate could not be read"));
        atom.name = name;
        atom.auth_name = symbol_in<Row, kSized>(row, Field::AuthAtomId);
        atom.component_id = atom_component;
        atom.alt_id = core::AltId(alt);
        atom.residue = core::ResidueIndex(residue);
        if constexpr (kScanned) {
            const RowValues& v = row.values();
            atom.occupancy = v.occupancy;
            atom.occupancy_presence = static_cast<core::Presence>(v.occupancy_presence);
            atom.b_factor = v.b_factor;
            atom.b_factor_presence = static_cast<core::Presence>(v.b_factor_presence);
            atom.formal_charge = v.charge;
            atom.formal_charge_presence = static_cast<core::Presence>(v.charge_presence);
            atom.atom_site_id = v.serial;
        } else {
            atom.occupancy_presence = real_value(row, Field::Occupancy, 1.0f, atom.occupancy);
            atom.b_factor_presence = real_value(row, Field::BIso, 0.0f, atom.b_factor);
            atom.formal_charge_presence = charge_value(row, atom.formal_charge);
            atom.atom_site_id = serial_value(row);
        }
        atom.element = element;

        // 16. Model consistency.
        const AtomSignature signature{key.chain,           key.seq, key.auth_seq,
                                      key.ins_code,        name,    atom.auth_name,
                                      signature_component, alt,     element.atomic_number()};
        if (expected_) {
            expected_->matches(atom_index_, signature, atom);
        } else if (later_model_ || record_signatures_) {
            note_signature(signature, r);
        }

        // 17-19.
        chunks_.push(atom);
        static constexpr std::array<Field, 6> kAniso = {Field::AnisoU11, Field::AnisoU22, Field::AnisoU33,
                                                        Field::AnisoU12, Field::AnisoU13, Field::AnisoU23};
        core::AnisotropicTensor u{};
        bool complete = true;
        for (std::size_t i = 0; i < kAniso.size() && complete; ++i) {
            if (double v = 0.0; row.read_real(kAniso[i], v)) u[i] = static_cast<float>(v);
            else complete = false;
        }
        if (complete) {
            if (!anisotropy_) anisotropy_.emplace();
            anisotropy_->push_back(core::AnisotropicDisplacement{u, core::AtomIndex(atom_index_)});
        }
    }
    ++atom_index_;
}

void AtomBuilder::note_signature(const AtomSignature& signature, std::uint64_t r) {
    if (!later_model_) {
        signatures_.push_back(signature);
    } else if (atom_index_ >= signatures_.size() || !(signatures_[atom_index_] == signature)) {
        push_finding(row_finding(Code::error(3010), r)
                         .with_severity(core::Severity::Breaking)
                         .with_message("a later model does not describe the same atom topology"));
    }
}

void AtomBuilder::push_row(const AtomSiteRow& row, std::uint64_t r) { push_any(row, r); }

void AtomBuilder::push_row(const TypedRow& row, std::uint64_t r) { push_any(row, r); }

void AtomBuilder::push_row(const TextRow& row, std::uint64_t r) { push_any(row, r); }

void AtomBuilder::push_row(const ScannedRow& row, std::uint64_t r) { push_any(row, r); }

void AtomBuilder::read_values(const TextRow& row, RowValues& v) noexcept {
    if (std::int64_t n = 0; row.read_integer(Field::ModelNum, n)) {
        v.model = n;
        v.has_model = true;
    }
    v.has_position = row.read_position(v.position);
    v.occupancy_presence = static_cast<std::uint8_t>(real_value(row, Field::Occupancy, 1.0f, v.occupancy));
    v.b_factor_presence = static_cast<std::uint8_t>(real_value(row, Field::BIso, 0.0f, v.b_factor));
    v.charge_presence = static_cast<std::uint8_t>(charge_value(row, v.charge));
    v.serial = serial_value(row);
    v.seq = seq_number(row, Field::LabelSeqId);
    v.auth_seq = seq_number(row, Field::AuthSeqId);
    if (const auto symbol = row.text(Field::TypeSymbol)) {
        if (const auto element = core::Element::from_symbol(*symbol))
            v.element = static_cast<std::uint8_t>(element->atomic_number() + 2);
    }
    const auto group = row.text(Field::GroupPdb);
    v.hetero = group && *group == "HETATM";
    for (const Field field : {Field::LabelAtomId, Field::AuthAtomId, Field::LabelAltId, Field::LabelAsymId,
                              Field::AuthAsymId, Field::InsCode, Field::LabelCompId, Field::AuthCompId}) {
        const std::size_t at = RowValues::short_index(field);
        std::string_view token;
        switch (row.identifier_spelling(field, token)) {
            case TextRow::Spelling::None:
                v.short_lengths[at] = RowValues::kNoText;
                v.short_bytes[at] = 0;
                break;
            case TextRow::Spelling::Token:
                if (token.size() <= 8) {
                    v.short_lengths[at] = static_cast<std::uint8_t>(token.size());
                    v.short_bytes[at] = packed_short(token);
                } else {
                    v.short_lengths[at] = RowValues::kOtherText;
                    v.short_bytes[at] = 0;
                }
                break;
            case TextRow::Spelling::Typed:
                v.short_lengths[at] = RowValues::kOtherText;
                v.short_bytes[at] = 0;
                break;
        }
    }
}

namespace {

// The dictionary index of each of the rows [first, first + count) of a text
// column whose stored indices are of type T, as `TypedColumn::stored_key`
// reads them; false where a valid index would read as none.
template <typename T>
bool widen_keys(const TypedColumn& column, std::size_t first, std::size_t count,
                std::uint32_t* __restrict out) noexcept {
    const std::size_t end = first + count;
    const std::size_t stored = std::clamp(column.size, first, end);
    const std::size_t masked = std::clamp(column.mask_size, first, stored);
    if (column.table_size > TypedColumn::kNoKey) return false;
    // Indices compared as 32-bit words, so that the loop runs on vector lanes.
    const auto table = static_cast<std::uint32_t>(column.table_size);
    const T* __restrict indices = static_cast<const T*>(column.data) + first;
    const std::size_t n = stored - first;
    if constexpr (sizeof(T) < 4) {
        // Narrow indices compared as signed words, which vector lanes compare directly.
        const auto limit = static_cast<std::int32_t>(std::min<std::uint32_t>(table, std::uint32_t{1} << 20));
        std::int32_t* __restrict words = reinterpret_cast<std::int32_t*>(out);
        for (std::size_t k = 0; k < n; ++k) {
            const std::int32_t index = indices[k];
            words[k] = index < limit ? index : static_cast<std::int32_t>(TypedColumn::kNoKey);
        }
    } else {
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint32_t index = indices[k];
            out[k] = index < table ? index : TypedColumn::kNoKey;
        }
    }
    if (masked > first) {
        const std::uint8_t* __restrict mask = column.mask + first;
        for (std::size_t k = 0; k < masked - first; ++k) out[k] = mask[k] != 0 ? TypedColumn::kNoKey : out[k];
    }
    for (std::size_t r = stored; r < end; ++r) out[r - first] = TypedColumn::kNoKey;
    return true;
}

// The stored integers of rows [first, first + count) of an integer column
// of 8, 16 or 32 bits, widened to 32 bits as `TypedColumn::integer_at` reads
// them (32-bit values are read where they are stored); null where one of
// those rows is masked or not stored.
template <typename T>
const std::int32_t* widen_integers(const TypedColumn& column, std::size_t first, std::size_t count,
                                   std::int32_t* __restrict out) noexcept {
    if (column.size < first + count) return nullptr;
    if (column.mask_size > first) {
        const std::size_t masked = std::min(column.mask_size, first + count);
        std::uint8_t any = 0;
        for (std::size_t r = first; r < masked; ++r) any |= column.mask[r];
        if (any != 0) return nullptr;
    }
    const T* __restrict values = static_cast<const T*>(column.data) + first;
    if constexpr (std::is_same_v<T, std::int32_t>) {
        return values;
    } else {
        for (std::size_t k = 0; k < count; ++k) out[k] = values[k];
        return out;
    }
}

// Marks the rows [first, first + count) whose residue key fields read as the
// previous row's: a chain label with a dictionary index equal to the previous
// row's, and an insertion code and two sequence numbers each equal to the
// previous row's (widened for the block, or an absent column). No row is
// marked where a column is neither, and never the block's first row.
void mark_repeats(const TypedColumns& columns, std::size_t first, std::size_t count, std::uint8_t* out) noexcept {
    std::fill_n(out, count, std::uint8_t{0});
    if (count < 2) return;
    const auto widened_keys = [&](Field f) -> const std::uint32_t* {
        const TypedColumn& c = columns[index_of(f)];
        return c.keys != nullptr && c.keys_first == first && c.keys_size == count ? c.keys : nullptr;
    };
    const auto widened_ints = [&](Field f) -> const std::int32_t* {
        const TypedColumn& c = columns[index_of(f)];
        return c.ints != nullptr && c.ints_first == first && c.ints_size == count ? c.ints : nullptr;
    };
    const auto absent = [&](Field f) { return columns[index_of(f)].kind == TypedColumn::Kind::Absent; };
    const std::uint32_t* chain = widened_keys(Field::LabelAsymId);
    const std::uint32_t* ins = widened_keys(Field::InsCode);
    const std::int32_t* seq = widened_ints(Field::LabelSeqId);
    const std::int32_t* auth_seq = widened_ints(Field::AuthSeqId);
    if (chain == nullptr || (ins == nullptr && !absent(Field::InsCode)) ||
        (seq == nullptr && !absent(Field::LabelSeqId)) || (auth_seq == nullptr && !absent(Field::AuthSeqId)))
        return;
    for (std::size_t k = 1; k < count; ++k)
        out[k] = static_cast<std::uint8_t>(chain[k] == chain[k - 1] && chain[k] != TypedColumn::kNoKey);
    if (ins != nullptr)
        for (std::size_t k = 1; k < count; ++k) out[k] &= static_cast<std::uint8_t>(ins[k] == ins[k - 1]);
    if (seq != nullptr)
        for (std::size_t k = 1; k < count; ++k) out[k] &= static_cast<std::uint8_t>(seq[k] == seq[k - 1]);
    if (auth_seq != nullptr)
        for (std::size_t k = 1; k < count; ++k) out[k] &= static_cast<std::uint8_t>(auth_seq[k] == auth_seq[k - 1]);
}

}  // namespace

void AtomBuilder::push_rows(const TypedColumns& columns, std::uint64_t rows) {
    last_keyed_row_ = kNoRow;
    // Text columns read their dictionary index once per row up front, a
    // block of rows at a time so that the indices stay in the nearest cache:
    // the rules below ask for several of them on every row.
    // Only the columns read on every row are widened: group_PDB,
    // auth_comp_id and label_entity_id are read where a residue or a chain
    // starts, and so is auth_asym_id unless the rows have no chain labels;
    // those reads take the index from the column itself.
    constexpr std::size_t kBlockRows = ValueBlock::kRows;
    TypedColumns keyed = columns;
    ValueBlock block;
    std::array<bool, kFieldCount> per_row{};
    const bool labelled = columns[index_of(Field::LabelAsymId)].is_text();
    for (std::size_t f = 0; f < kFieldCount; ++f) {
        const auto field = static_cast<Field>(f);
        per_row[f] = columns[f].is_text() && field != Field::GroupPdb && field != Field::AuthCompId &&
                     field != Field::LabelEntityId && (field != Field::AuthAsymId || !labelled);
    }
    const auto text_columns = static_cast<std::size_t>(std::ranges::count(per_row, true));
    // Each text column's symbol cache (and the element memory of type_symbol)
    // covers its dictionary, so that the block path looks a dictionary index
    // up without a bounds test.
    constexpr std::size_t kSizedTable = std::size_t{1} << 22;
    bool sized = true;
    for (std::size_t f = 0; f < kFieldCount; ++f) {
        const TypedColumn& c = columns[f];
        if (!c.is_text()) continue;
        if (c.table_size > kSizedTable) {
            sized = false;
            continue;
        }
        if (caches_[f].size() < c.table_size) caches_[f].resize(c.table_size, core::NO_SYMBOL);
        if (static_cast<Field>(f) == Field::TypeSymbol && element_keys_.size() < c.table_size)
            element_keys_.resize(c.table_size, 0);
    }
    std::array<std::uint32_t, kBlockRows * kFieldCount> keys;
    // Integer columns are widened a block at a time too, where every row of
    // the block holds a value: the rules read the model, both sequence
    // numbers, the serial and the charge of every row.
    static constexpr std::array<Field, 5> kIntegerFields = {Field::ModelNum, Field::LabelSeqId, Field::AuthSeqId,
                                                            Field::Id, Field::FormalCharge};
    std::array<std::int32_t, kBlockRows * kIntegerFields.size()> ints;
    for (std::uint64_t start = 0; start < rows; start += kBlockRows) {
        const auto first = static_cast<std::size_t>(start);
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockRows, rows - start));
        if (text_columns != 0) {
            std::uint32_t* next = keys.data();
            for (std::size_t f = 0; f < kFieldCount; ++f) {
                const TypedColumn& c = columns[f];
                if (!per_row[f]) continue;
                bool widened = false;
                switch (c.kind) {
                    case TypedColumn::Kind::Str8: widened = widen_keys<std::uint8_t>(c, first, count, next); break;
                    case TypedColumn::Kind::Str16: widened = widen_keys<std::uint16_t>(c, first, count, next); break;
                    default: widened = widen_keys<std::uint32_t>(c, first, count, next); break;
                }
                if (!widened) continue;
                keyed[f].keys = next;
                keyed[f].keys_first = first;
                keyed[f].keys_size = count;
                next += count;
            }
        }
        for (std::size_t i = 0; i < kIntegerFields.size(); ++i) {
            const std::size_t f = index_of(kIntegerFields[i]);
            const TypedColumn& c = columns[f];
            std::int32_t* out = ints.data() + i * kBlockRows;
            const std::int32_t* widened = nullptr;
            switch (c.kind) {
                case TypedColumn::Kind::I8: widened = widen_integers<std::int8_t>(c, first, count, out); break;
                case TypedColumn::Kind::I16: widened = widen_integers<std::int16_t>(c, first, count, out); break;
                case TypedColumn::Kind::I32: widened = widen_integers<std::int32_t>(c, first, count, out); break;
                default: break;
            }
            keyed[f].ints = widened;
            keyed[f].ints_first = first;
            keyed[f].ints_size = widened ? count : 0;
        }
        // A plain block runs the row rules first and then fills its value
        // columns one at a time, a run of rows handed to the chunk builder at once.
        if (sized && plain_block(keyed, first, count, block)) {
            mark_repeats(keyed, first, count, block.repeats.data());
            values_later_ = &block;
            block.model_settled = false;
            push_any<TypedRow, true>(TypedRow(keyed, first), start);
            // Every row of the block gives the first row's model number (or
            // none): once that row has left the model open, the rest find
            // it open and pass the filter.
            if (current_model_) {
                const std::int64_t next = block.model ? *block.model : *current_model_ >= 2 ? *current_model_ : 1;
                block.model_settled = next == *current_model_ && (!model_filter_ || *model_filter_ == next);
            }
            for (std::uint64_t r = start + 1; r < start + count; ++r)
                push_any<TypedRow, true>(TypedRow(keyed, static_cast<std::size_t>(r)), r);
            values_later_ = nullptr;
            append_values(keyed, block);
        } else {
            for (std::uint64_t r = start; r < start + count; ++r)
                push_any(TypedRow(keyed, static_cast<std::size_t>(r)), r);
        }
    }
}

namespace {

// The positions of rows [first, first + count) read as `read_position` reads
// them, where the three coordinate columns store reals of one width with no
// mask over those rows; false where that is not so or a position is not
// finite (the caller then reads row by row).
template <typename T>
bool positions_of(const TypedColumns& columns, std::size_t first, std::size_t count, core::Vec3f* out) noexcept {
    const T* x = static_cast<const T*>(columns[index_of(Field::CartnX)].data) + first;
    const T* y = static_cast<const T*>(columns[index_of(Field::CartnY)].data) + first;
    const T* z = static_cast<const T*>(columns[index_of(Field::CartnZ)].data) + first;
    if constexpr (std::is_same_v<T, float>) {
        // Every coordinate's exponent tested first, without a branch per row.
        constexpr std::uint32_t kExponent = 0x7F80'0000u;
        std::uint32_t not_finite = 0;
        for (std::size_t k = 0; k < count; ++k) {
            not_finite |= static_cast<std::uint32_t>((std::bit_cast<std::uint32_t>(x[k]) & kExponent) == kExponent) |
                          static_cast<std::uint32_t>((std::bit_cast<std::uint32_t>(y[k]) & kExponent) == kExponent) |
                          static_cast<std::uint32_t>((std::bit_cast<std::uint32_t>(z[k]) & kExponent) == kExponent);
        }
        if (not_finite != 0) return false;
        std::size_t k = 0;
#if defined(__SSE2__) && defined(__x86_64__)
        // Four positions at a time: three vectors of x, y and z become the
        // twelve floats of four positions in order.
        static_assert(sizeof(core::Vec3f) == 3 * sizeof(float));
        float* __restrict to = out->data();
        for (; k + 4 <= count; k += 4, to += 12) {
            const __m128 xs = _mm_loadu_ps(x + k);
            const __m128 ys = _mm_loadu_ps(y + k);
            const __m128 zs = _mm_loadu_ps(z + k);
            const __m128 xy_lo = _mm_unpacklo_ps(xs, ys);                               // x0 y0 x1 y1
            const __m128 xy_hi = _mm_unpackhi_ps(xs, ys);                               // x2 y2 x3 y3
            const __m128 zx = _mm_shuffle_ps(zs, xy_lo, _MM_SHUFFLE(2, 2, 0, 0));       // z0 z0 x1 x1
            const __m128 yz = _mm_shuffle_ps(xy_lo, zs, _MM_SHUFFLE(1, 1, 3, 3));       // y1 y1 z1 z1
            const __m128 zx3 = _mm_shuffle_ps(zs, xy_hi, _MM_SHUFFLE(2, 2, 2, 2));      // z2 z2 x3 x3
            const __m128 yz3 = _mm_shuffle_ps(xy_hi, zs, _MM_SHUFFLE(3, 3, 3, 3));      // y3 y3 z3 z3
            _mm_storeu_ps(to, _mm_shuffle_ps(xy_lo, zx, _MM_SHUFFLE(2, 0, 1, 0)));      // x0 y0 z0 x1
            _mm_storeu_ps(to + 4, _mm_shuffle_ps(yz, xy_hi, _MM_SHUFFLE(1, 0, 2, 0)));  // y1 z1 x2 y2
            _mm_storeu_ps(to + 8, _mm_shuffle_ps(zx3, yz3, _MM_SHUFFLE(2, 0, 2, 0)));   // z2 x3 y3 z3
        }
#endif
        for (; k < count; ++k) out[k] = core::Vec3f{x[k], y[k], z[k]};
        return true;
    }
    for (std::size_t k = 0; k < count; ++k) {
        const core::Vec3f p = {static_cast<float>(x[k]), static_cast<float>(y[k]), static_cast<float>(z[k])};
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return false;
        out[k] = p;
    }
    return true;
}

// Whether every one of the rows [first, first + count) of the column is masked.
bool masked_throughout(const TypedColumn& column, std::size_t first, std::size_t count) noexcept {
    if (column.mask_size < first + count) return false;
    std::uint8_t unmasked = 0;
    for (std::size_t r = first; r < first + count; ++r) unmasked |= static_cast<std::uint8_t>(column.mask[r] == 0);
    return unmasked == 0;
}

bool plain_positions(const TypedColumns& columns, std::size_t first, std::size_t count, core::Vec3f* out) noexcept {
    const TypedColumn& x = columns[index_of(Field::CartnX)];
    const TypedColumn& y = columns[index_of(Field::CartnY)];
    const TypedColumn& z = columns[index_of(Field::CartnZ)];
    const std::size_t end = first + count;
    for (const TypedColumn* c : {&x, &y, &z})
        if (c->kind != x.kind || c->size < end || c->mask_size > first) return false;
    if (x.kind == TypedColumn::Kind::F64) return positions_of<double>(columns, first, count, out);
    if (x.kind == TypedColumn::Kind::F32) return positions_of<float>(columns, first, count, out);
    return false;
}

}  // namespace

bool AtomBuilder::plain_block(const TypedColumns& columns, std::size_t first, std::size_t count,
                              ValueBlock& block) const {
    // A later model is compared with the first one value by value.
    if (expected_) return false;
    // A row gets a tensor only when all six anisotropy columns give a value.
    const bool no_tensor =
        std::ranges::any_of(std::array{Field::AnisoU11, Field::AnisoU22, Field::AnisoU33, Field::AnisoU12,
                                       Field::AnisoU13, Field::AnisoU23},
                            [&](Field f) { return columns[index_of(f)].kind == TypedColumn::Kind::Absent; });
    if (!no_tensor) return false;
    // One model over the whole block, so that no model closes inside it.
    std::optional<std::int64_t> block_model;
    if (const TypedColumn& model = columns[index_of(Field::ModelNum)]; model.kind != TypedColumn::Kind::Absent) {
        if (!model.is_integer() || model.size < first + count) return false;
        const std::int64_t number = model.integer_at(first);
        if (model.ints != nullptr && model.ints_first == first && model.ints_size == count) {
            // Widened for the block, so no row of it is masked: the first
            // row's widened number is `number`, and the rows are compared
            // with it at 32 bits.
            const std::int32_t first_number = model.ints[0];
            std::uint32_t differ = 0;
            for (std::size_t k = 0; k < count; ++k) differ |= static_cast<std::uint32_t>(model.ints[k] != first_number);
            if (differ != 0) return false;
        } else {
            for (std::size_t r = first; r < first + count; ++r)
                if (model.marker(r) != 0 || model.integer_at(r) != number) return false;
        }
        block_model = number;
    }
    // Every row's position readable, so that no row reports one.
    if (!plain_positions(columns, first, count, block.positions.data())) {
        for (std::size_t r = first; r < first + count; ++r) {
            std::array<float, 3> p{};
            if (!TypedRow(columns, r).read_position(p)) return false;
            block.positions[r - first] = p;
        }
    }
    block.first = first;
    block.count = count;
    block.kept = 0;
    block.model = block_model;
    return true;
}

void AtomBuilder::append_values(const TypedColumns& columns, const ValueBlock& block) {
    const std::size_t n = block.kept;
    if (n == 0) return;
    constexpr std::size_t kRows = ValueBlock::kRows;
    constexpr auto present = static_cast<std::uint8_t>(core::Presence::Present);
    // Where the block kept every row, kept row k is block row k.
    const bool every_row = n == block.count;
    const auto row_of = [&](std::size_t k) { return TypedRow(columns, block.first + block.rows[k]); };

    std::array<core::Vec3f, kRows> kept_positions;
    std::span<const core::Vec3f> positions(block.positions.data(), n);
    if (!every_row) {
        for (std::size_t k = 0; k < n; ++k) kept_positions[k] = block.positions[block.rows[k]];
        positions = std::span<const core::Vec3f>(kept_positions.data(), n);
    }
    std::array<std::uint8_t, kRows> position_presence;
    std::fill_n(position_presence.begin(), n, present);

    // A real column with a value on every row of the block, else `fallback`
    // (and Absent) where a row gives none.
    const auto reals = [&](Field field, float fallback, float* values, std::uint8_t* presence) {
        const TypedColumn& c = columns[index_of(field)];
        if (c.is_real() && c.size >= block.first + block.count && c.mask_size <= block.first) {
            if (every_row && c.kind == TypedColumn::Kind::F32) {
                std::copy_n(static_cast<const float*>(c.data) + block.first, n, values);
            } else {
                for (std::size_t k = 0; k < n; ++k)
                    values[k] = static_cast<float>(c.real_at(block.first + block.rows[k]));
            }
            std::fill_n(presence, n, present);
            return;
        }
        for (std::size_t k = 0; k < n; ++k)
            presence[k] = static_cast<std::uint8_t>(real_value(row_of(k), field, fallback, values[k]));
    };
    std::array<float, kRows> occupancies;
    std::array<std::uint8_t, kRows> occupancy_presence;
    reals(Field::Occupancy, 1.0f, occupancies.data(), occupancy_presence.data());
    std::array<float, kRows> b_factors;
    std::array<std::uint8_t, kRows> b_factor_presence;
    reals(Field::BIso, 0.0f, b_factors.data(), b_factor_presence.data());
    std::array<std::int8_t, kRows> charges;
    std::array<std::uint8_t, kRows> charge_presence;
    if (const TypedColumn& c = columns[index_of(Field::FormalCharge)]; c.kind == TypedColumn::Kind::Absent) {
        std::fill_n(charges.begin(), n, std::int8_t{0});
        std::fill_n(charge_presence.begin(), n, static_cast<std::uint8_t>(core::Presence::Absent));
    } else if (c.is_integer() && every_row && c.ints != nullptr && c.ints_first == block.first && c.ints_size == n) {
        // The widened charges of the block, every row holding one.
        for (std::size_t k = 0; k < n; ++k) {
            const std::int32_t charge = c.ints[k];
            const bool fits = charge >= -128 && charge <= 127;
            charges[k] = fits ? static_cast<std::int8_t>(charge) : std::int8_t{0};
            charge_presence[k] = static_cast<std::uint8_t>(fits ? core::Presence::Present : core::Presence::Unknown);
        }
    } else if (c.is_integer() && masked_throughout(c, block.first, block.count)) {
        std::fill_n(charges.begin(), n, std::int8_t{0});
        std::fill_n(charge_presence.begin(), n, static_cast<std::uint8_t>(core::Presence::Absent));
    } else if (c.is_integer()) {
        // charge_value over an integer column: a masked or missing cell has
        // no charge, one past a byte an unknown one.
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t r = block.first + block.rows[k];
            charges[k] = 0;
            core::Presence presence = core::Presence::Absent;
            if (r < c.size && c.marker(r) == 0) {
                const std::int64_t charge = c.integer_at(r);
                presence = core::Presence::Unknown;
                if (charge >= -128 && charge <= 127) {
                    charges[k] = static_cast<std::int8_t>(charge);
                    presence = core::Presence::Present;
                }
            }
            charge_presence[k] = static_cast<std::uint8_t>(presence);
        }
    } else {
        for (std::size_t k = 0; k < n; ++k) {
            charges[k] = 0;
            charge_presence[k] = static_cast<std::uint8_t>(charge_value(row_of(k), charges[k]));
        }
    }
    std::array<std::uint32_t, kRows> serials;
    if (const TypedColumn& ids = columns[index_of(Field::Id)];
        every_row && ids.ints != nullptr && ids.ints_first == block.first && ids.ints_size == n) {
        // The widened serials of the block: a negative one reads as 0.
        for (std::size_t k = 0; k < n; ++k)
            serials[k] = ids.ints[k] >= 0 ? static_cast<std::uint32_t>(ids.ints[k]) : 0u;
    } else {
        for (std::size_t k = 0; k < n; ++k) serials[k] = serial_value(row_of(k));
    }

    const auto first_n = [n](const auto& column) { return std::span(column.data(), n); };
    chunks_.append(core::RowColumns{
        .positions = positions,
        .position_presence = first_n(position_presence),
        .elements = first_n(block.elements),
        .names = first_n(block.names),
        .auth_names = first_n(block.auth_names),
        .component_ids = first_n(block.component_ids),
        .alt_ids = first_n(block.alt_ids),
        .residues = first_n(block.residues),
        .occupancies = first_n(occupancies),
        .occupancy_presence = first_n(occupancy_presence),
        .b_factors = first_n(b_factors),
        .b_factor_presence = first_n(b_factor_presence),
        .formal_charges = first_n(charges),
        .formal_charge_presence = first_n(charge_presence),
        .atom_site_ids = first_n(serials),
    });
}

BuiltAtoms AtomBuilder::read(const Category& atom_site) && {
    AtomSiteColumns columns(atom_site);
    AtomSiteRow row;
    for (std::size_t r = 0; r < columns.row_count(); ++r) {
        columns.fill(r, row);
        push_row(row, r);
    }
    return std::move(*this).finish();
}

BuiltAtoms AtomBuilder::read(const AtomSiteColumns& columns, std::span<const std::uint32_t> rows) && {
    AtomSiteRow row;
    for (std::uint32_t r : rows) {
        columns.fill(r, row);
        push_row(row, r);
    }
    return std::move(*this).finish();
}

BuiltAtoms AtomBuilder::finish() && {
    close_residue();
    close_chain();
    verify_frame_len();
    close_chunks();
    if (anisotropy_) {
        core::AnisotropyTableBuilder builder;
        builder.records = std::move(*anisotropy_);
        data_.anisotropy = std::move(builder).finish_with_availability(true);
    }
    if (auto column = core::record_hetero_column(data_.topology.residues, data_.atom_count(), hetero_differs_)) {
        data_.annotations.insert(core::kHeteroAnnotation, std::move(*column));
    }
    const std::size_t chain_count = data_.topology.chains.size();
    std::uint32_t end_chain = static_cast<std::uint32_t>(chain_count);
    if (chain_count >= core::MAX_TABLE_ROWS) {
        push_finding(Diagnostic(Code::error(1901)).with_message("the chain table exceeds the supported index range"));
        end_chain = 0;
    }
    for (std::int32_t number : model_numbers_)
        if (!data_.topology.models.push(number, 0, end_chain)) push_finding(Diagnostic(Code::error(3001)));

    BuiltAtoms out{std::move(data_), std::move(findings_), {}};
    if (blocks_.size() == 1) out.coordinates = core::CoordinateStore::shared(std::move(blocks_.front()));
    else out.coordinates = core::CoordinateStore::per_model(std::move(blocks_), std::move(values_));
    return out;
}

}  // namespace korvalin::cif::lower
