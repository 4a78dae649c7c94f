#include "pdb/reader/entry.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/execution/memory.hpp"
#include "core/span/text_fault.hpp"
#include "core/span/utf8.hpp"
#include "pdb/fixed/fields.hpp"
#include "pdb/header/records.hpp"
#include "pdb/reader/atom_line.hpp"
#include "pdb/reader/lines.hpp"
#include "pdb/reader/numbers.hpp"
#include "pdb/reader/state.hpp"

namespace korvalin::pdb::reader {
namespace {

core::Findings stop(core::Diagnostic diagnostic) { return core::Findings(std::move(diagnostic)); }

core::Findings cancelled() { return stop(core::Diagnostic(core::Code::error(1904))); }

std::size_t record_line(std::string_view text, std::size_t from, std::size_t to, std::string_view record,
                        bool last) noexcept;

// About as many lines as a model of the text holds (0 when not known): the
// first model's rows when known, else the lines the first MODEL block's bytes
// would hold at the shortest coordinate line. Every model takes its name
// lookups from the prototype, sized by it, so that a copy of them costs what
// a model needs.
std::uint64_t lines_per_model(std::string_view text, std::size_t first_rows) {
    constexpr std::size_t kShortestLine = 54;
    if (first_rows != 0) return first_rows;
    const std::size_t first = text.starts_with("MODEL") ? 0 : record_line(text, 0, text.size(), "MODEL", false);
    if (first == std::string_view::npos) return 0;
    const std::size_t end = record_line(text, first + 1, text.size(), "ENDMDL", false);
    if (end == std::string_view::npos) return 0;
    return (end - first) / kShortestLine + 1;
}

// A column equal to the one the model before holds takes that one's storage:
// the models of an ensemble cut from one entry mostly agree in their chain,
// entity and model tables, so that each such column is kept, and freed, once.
template <class T>
void share_equal(core::SharedVec<T>& column, const core::SharedVec<T>& before) {
    if (!column.empty() && !column.shares_storage_with(before) && column == before) column = before;
}

// The named columns of `table` against those of `before`.
template <class Table, class... Columns>
void share_equal_columns(Table& table, const Table& before, Columns... columns) {
    (share_equal(table.*columns, before.*columns), ...);
}

void share_equal_tables(core::Topology& topology, const core::Topology& before) {
    using core::ChainTable, core::EntityTable, core::ModelTable, core::ResidueTable;
    share_equal_columns(topology.models, before.models, &ModelTable::first_chain, &ModelTable::chain_count,
                        &ModelTable::number);
    share_equal_columns(topology.chains, before.chains, &ChainTable::first_residue, &ChainTable::residue_count,
                        &ChainTable::label, &ChainTable::auth_label, &ChainTable::entity, &ChainTable::polymer_kind);
    share_equal_columns(topology.entities, before.entities, &EntityTable::kind, &EntityTable::id,
                        &EntityTable::description, &EntityTable::sequence_range, &EntityTable::sequence,
                        &EntityTable::sequence_source);
    share_equal_columns(topology.residues, before.residues, &ResidueTable::first_atom, &ResidueTable::atom_count,
                        &ResidueTable::name, &ResidueTable::auth_name, &ResidueTable::number,
                        &ResidueTable::auth_number, &ResidueTable::insertion_code);
}

// The second pass: one structure per model, returned as a ragged ensemble.
// Every model reads the file's shared records (header records, CONECT, LINK,
// SSBOND; HELIX and SHEET outside the models) before its own lines: they are
// found again in the text, applied once, in file order, to a prototype state,
// and each model starts as a copy of it.
class EnsemblePass {
public:
    EnsemblePass(const core::ReadOptions& options, core::Format format, std::string_view text, std::size_t first_rows)
        : options_(options),
          format_(format),
          prototype_(options, format, lines_per_model(text, first_rows)),
          expected_rows_(first_rows) {
        Lines lines(text);
        SourceLine line;
        bool inside_model = false;
        while (lines.next_line(line)) {
            const std::uint64_t key = fixed::record_key(line.text);
            if (key == fixed::pack("MODEL")) {
                inside_model = true;
            } else if (key == fixed::pack("ENDMDL")) {
                inside_model = false;
            }
            if (!header::is_metadata_key(key) && key != fixed::pack("CONECT")) continue;
            if (inside_model && (key == fixed::pack("HELIX") || key == fixed::pack("SHEET"))) continue;
            prototype_.line(line, key);
        }
        prototype_.share_records();
    }

    // Whether a read model by model has found what makes the read of the
    // first pass give way to this one: every atom inside a model that a MODEL
    // record opened (the two passes then cut the models alike), and a model
    // with another atom count than the first.
    bool models_surely_differ() const noexcept { return models_by_records_ && counts_differ_; }

    ReadResult run(std::string_view text, const core::ExecutionContext& context) {
        Lines lines(text);
        std::uint64_t seen = 0;
        while (true) {
            if ((++seen & 0xFFFF) == 0 && context.is_cancelled()) return std::unexpected(cancelled());
            auto next = lines.next();
            if (std::holds_alternative<std::monostate>(next)) break;
            if (auto* error = std::get_if<core::Diagnostic>(&next)) return std::unexpected(stop(std::move(*error)));
            const SourceLine& line = std::get<SourceLine>(next);
            const std::string_view record = fixed::record_name(line.text);
            if (record == "ATOM" || record == "HETATM" || fixed::serial_in_record_name(line.text) ||
                is_pqr_atom(line.text)) {
                if (current_ && current_->end_closed_model) {
                    models_by_records_ = false;
                    // Atoms after END: the next model, numbered after this one.
                    if (!end_reported_) {
                        end_reported_ = true;
                        findings_.push(core::Diagnostic(core::Code::warning(1201))
                                           .with_message("atom records after END start a new model")
                                           .at(line.span()));
                    }
                    if (auto failed = finish_model()) return std::unexpected(std::move(*failed));
                    open();
                    current_->model_serial = serials_.back() == std::numeric_limits<std::int32_t>::max()
                                                 ? serials_.back()
                                                 : serials_.back() + 1;
                }
                if (!current_) {
                    models_by_records_ = false;
                    open();
                }
                current_->line(line);
            } else if (record == "END") {
                if (current_ && current_->atoms_seen) current_->end_closed_model = true;
            } else if (record == "CRYST1") {
                // A model takes the CRYST1 before it (its space group too);
                // where the models' cells follow them, they are mended at the end.
                cell_line_ = line;
                record_cell(line.text);
                if (current_ && !current_->atoms_seen) current_->cell(line);
            } else if (record == "MODEL") {
                if (auto failed = finish_model()) return std::unexpected(std::move(*failed));
                open();
                current_->line(line);
            } else if (record == "ENDMDL") {
                if (current_) current_->line(line);
                if (auto failed = finish_model()) return std::unexpected(std::move(*failed));
            } else if (record == "TER" || record == "HELIX" || record == "SHEET" || record == "ANISOU" ||
                       record == "BRANCH") {
                // Records that belong to the model they stand in.
                if (current_) current_->line(line);
            } else if (starts_with_coordinate_keyword(line.text)) {
                ++unparsed_;
            }
        }
        if (auto failed = finish_model()) return std::unexpected(std::move(*failed));
        if (unparsed_ != 0 && structures_.empty()) {
            findings_.push(core::Diagnostic(core::Code::error(1201))
                               .with_message("coordinate records are present but their fields do not parse")
                               .with_context("rows", unparsed_));
        }
        if (symbols_) {
            for (core::Structure& model : structures_) {
                model = std::move(model).edited([&](core::StructureData& data) { data.symbols = *symbols_; });
            }
        }
        give_models_their_cells();
        core::StructureData data = core::StructureData::empty();
        if (!structures_.empty()) {
            const core::StructureData& first = structures_.front().data();
            data.cell = first.cell;
            data.metadata = first.metadata;
            data.extensions = first.extensions;
        }
        renumber_repeated_model_serials(serials_, findings_);
        // One row per model: the shell's model table takes its room at once.
        data.topology.models.first_chain.mut().reserve(serials_.size());
        data.topology.models.chain_count.mut().reserve(serials_.size());
        data.topology.models.number.mut().reserve(serials_.size());
        for (const std::int32_t serial : serials_) {
            if (!data.topology.models.push(serial, 0, 0)) findings_.push(core::Diagnostic(core::Code::error(3001)));
        }
        data.coordinates = core::CoordinateStore::ragged(std::move(structures_));
        return options_.finish(core::Structure(std::move(data)), std::move(findings_));
    }

private:
    // A CRYST1 line, with where it stands among the models.
    void record_cell(std::string_view text) {
        const Cryst1 numbers = read_cryst1(text);
        if (!numbers.cell) return;
        const auto done = static_cast<std::uint32_t>(structures_.size());
        std::uint32_t next = done;
        bool after_end = !current_ && done != 0;  // after an ENDMDL
        if (current_ && current_->atoms_seen) {
            next = done + 1;
            after_end = current_->end_closed_model;
        }
        cells_.record(names_a_cell(*numbers.cell) ? numbers.cell : std::nullopt, next, after_end);
    }

    // Each model's cell by the rule that the file follows.
    void give_models_their_cells() {
        if (cells_.empty() || structures_.empty()) return;
        const std::vector<std::optional<core::UnitCell>> cells = cells_.resolve(structures_.size());
        for (std::size_t k = 0; k < structures_.size(); ++k) {
            if (structures_[k]->cell == cells[k]) continue;
            core::StructureData data = structures_[k].data();
            data.cell = cells[k];
            structures_[k] = core::Structure(std::move(data));
        }
    }

    void open() {
        // The finished model's state takes the prototype's values by
        // assignment: its tables keep their room for the next model.
        if (state_) {
            *state_ = prototype_;
        } else {
            state_.emplace(prototype_);
        }
        current_ = &*state_;
        // The models share one symbol table, handed from model to model (its
        // texts are the prototype's and more): a model then adds only texts
        // no model before it had, and no model copies the table to add one.
        if (symbols_) current_->data.symbols = *std::exchange(symbols_, std::nullopt);
        // Room for as many atoms as the model before (the first pass's first
        // model for the first), so that a model's block does not grow by copying.
        if (expected_rows_ != 0) current_->atoms.reserve(expected_rows_);
        if (cell_line_) current_->cell(*cell_line_, false);
        // A model without a serial is numbered after the one before it.
        if (!serials_.empty()) current_->previous_model_serial = serials_.back();
        // Findings past the ensemble's ceiling would only be counted here, so
        // the model counts them without building them.
        current_->finding_room = findings_.ceiling() - findings_.size();
    }

    // Finishes the open model, if any; its failure stops the read.
    std::optional<core::Findings> finish_model() {
        if (!current_) return std::nullopt;
        // Built where it stands: the state is large (its lookup caches), and
        // a move would copy it once more for every model.
        ReadState& state = *current_;
        // Each model's findings are judged once, with the whole ensemble.
        auto result = state.build();
        if (!result) {
            current_ = nullptr;
            return std::move(result.error());
        }
        const auto& models = (*result)->topology.models;
        serials_.push_back(models.empty() ? 1 : models.number[0]);
        expected_rows_ = (*result)->atom_count();
        if (structures_.empty()) {
            first_rows_ = expected_rows_;
        } else if (expected_rows_ != first_rows_) {
            counts_differ_ = true;
        }
        // The finished model's symbol table goes on to the next; every model
        // is given the last, whole table at the end.
        const core::Topology* before = structures_.empty() ? nullptr : &structures_.back()->topology;
        structures_.push_back(std::move(*result).edited([&](core::StructureData& data) {
            symbols_ = std::exchange(data.symbols, no_symbols_);
            if (before != nullptr) share_equal_tables(data.topology, *before);
        }));
        findings_.absorb(std::move(state.findings));
        current_ = nullptr;
        return std::nullopt;
    }

    // A PQR atom line whose record name is not ATOM or HETATM alone.
    bool is_pqr_atom(std::string_view text) const noexcept {
        return format_ == core::Format::Pqr && (text.starts_with("ATOM") || text.starts_with("HETATM")) &&
               pqr_words(text).has_value();
    }

    const core::ReadOptions& options_;
    core::Format format_;
    ReadState prototype_;
    // The open model's state (none between models), held in `state_`.
    ReadState* current_ = nullptr;
    std::optional<ReadState> state_;
    // The symbol table of the models read so far, between two models.
    std::optional<core::Interner> symbols_;
    // What a finished model holds meanwhile: one empty table for all.
    const core::Interner no_symbols_;
    std::vector<core::Structure> structures_;
    std::vector<std::int32_t> serials_;
    core::Diagnostics findings_;
    std::uint64_t unparsed_ = 0;
    std::optional<SourceLine> cell_line_;
    ModelCells cells_;
    bool end_reported_ = false;
    std::size_t expected_rows_ = 0;
    std::size_t first_rows_ = 0;
    bool counts_differ_ = false;
    bool models_by_records_ = true;
};

// The start of a line of text[from, to) whose record is `record` (the byte
// after it blank or the line's end), the first such line or the last; npos
// without one. Only lines after a line feed are looked at, 16 bytes a step.
std::size_t record_line(std::string_view text, std::size_t from, std::size_t to, std::string_view record,
                        bool last) noexcept {
    to = std::min(to, text.size());
    const auto matches = [&](std::size_t feed) {
        const std::size_t start = feed + 1;
        if (text.compare(start, record.size(), record) != 0) return false;
        const std::size_t after = start + record.size();
        return after >= text.size() || text[after] == ' ' || text[after] == '\r' || text[after] == '\n';
    };
    const char* p = text.data();
    const auto scalar = [&](std::size_t i) { return p[i] == '\n' && i + 1 < text.size() && p[i + 1] == record[0]; };
    if (from >= to) return std::string_view::npos;
    // Steps whose 17 bytes lie inside the text; the rest byte by byte.
    const std::size_t limit = text.size() >= 17 ? std::min(to, text.size() - 16) : from;
    const std::size_t steps = limit > from ? (limit - from) / 16 : 0;
    const std::size_t vector_end = from + steps * 16;
#if defined(__SSE2__)
    const __m128i feed = _mm_set1_epi8('\n');
    const __m128i head = _mm_set1_epi8(record[0]);
    const auto mask_at = [&](std::size_t i) {
        const __m128i a = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), feed);
        const __m128i b = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1)), head);
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(a, b)));
    };
#else
    const auto mask_at = [&](std::size_t i) {
        unsigned mask = 0;
        for (unsigned k = 0; k < 16; ++k) mask |= scalar(i + k) ? 1u << k : 0u;
        return mask;
    };
#endif
    if (!last) {
        for (std::size_t i = from; i < vector_end; i += 16) {
            for (unsigned mask = mask_at(i); mask != 0; mask &= mask - 1) {
                const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(mask));
                if (matches(at)) return at + 1;
            }
        }
        for (std::size_t i = vector_end; i < to; ++i) {
            if (scalar(i) && matches(i)) return i + 1;
        }
        return std::string_view::npos;
    }
    for (std::size_t i = to; i > vector_end; --i) {
        if (scalar(i - 1) && matches(i - 1)) return i;
    }
    for (std::size_t i = vector_end; i > from; i -= 16) {
        for (unsigned mask = mask_at(i - 16); mask != 0; mask &= ~(1u << (31 - std::countl_zero(mask)))) {
            const std::size_t at = i - 16 + static_cast<std::size_t>(31 - std::countl_zero(mask));
            if (matches(at)) return at + 1;
        }
    }
    return std::string_view::npos;
}

// Whether the text looks like models of different atoms: its first model,
// opened by a MODEL record before any atom, and its last differ in length.
// A guess, looked for in little of the text; the ensemble pass confirms it.
bool models_may_differ(std::string_view text, const core::ReadOptions& options, core::Format format) {
    constexpr std::size_t kLargest = std::size_t{16} << 20;
    constexpr std::size_t kHeaderBytes = std::size_t{256} << 10;
    constexpr std::size_t kLastModelBytes = std::size_t{1} << 20;
    if (format != core::Format::Pdb || options.first_model_only || text.size() > kLargest) return false;
    // The first MODEL record, before any atom and within the header's room.
    Lines lines(text);
    SourceLine line;
    std::optional<std::size_t> first;
    while (lines.next_line(line) && line.offset < kHeaderBytes) {
        const std::string_view record = fixed::record_name(line.text);
        if (record == "MODEL") {
            first = line.offset;
            break;
        }
        if (record == "ATOM" || record == "HETATM" || record == "ENDMDL" || record == "END") return false;
    }
    if (!first) return false;
    // The last model, looked for from the end in at most half the models'
    // text (and a megabyte), so that a file of one model is not read through.
    const std::size_t rest = text.size() - *first;
    const std::size_t lower = text.size() - std::min(rest / 2 + 4096, std::min(rest, kLastModelBytes));
    const std::size_t last = record_line(text, std::max(lower, *first + 1), text.size(), "MODEL", true);
    if (last == std::string_view::npos || last <= *first) return false;
    const std::size_t last_end = record_line(text, last, text.size(), "ENDMDL", false);
    if (last_end == std::string_view::npos) return false;
    const std::size_t length = last_end - last;
    // The first model's end, looked for no further than a model of the last's
    // length would reach (and a little): one that reaches further differs.
    const std::size_t first_end = record_line(text, *first, std::min(last, *first + length + 4096), "ENDMDL", false);
    return first_end == std::string_view::npos || first_end - *first != length;
}

}  // namespace

std::size_t line_estimate(std::string_view text) noexcept {
    // Coordinate lines are 54 to 81 bytes long, mostly 80 or 81; some
    // writers leave out the element columns or trailing blanks. Below a few
    // megabytes a short guess costs a small copy, and counting costs more.
    constexpr std::size_t kLongest = 81;
    constexpr std::size_t kShortest = 54;
    constexpr std::size_t kCounted = std::size_t{4} << 20;
    constexpr std::size_t kSample = std::size_t{32} << 10;
    if (text.size() < kCounted) return text.size() / kLongest + 1;
    // Line feeds in three samples, at a quarter, half and three quarters
    // of the text; the middle count of the three is taken, so that one
    // sample in a run of short records (TER, CONECT) does not decide.
    std::array<std::size_t, 3> feeds{};
    for (std::size_t k = 0; k < feeds.size(); ++k) {
        const std::string_view sample = text.substr(text.size() / 4 * (k + 1), kSample);
        feeds[k] = static_cast<std::size_t>(std::ranges::count(sample, '\n'));
    }
    std::ranges::sort(feeds);
    // Samples mostly without a line feed are no coordinate lines (a tail of
    // blanks or junk after a crash): room for what they give, not for a line
    // every 81 bytes, which for gigabytes would take gigabytes at once.
    const std::size_t sampled = text.size() / kSample * feeds[1] / 25 * 26 + 64;
    if (feeds[1] < kSample / 1024) return sampled;
    const std::size_t longest = text.size() / kLongest + 1;
    const std::size_t shortest = text.size() / kShortest + 1;
    // A little more than the samples give: lines vary in length.
    return std::clamp(sampled, longest, shortest);
}

ReadResult read_text(std::string_view text, const core::ReadOptions& options, core::Format format,
                     const core::ExecutionContext& context) {
    // Bytes that are no text: invalid UTF-8, or a NUL byte (named where it
    // stands).
    const auto not_text = [&] {
        if (core::find_text_fault(text) == core::TextFault::Nul) {
            return std::unexpected(stop(*core::nul_byte_finding(text)));
        }
        return std::unexpected(stop(core::Diagnostic(core::Code::error(1201)).with_message("input is not valid text")));
    };
    const auto is_text = [](std::string_view bytes) { return core::find_text_fault(bytes) == core::TextFault::None; };
    const std::size_t helpers = helpers_for(text.size(), context);
    const bool may_differ = models_may_differ(text, options, format);
    // A text read with helpers is checked window by window, by the helpers,
    // as plain ASCII; the whole text is checked here only when a window is
    // not, and before the read ends any other way.
    bool text_checked = helpers == 0 || may_differ;
    if (text_checked && !is_text(text)) return not_text();
    const auto check_text = [&] {
        if (text_checked) return true;
        text_checked = true;
        return is_text(text);
    };
    // Models that differ in their atoms are read model by model at once when
    // the guess holds, rather than after a first pass has read the first model.
    if (may_differ) {
        EnsemblePass pass(options, format, text, 0);
        auto result = pass.run(text, context);
        if (result && pass.models_surely_differ()) return result;
    }
    ReadState state(options, format, line_estimate(text));
    // Room for as many positions as the text has lines, so the first model's
    // block does not grow by copying.
    state.text_lines = line_estimate(text);
    state.atoms.reserve(state.text_lines);
    state.text_bytes = text.size();
    Lines lines(text);

    auto apply = [&](SourceLine& line) {
        // Once a later model differs, the models are read again one by one
        // (the shared records found again in the text), and this pass stops
        // at the end of the line or window where it found the difference.
        if (line.numbers != nullptr) {
            if (!state.models_differ) state.atom(line, *line.numbers);
            return;
        }
        // ANISOU lines, in many entries as many as the atoms, are neither
        // shared nor a model boundary: known by their first six bytes.
        if (fixed::record_head(line.text) == fixed::pack("ANISOU")) {
            if (!state.models_differ) state.line(line, fixed::pack("ANISOU"));
            return;
        }
        if (!state.models_differ) state.line(line, fixed::record_key(line.text));
    };

    if (helpers == 0) {
        // Read alone, each line is decoded and applied as it is split: its
        // bytes are still in cache, and no block of lines is kept.
        AtomNumbers numbers;
        SourceLine line;
        std::uint32_t seen = 0;
        while (true) {
            if ((seen++ & (kWindowLines - 1)) == 0 && context.is_cancelled()) return std::unexpected(cancelled());
            // Once the models differ, the ensemble pass reads the text again
            // from its start and meets every fault of the text there.
            if (state.models_differ) break;
            if (!lines.next_line(line)) break;
            if (format == core::Format::Pqr && !state.models_differ && state.atom_from_words_alone(line)) continue;
            if (atom_line::decode_line(line.text, numbers)) line.numbers = &numbers;
            apply(line);
        }
        if (!state.models_differ) {
            if (auto next = lines.next(); auto* error = std::get_if<core::Diagnostic>(&next)) {
                return std::unexpected(stop(std::move(*error)));
            }
        }
    }
    // With helpers, blocks of windows of lines; the lines of each window are
    // split and decoded just before the window is applied, by this thread or
    // ahead of it by helpers. The decoder outlives the structure's finishing,
    // which gives a helper still inside a window time to leave it before the
    // decoder waits for it.
    WindowDecoder decoder(context, helpers);
    // The first block's bytes are looked at before any is split: a text that
    // is no text from its start (zero-filled, binary) is refused before a
    // search for the end of its first line goes through all of it.
    if (!text_checked && !core::is_ascii_text(text.substr(0, kBlockWindows * kWindowBytes)) && !check_text()) {
        return not_text();
    }
    if (helpers != 0) {
        // A helper faults in the pages the first model's positions, serials
        // and segments will fill, ahead of this thread's writes.
        state.reserve_serials();
        state.reserve_segments(text);
        decoder.warm(state.atom_room());
    }
    core::MemoryReservation reservation;
    std::uint64_t line_number = 0;
    for (std::size_t from = 0; helpers != 0 && from < text.size();) {
        if (context.is_cancelled()) {
            if (!check_text()) return not_text();
            return std::unexpected(cancelled());
        }
        const std::size_t to = line_boundary(text, std::min(text.size(), from + kBlockWindows * kWindowBytes));
        // The split lines and their numbers are charged to the caller's budget.
        // A block that a long line stretches holds no more lines than one of
        // the usual length and that line.
        const std::uint64_t bytes = decoder.held_bytes(std::min(to - from, kBlockWindows * kWindowBytes));
        if (bytes > reservation.bytes()) {
            auto reserved = context.try_reserve(bytes);
            if (!reserved) {
                if (!check_text()) return not_text();
                return std::unexpected(stop(reserved.error().to_diagnostic()));
            }
            reservation = std::move(*reserved);
        }
        decoder.start(text, from, to);
        for (std::size_t k = 0; k < decoder.windows() && !state.models_differ; ++k) {
            const std::span<SourceLine> window = decoder.ready(k);
            if (!decoder.ready_is_ascii() && !check_text()) return not_text();
            for (SourceLine& line : window) {
                line.line_number = ++line_number;
                apply(line);
            }
        }
        if (state.models_differ) break;
        from = to;
    }
    // The windows not applied after the models were found to differ.
    if (state.models_differ && !check_text()) return not_text();
    if (state.first_model_closed && state.atom_index != state.first_model_rows()) state.models_differ = true;
    if (!state.models_differ) return std::move(state).finish();
    const std::size_t first_rows = state.first_model_closed ? state.first_model_rows() : 0;
    return EnsemblePass(options, format, text, first_rows).run(text, context);
}

ReadResult read_as(const core::InputBuffer& input, const core::ReadOptions& options, core::Format format,
                   const core::ExecutionContext& context) {
    return read_text(input.as_text(), options, format, context);
}

}  // namespace korvalin::pdb::reader
