#include "pdb/writer/atom_records.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "core/annotation/atom_annotations.hpp"
#include "core/chunk/atom_chunk.hpp"
#include "core/execution/context.hpp"
#include "core/io/text_output.hpp"
#include "core/parallel/shared_pool.hpp"
#include "core/structure/record_hetero.hpp"
#include "core/structure/structure_data.hpp"
#include "pdb/writer/capacity.hpp"
#include "pdb/writer/columns.hpp"
#include "pdb/writer/variants.hpp"

namespace korvalin::pdb::writer {
namespace {

// Room asked for one line beyond its texts: the fixed columns, eleven number
// fields of at most 64 bytes and a serial of at most 24.
constexpr std::size_t kLineRoom = 1024;

// A number right-aligned in `width` columns with a blank before it: a value
// that fills its columns is written one column wider, since PQR is read by
// splitting its lines at blanks (MDAnalysis, APBS, PDB2PQR).
char* put_spaced_fixed(char* at, double value, int width, int decimals) {
    char* const end = put_fixed(at, value, width, decimals);
    if (*at == ' ') return end;
    std::memmove(at + 1, at, static_cast<std::size_t>(end - at));
    *at = ' ';
    return end + 1;
}

// The text a stretch is formatted into: the end of a string, grown without
// being filled first; what was not committed is cut off at the end.
class TextSpace {
public:
    explicit TextSpace(std::string& text) noexcept : text_(text), size_(text.size()) {}
    TextSpace(const TextSpace&) = delete;
    TextSpace& operator=(const TextSpace&) = delete;
    ~TextSpace() { text_.resize(size_); }

    // At least `bytes` writable bytes after the committed text.
    char* room(std::size_t bytes) {
        if (text_.size() - size_ < bytes) grow(bytes);
        return text_.data() + size_;
    }
    void commit(const char* end) noexcept { size_ = static_cast<std::size_t>(end - text_.data()); }

private:
    void grow(std::size_t bytes) {
        const std::size_t want = std::max({text_.size() * 2, size_ + bytes, text_.capacity(), std::size_t{65536}});
        text_.resize_and_overwrite(want, [](char*, std::size_t size) { return size; });
    }

    std::string& text_;
    std::size_t size_;
};

char* put(char* at, std::string_view text) noexcept {
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

char* blanks(char* at, std::size_t count) noexcept {
    std::memset(at, ' ', count);
    return at + count;
}

char* put_right(char* at, std::string_view text, std::size_t width) noexcept {
    if (text.size() < width) at = blanks(at, width - text.size());
    return put(at, text);
}

char* put_left(char* at, std::string_view text, std::size_t width) noexcept {
    at = put(at, text);
    return text.size() < width ? blanks(at, width - text.size()) : at;
}

// The five-column serial field: the decimal digits right-aligned when the
// serial has five or fewer, else the text of `append_serial`.
char* put_serial(char* at, std::int64_t serial, const PdbOptions& options) {
    if (serial >= 0 && serial < 100000) {
        auto n = static_cast<std::uint32_t>(serial);
        for (int i = 4; i >= 0; --i) {
            at[i] = n != 0 || i == 4 ? static_cast<char>('0' + n % 10) : ' ';
            n /= 10;
        }
        return at + 5;
    }
    std::string text;
    append_serial(text, serial, options);
    return put(at, text);
}

// Columns 79-80: the magnitude of a non-zero charge and its sign.
char* put_charge(char* at, std::optional<std::int8_t> charge) noexcept {
    if (!charge || *charge == 0) return at;
    const int value = *charge;
    char digits[4];
    const auto end = std::to_chars(digits, digits + sizeof digits, value < 0 ? -value : value).ptr;
    at = put(at, std::string_view(digits, static_cast<std::size_t>(end - digits)));
    *at++ = value < 0 ? '-' : '+';
    return at;
}

char* put_signed_fixed(char* at, double value, int width, int decimals) {
    std::string text;
    append_signed_fixed(text, value, width, decimals);
    return put(at, text);
}

// The tensors of atoms asked for in ascending order, found by one forward
// walk over the table's atoms (what AnisotropyTable::for_atom gives); an atom
// below the last one asked for starts the walk anew where it lies.
class TensorCursor {
public:
    explicit TensorCursor(const core::AnisotropyTable& table) noexcept
        : atoms_(table.atoms().span()), tensors_(table.tensors().span()) {}

    std::optional<core::AnisotropicTensor> next(std::uint32_t atom) noexcept {
        if (atom < last_) {
            at_ = static_cast<std::size_t>(std::lower_bound(atoms_.begin(), atoms_.end(), core::AtomIndex(atom)) -
                                           atoms_.begin());
        }
        last_ = atom;
        while (at_ < atoms_.size() && atoms_[at_].value() < atom) ++at_;
        if (at_ >= atoms_.size() || atoms_[at_].value() != atom || at_ >= tensors_.size()) return std::nullopt;
        return tensors_[at_];
    }

private:
    std::span<const core::AtomIndex> atoms_;
    std::span<const core::AnisotropicTensor> tensors_;
    std::size_t at_ = 0;
    std::uint32_t last_ = 0;
};

core::ChildRange range_or_empty(std::optional<core::ChildRange> range) noexcept {
    const core::ChildRange r = range.value_or(core::ChildRange{});
    return r.end < r.first ? core::ChildRange{r.first, r.first} : r;
}

// A frame's own value of an atom; none where it gives none.
std::optional<float> own_value(std::span<const float> values, std::uint32_t atom) noexcept {
    if (atom >= values.size() || std::isnan(values[atom])) return std::nullopt;
    return values[atom];
}

// Formats stretches of one model; each thread that formats has its own.
class StretchFormatter {
public:
    explicit StretchFormatter(const ModelRecords& model)
        : model_(model),
          data_(*model.data),
          options_(*model.options),
          reader_(*model.data, *model.options),
          has_anisotropy_(model.dialect == WriteDialect::Pdb && !model.data->anisotropy.empty()),
          anisotropy_(model.data->anisotropy),
          segments_(segment_column(*model.data)),
          record_hetero_(*model.data) {}

    // Appends the records of stretch k to `text`; a record that lacks a value
    // ends the stretch before it, with its finding.
    std::optional<core::Diagnostic> format(const StretchPlan& plan, std::size_t k, std::string& text) {
        const StretchStart& from = plan.starts[k];
        const StretchStart& to = plan.starts[k + 1];
        const auto& chains = data_.topology.chains;
        TextSpace space(text);
        std::int64_t serial = from.serial;
        for (std::uint32_t c = from.chain; c < chains.size() && c <= to.chain; ++c) {
            const core::ChainIndex chain_index(c);
            const core::ChildRange range = range_or_empty(chains.residues(chain_index));
            const std::uint32_t first = c == from.chain ? std::max(from.residue, range.first) : range.first;
            const std::uint32_t end = c == to.chain ? std::min(to.residue, range.end) : range.end;
            if (first >= end && c == to.chain) break;
            const std::string_view chain = chain_label(data_, chain_index, options_);
            for (std::uint32_t r = first; r < end; ++r) {
                if (auto refused = residue_records(core::ResidueIndex(r), chain, serial, space)) return refused;
            }
            if (c < to.chain && model_.dialect == WriteDialect::Pdb) terminus_record(range, chain, serial, space);
        }
        return std::nullopt;
    }

private:
    // The residue's columns 18-27 (component name, chain, residue number,
    // insertion code) for the component `component`, kept while the
    // residue and component stay the same.
    std::string_view middle(core::ResidueIndex residue, std::string_view component, std::string_view chain,
                            std::int32_t number) {
        if (middle_residue_ == residue && middle_component_ == component && middle_chain_ == chain &&
            middle_number_ == number && middle_known_) {
            return middle_;
        }
        middle_.clear();
        append_residue_name(middle_, component);
        // PQR keeps a blank between the words its readers split: after a
        // four-character residue name and before a four-column number.
        const bool words = model_.dialect == WriteDialect::Pqr && !chain.empty() && chain != " ";
        if (words && middle_.size() > 3 && middle_.back() != ' ') middle_.push_back(' ');
        append_right(middle_, chain, 1);
        const std::size_t number_at = middle_.size();
        append_residue_number(middle_, number, options_);
        if (words && middle_.size() > number_at && middle_[number_at] != ' ') middle_.insert(number_at, 1, ' ');
        append_left(middle_, insertion_code(data_, residue), 1);
        middle_residue_ = residue;
        middle_component_ = component;
        middle_chain_ = chain;
        middle_number_ = number;
        middle_known_ = true;
        return middle_;
    }

    std::optional<core::Diagnostic> residue_records(core::ResidueIndex residue, std::string_view chain,
                                                    std::int64_t& serial, TextSpace& space) {
        const core::ChildRange atoms = range_or_empty(data_.topology.residues.atoms(residue));
        if (atoms.empty()) return std::nullopt;
        const bool hetero = data_.topology.residues.is_hetero(residue);
        const auto number = residue_number(data_, residue, options_.id_namespace);
        for (std::uint32_t a = atoms.first; a < atoms.end; ++a) {
            const core::AtomIndex index(a);
            AtomFields atom = reader_.read(index, residue);
            if (!model_.occupancies.empty()) atom.occupancy = own_value(model_.occupancies, a);
            if (!model_.b_factors.empty()) atom.b_factor = own_value(model_.b_factors, a);
            // Each atom's record is its own (a residue of two identities may mix them).
            const bool record = record_hetero_.of(index, hetero);
            auto refused = model_.dialect == WriteDialect::Pdb
                               ? pdb_atom(index, residue, record, number, atom, chain, serial, space)
                               : variant_atom(index, residue, record, number, atom, chain, serial, space);
            if (refused) return refused;
            ++serial;
        }
        return std::nullopt;
    }

    // Columns 1-54 of an ATOM or HETATM record.
    char* prefix(char* at, bool hetero, std::int64_t serial, std::string_view name, std::string_view element,
                 std::string_view alt, std::string_view middle, const core::Vec3f& position) {
        at = put(at, hetero ? "HETATM" : "ATOM  ");
        at = put_serial(at, serial, options_);
        *at++ = ' ';
        at = put_atom_name(at, name, element);
        at = put_left(at, alt, 1);
        at = put(at, middle);
        at = blanks(at, 3);
        if (model_.dialect == WriteDialect::Pqr) {
            for (const float value : position) at = put_spaced_fixed(at, value, 8, 3);
        } else {
            for (const float value : position) at = put_fixed(at, value, 8, 3);
        }
        return at;
    }

    std::optional<core::Diagnostic> pdb_atom(core::AtomIndex index, core::ResidueIndex residue, bool hetero,
                                             std::optional<std::int32_t> number, const AtomFields& atom,
                                             std::string_view chain, std::int64_t serial, TextSpace& space) {
        std::optional<core::Vec3f> position = atom.position;
        if (model_.coordinates) {
            const auto& block = *model_.coordinates;
            position = position && index.value() < block.size() ? std::optional(block[index.value()]) : std::nullopt;
        }
        const auto missing = [&](std::string_view field) {
            return missing_field(field, index, options_,
                                 given_in_other_namespace(data_, index, residue, field, options_));
        };
        if (!atom.name) return missing("atom identifier");
        if (!position) return missing("coordinates");
        if (!number) return missing("residue sequence identifier");
        if (!atom.component) return missing("component identifier");

        const std::string_view name = *atom.name;
        const std::string_view element = element_text(atom.element);
        const std::string_view alt = atom.alt.value_or(" ");
        const std::string_view mid = middle(residue, *atom.component, chain, *number);
        char* at = space.room(2 * kLineRoom + 2 * (name.size() + alt.size() + mid.size()));
        at = prefix(at, hetero, serial, name, element, alt, mid, *position);
        // An absent occupancy or B factor leaves its columns blank.
        at = atom.occupancy ? put_fixed(at, *atom.occupancy, 6, 2) : blanks(at, 6);
        at = atom.b_factor ? put_fixed(at, *atom.b_factor, 6, 2) : blanks(at, 6);
        at = blanks(at, 6);
        at = put_left(at, segment(index), kSegmentWidth);
        at = put_right(at, element, 2);
        at = put_charge(at, atom.charge);
        *at++ = '\n';
        if (const auto tensor = has_anisotropy_ ? anisotropy_.next(index.value()) : std::nullopt) {
            at = put(at, "ANISOU");
            at = put_serial(at, serial, options_);
            *at++ = ' ';
            at = put_atom_name(at, name, element);
            at = put_left(at, alt, 1);
            at = put(at, mid);
            *at++ = ' ';
            for (const float u : *tensor) {
                char digits[24];
                const auto end = std::to_chars(digits, digits + sizeof digits, anisou_integer(u)).ptr;
                at = put_right(at, std::string_view(digits, static_cast<std::size_t>(end - digits)), 7);
            }
            at = blanks(at, 6);
            at = put_right(at, element, 2);
            *at++ = '\n';
        }
        space.commit(at);
        if (model_.serials != nullptr) model_.serials->set(index, static_cast<std::uint32_t>(serial));
        return std::nullopt;
    }

    std::optional<core::Diagnostic> variant_atom(core::AtomIndex index, core::ResidueIndex residue, bool hetero,
                                                 std::optional<std::int32_t> number, const AtomFields& atom,
                                                 std::string_view chain, std::int64_t serial, TextSpace& space) {
        if (!atom.position) return missing_variant_field("coordinates", index);
        if (!atom.name) return missing_variant_field("atom identifier", index);
        if (!atom.component) return missing_variant_field("component identifier", index);
        if (!number) return missing_variant_field("residue sequence identifier", index);
        const auto charge = present_real(*model_.variant.charge, index);
        if (!charge) return missing_variant_field("charge", index);

        const std::string_view name = *atom.name;
        const std::string_view alt = atom.alt.value_or(" ");
        const std::string_view mid = middle(residue, *atom.component, chain, *number);
        std::optional<std::string_view> type;
        if (model_.dialect == WriteDialect::Pdbqt) {
            const auto symbol = present_symbol(*model_.variant.second, index);
            type = symbol ? data_.symbols.resolve(*symbol) : std::nullopt;
        }
        char* at = space.room(kLineRoom + 2 * (name.size() + alt.size() + mid.size()) + (type ? type->size() : 0));
        at = prefix(at, hetero, serial, name, element_text(atom.element), alt, mid, *atom.position);
        if (model_.dialect == WriteDialect::Pqr) {
            const auto radius = present_real(*model_.variant.second, index);
            if (!radius) return missing_variant_field("radius", index);
            at = put_spaced_fixed(at, *charge, kPqrChargeWidth, kPqrChargeDecimals);
            at = put_spaced_fixed(at, *radius, kPqrRadiusWidth, kPqrRadiusDecimals);
        } else {
            if (!type) return missing_variant_field("autodock_type", index);
            if (!atom.occupancy) return missing_variant_field("occupancy", index);
            if (!atom.b_factor) return missing_variant_field("B factor", index);
            at = put_fixed(at, *atom.occupancy, 6, 2);
            at = put_fixed(at, *atom.b_factor, 6, 2);
            at = blanks(at, 4);
            at = put_signed_fixed(at, *charge, kPdbqtChargeWidth, kPdbqtChargeDecimals);
            *at++ = ' ';
            at = put_left(at, *type, kAutodockTypeWidth);
        }
        *at++ = '\n';
        space.commit(at);
        return std::nullopt;
    }

    // The chain's TER record, when it has a residue that is not hetero: the
    // residue fields of the last such residue.
    void terminus_record(core::ChildRange range, std::string_view chain, std::int64_t& serial, TextSpace& space) {
        const auto& residues = data_.topology.residues;
        std::uint32_t r = range.end;
        while (r > range.first && residues.is_hetero(core::ResidueIndex(r - 1))) --r;
        if (r == range.first) return;
        const std::optional<std::string> fields = terminus_fields(data_, core::ResidueIndex(r - 1), chain, options_);
        char* at = space.room(kLineRoom + (fields ? fields->size() : 0));
        at = put(at, "TER   ");
        at = put_serial(at, serial, options_);
        if (fields) at = put(at, *fields);
        *at++ = '\n';
        space.commit(at);
        ++serial;
    }

    // Columns 73-76: the atom's segment identifier ("segid"), as CHARMM and
    // NAMD write it; blank for an atom without one, or with one too wide
    // for the columns.
    static constexpr std::size_t kSegmentWidth = 4;
    static const core::SymbolColumn* segment_column(const core::StructureData& data) noexcept {
        const core::AtomAnnotation* column = data.annotations.get("segid");
        return column != nullptr ? column->get_if<core::SymbolColumn>() : nullptr;
    }
    std::string_view segment(core::AtomIndex index) const noexcept {
        if (segments_ == nullptr) return {};
        const auto symbol = segments_->value(index.value());
        const auto text = symbol ? data_.symbols.resolve(*symbol) : std::nullopt;
        return text && text->size() <= kSegmentWidth ? *text : std::string_view{};
    }

    const ModelRecords& model_;
    const core::StructureData& data_;
    const PdbOptions& options_;
    AtomReader reader_;
    bool has_anisotropy_;
    TensorCursor anisotropy_;
    const core::SymbolColumn* segments_;
    core::RecordHetero record_hetero_;
    std::string middle_;
    bool middle_known_ = false;
    core::ResidueIndex middle_residue_{0};
    std::string_view middle_component_;
    std::string_view middle_chain_;
    std::int32_t middle_number_ = 0;
};

// The bytes one stretch's text takes, about.
std::uint64_t stretch_bytes(const StretchPlan& plan, std::size_t k, bool anisotropy) noexcept {
    const std::uint64_t atoms = plan.starts[k + 1].atoms - plan.starts[k].atoms;
    return atoms * (anisotropy ? 162 : 81) + 4096;
}

// The bytes the largest stretch takes, about: what a buffer for one holds.
std::uint64_t largest_stretch_bytes(const StretchPlan& plan, const ModelRecords& model) noexcept {
    const bool anisotropy = model.dialect == WriteDialect::Pdb && !model.data->anisotropy.empty();
    std::uint64_t largest = 0;
    for (std::size_t k = 0; k < plan.count(); ++k) largest = std::max(largest, stretch_bytes(plan, k, anisotropy));
    return largest;
}

// A model formatted by the calling thread and the workers that help it.
// Workers take stretches in order, at most `ahead` past the one the calling
// thread writes, and leave when there is none to take; the calling thread
// starts workers again as it moves on. The calling thread waits for a stretch
// a worker is formatting, and formats itself a stretch that no worker has
// taken or that a worker gave up (for want of memory).
class StretchRun {
public:
    StretchRun(const ModelRecords& model, const StretchPlan& plan, const core::ExecutionContext& context,
               std::size_t helpers)
        : model_(model),
          plan_(plan),
          context_(context),
          pool_(context.pool() ? context.pool() : core::SharedPool::global()),
          helpers_(helpers),
          ahead_(2 * (helpers + 1)),
          anisotropy_(model.dialect == WriteDialect::Pdb && !model.data->anisotropy.empty()),
          slots_(new Slot[plan.count()]) {}

    StretchRun(const StretchRun&) = delete;
    StretchRun& operator=(const StretchRun&) = delete;

    ~StretchRun() {
        // Workers finish the stretch they are on and take no other; the
        // group below waits for them before the slots go.
        stop_.store(true, std::memory_order_release);
        released_.store(0, std::memory_order_release);
        group_.wait_all();
    }

    std::expected<void, core::Diagnostic> write(core::TextOutput& out) {
        std::string* memory = out.memory();
        std::string buffer;
        if (memory == nullptr) buffer.reserve(largest_stretch_bytes(plan_, model_));
        StretchFormatter own(model_);
        const std::size_t count = plan_.count();
        for (std::size_t k = 0; k < count; ++k) {
            released_.store(std::min(count, k + 1 + ahead_), std::memory_order_release);
            start_helpers();
            Slot& slot = slots_[k];
            std::uint8_t seen = kFree;
            if (!slot.state.compare_exchange_strong(seen, kCaller, std::memory_order_acq_rel)) {
                while (seen == kHelper) {
                    slot.state.wait(kHelper, std::memory_order_acquire);
                    seen = slot.state.load(std::memory_order_acquire);
                }
            }
            std::optional<core::Diagnostic> refused;
            if (seen == kDone) {
                if (memory != nullptr) memory->append(slot.text);
                else out.write_str(slot.text);
                refused = std::move(slot.error);
                std::string().swap(slot.text);
                slot.held.reset();
            } else {
                std::string& text = memory != nullptr ? *memory : buffer;
                refused = own.format(plan_, k, text);
                if (memory == nullptr) {
                    out.write_str(buffer);
                    buffer.clear();
                }
            }
            if (refused) return std::unexpected(std::move(*refused));
        }
        return {};
    }

private:
    enum : std::uint8_t { kFree = 0, kHelper = 1, kDone = 2, kGivenUp = 3, kCaller = 4 };

    struct Slot {
        std::atomic<std::uint8_t> state{kFree};
        std::string text;
        std::optional<core::Diagnostic> error;
        std::optional<core::MemoryReservation> held;
    };

    // Jobs on the pool; waits for all of them when dropped.
    class Jobs {
    public:
        core::JobGroup& group() noexcept { return group_; }
        void wait_all() noexcept {
            try {
                group_.wait();
            } catch (...) {  // a job's own failure: its stretches were given up
            }
        }

    private:
        core::JobGroup group_;
    };

    bool helping() const noexcept { return !stop_.load(std::memory_order_acquire) && !context_.is_cancelled(); }

    // Starts workers while fewer than `helpers_` run and stretches wait.
    void start_helpers() {
        if (!helping()) return;
        const std::size_t running = running_.load(std::memory_order_acquire);
        const std::size_t next = next_.load(std::memory_order_acquire);
        const std::size_t released = released_.load(std::memory_order_acquire);
        if (running >= helpers_ || next >= released) return;
        const std::size_t more = std::min(helpers_ - running, released - next);
        running_.fetch_add(more, std::memory_order_acq_rel);
        try {
            pool_->spawn(group_.group(), more, [this] { help(); });
        } catch (...) {
            // No worker could be started: the calling thread does the rest.
            running_.fetch_sub(more, std::memory_order_acq_rel);
            stop_.store(true, std::memory_order_release);
        }
    }

    void give_up(Slot& slot) noexcept {
        slot.held.reset();
        slot.state.store(kGivenUp, std::memory_order_release);
        slot.state.notify_all();
        stop_.store(true, std::memory_order_release);
    }

    // One worker: stretches in order, while they are released.
    void help() noexcept {
        std::optional<StretchFormatter> formatter;
        try {
            formatter.emplace(model_);
        } catch (...) {
            stop_.store(true, std::memory_order_release);
        }
        while (formatter && helping()) {
            std::size_t k = next_.load(std::memory_order_acquire);
            if (k >= plan_.count() || k >= released_.load(std::memory_order_acquire)) break;
            if (!next_.compare_exchange_weak(k, k + 1, std::memory_order_acq_rel)) continue;
            Slot& slot = slots_[k];
            std::uint8_t seen = kFree;
            if (!slot.state.compare_exchange_strong(seen, kHelper, std::memory_order_acq_rel)) continue;
            auto reserved = context_.try_reserve(stretch_bytes(plan_, k, anisotropy_));
            if (!reserved) {
                give_up(slot);
                break;
            }
            slot.held.emplace(std::move(*reserved));
            try {
                slot.text.reserve(stretch_bytes(plan_, k, anisotropy_));
                slot.error = formatter->format(plan_, k, slot.text);
            } catch (...) {
                std::string().swap(slot.text);
                give_up(slot);
                break;
            }
            slot.state.store(kDone, std::memory_order_release);
            slot.state.notify_all();
        }
        running_.fetch_sub(1, std::memory_order_acq_rel);
    }

    const ModelRecords& model_;
    const StretchPlan& plan_;
    const core::ExecutionContext& context_;
    std::shared_ptr<core::SharedPool> pool_;
    const std::size_t helpers_;
    const std::size_t ahead_;
    const bool anisotropy_;
    std::unique_ptr<Slot[]> slots_;
    std::atomic<std::size_t> next_{1};  // the calling thread starts with stretch 0
    std::atomic<std::size_t> released_{0};
    std::atomic<std::size_t> running_{0};
    std::atomic<bool> stop_{false};
    // Last: dropped first, so it waits for the workers before anything else goes.
    Jobs group_;
};

}  // namespace

StretchPlan plan_stretches(const core::StructureData& data, WriteDialect dialect, std::size_t atoms) {
    StretchPlan plan;
    const auto& chains = data.topology.chains;
    const auto& residues = data.topology.residues;
    const auto chunks = data.chunks.span();
    const std::uint32_t rows = data.atom_count();
    const std::uint32_t first_chain_residue =
        chains.size() > 0 ? range_or_empty(chains.residues(core::ChainIndex(0))).first : 0;
    plan.starts.push_back(StretchStart{0, first_chain_residue, 1, 0});
    std::int64_t serial = 1;
    std::uint64_t walked = 0;
    std::uint64_t since = 0;
    std::uint32_t next_atom = 0;
    std::size_t chunk = 0;
    // Whether atom `a` (ascending while the walk is ordered) starts a chunk.
    const auto chunk_starts = [&](std::uint32_t a) {
        while (chunk < chunks.size() && chunks[chunk].first_atom() < a) ++chunk;
        return chunk < chunks.size() && chunks[chunk].first_atom() == a;
    };
    for (std::uint32_t c = 0; c < chains.size(); ++c) {
        const core::ChildRange range = range_or_empty(chains.residues(core::ChainIndex(c)));
        bool polymer = false;
        for (std::uint32_t r = range.first; r < range.end; ++r) {
            const core::ResidueIndex residue(r);
            const core::ChildRange span = range_or_empty(residues.atoms(residue));
            if (!span.empty()) {
                if (since >= atoms && ((plan.ordered && chunk_starts(span.first)) || since >= 2 * atoms)) {
                    plan.starts.push_back(StretchStart{c, r, serial, walked});
                    since = 0;
                }
                if (span.first < next_atom || span.end > rows) plan.ordered = false;
                next_atom = span.end;
            }
            polymer = polymer || !residues.is_hetero(residue);
            serial += span.size();
            walked += span.size();
            since += span.size();
        }
        if (polymer && dialect == WriteDialect::Pdb) ++serial;
    }
    plan.starts.push_back(StretchStart{static_cast<std::uint32_t>(chains.size()), 0, serial, walked});
    return plan;
}

std::size_t stretch_helpers(const StretchPlan& plan, const core::ExecutionContext& context) {
    if (!plan.ordered || plan.atoms() < kParallelAtoms || plan.count() < 2) return 0;
    if (core::SharedPool::on_worker_thread() || context.is_cancelled()) return 0;
    const auto& pool = context.pool() ? context.pool() : core::SharedPool::global();
    if (!pool || !pool->has_workers()) return 0;
    const std::size_t workers = std::min(context.workers(), pool->threads());
    if (workers < 2) return 0;
    return std::min(workers - 1, plan.count() - 1);
}

std::expected<void, core::Diagnostic> write_atom_records(core::TextOutput& out, const ModelRecords& model,
                                                         const core::ExecutionContext* context) {
    const StretchPlan plan = plan_stretches(*model.data, model.dialect);
    const std::size_t helpers = context != nullptr ? stretch_helpers(plan, *context) : 0;
    if (helpers > 0) {
        // Workers set the serials of disjoint atoms: the map is sized first.
        if (model.serials != nullptr && model.serials->serials.size() < model.data->atom_count())
            model.serials->serials.resize(model.data->atom_count(), 0);
        StretchRun run(model, plan, *context, helpers);
        return run.write(out);
    }
    std::string* memory = out.memory();
    std::string buffer;
    if (memory == nullptr) buffer.reserve(largest_stretch_bytes(plan, model));
    StretchFormatter formatter(model);
    for (std::size_t k = 0; k < plan.count(); ++k) {
        auto refused = formatter.format(plan, k, memory != nullptr ? *memory : buffer);
        if (memory == nullptr) {
            out.write_str(buffer);
            buffer.clear();
        }
        if (refused) return std::unexpected(std::move(*refused));
    }
    return {};
}

}  // namespace korvalin::pdb::writer
