#include "pdb/reader/entry.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/execution/memory.hpp"
#include "core/span/utf8.hpp"
#include "pdb/fixed/fields.hpp"
#include "pdb/header/records.hpp"
#include "pdb/reader/atom_line.hpp"
#include "pdb/reader/lines.hpp"
#include "pdb/reader/numbers.hpp"
#include "pdb/reader/state.hpp"

namespace korvalin::pdb::reader {
namespace {

bool is_text(std::string_view text) noexcept {
    // Plain ASCII needs no further check: 64 bytes at a time, then words.
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 64 <= text.size(); i += 64) {
        const auto* p = reinterpret_cast<const __m128i*>(text.data() + i);
        const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                         _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
        if (_mm_movemask_epi8(any) != 0) return core::is_valid_utf8(text);
    }
#endif
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if ((word & 0x8080808080808080ull) != 0) return core::is_valid_utf8(text);
    }
    for (; i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) return core::is_valid_utf8(text);
    }
    return true;
}

core::Findings stop(core::Diagnostic diagnostic) { return core::Findings(std::move(diagnostic)); }

core::Findings cancelled() { return stop(core::Diagnostic(core::Code::error(1904))); }

// The second pass: one structure per model, returned as a ragged ensemble.
// Every model reads the file's shared records (header records, CONECT, LINK,
// SSBOND; HELIX and SHEET outside the models) before its own lines: they are
// found again in the text, applied once, in file order, to a prototype state,
// and each model starts as a copy of it.
class EnsemblePass {
public:
    EnsemblePass(const core::ReadOptions& options, core::Format format, std::string_view text, std::size_t first_rows)
        : options_(options), format_(format), prototype_(options, format), expected_rows_(first_rows) {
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
                    // Atoms after END: the next model, numbered after this one.
                    if (!end_reported_) {
                        end_reported_ = true;
                        findings_.push(core::Diagnostic(core::Code::error(1201))
                                           .with_severity(core::Severity::Loose)
                                           .with_message("atom records after END start a new model")
                                           .at(line.span()));
                    }
                    if (auto failed = finish_model()) return std::unexpected(std::move(*failed));
                    open();
                    current_->model_serial = serials_.back() == std::numeric_limits<std::int32_t>::max()
                                                 ? serials_.back()
                                                 : serials_.back() + 1;
                }
                if (!current_) open();
                current_->line(line);
            } else if (record == "END") {
                if (current_ && current_->atoms_seen) current_->end_closed_model = true;
            } else if (record == "CRYST1") {
                // Each model takes the CRYST1 before it.
                cell_line_ = line;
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
        core::StructureData data = core::StructureData::empty();
        if (!structures_.empty()) {
            const core::StructureData& first = structures_.front().data();
            data.cell = first.cell;
            data.metadata = first.metadata;
            data.extensions = first.extensions;
        }
        renumber_repeated_model_serials(serials_, findings_);
        for (const std::int32_t serial : serials_) {
            if (!data.topology.models.push(serial, 0, 0)) findings_.push(core::Diagnostic(core::Code::error(3001)));
        }
        data.coordinates = core::CoordinateStore::ragged(std::move(structures_));
        return options_.finish(core::Structure(std::move(data)), std::move(findings_));
    }

private:
    void open() {
        current_.emplace(prototype_);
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
        ReadState state = std::move(*current_);
        current_.reset();
        // Each model's findings are judged once, with the whole ensemble.
        auto result = state.build();
        if (!result) return std::move(result.error());
        const auto& models = (*result)->topology.models;
        serials_.push_back(models.empty() ? 1 : models.number[0]);
        expected_rows_ = (*result)->atom_count();
        structures_.push_back(std::move(*result));
        findings_.absorb(std::move(state.findings));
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
    std::optional<ReadState> current_;
    std::vector<core::Structure> structures_;
    std::vector<std::int32_t> serials_;
    core::Diagnostics findings_;
    std::uint64_t unparsed_ = 0;
    std::optional<SourceLine> cell_line_;
    bool end_reported_ = false;
    std::size_t expected_rows_ = 0;
};

}  // namespace

ReadResult read_text(std::string_view text, const core::ReadOptions& options, core::Format format,
                     const core::ExecutionContext& context) {
    if (!is_text(text)) {
        return std::unexpected(stop(core::Diagnostic(core::Code::error(1201)).with_message("input is not valid text")));
    }
    ReadState state(options, format);
    // Room for as many positions as the text has coordinate-sized lines, so
    // the first model's block does not grow by copying.
    state.atoms.reserve(text.size() / 81 + 1);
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

    const std::size_t helpers = helpers_for(text.size(), context);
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
    // With helpers, blocks of lines; the numbers of each are decoded window by
    // window just before the window is applied, by this thread or ahead of it
    // by helpers. The decoder outlives the structure's finishing, which gives
    // a helper still inside a window time to leave it before the decoder
    // waits for it.
    WindowDecoder decoder(context, helpers);
    // Room for the lines of a block of a typical file, at most a block.
    const std::size_t block_room = std::min(kBlockLines, text.size() / 64 + 16);
    core::MemoryReservation reservation;
    while (helpers != 0) {
        if (context.is_cancelled()) return std::unexpected(cancelled());
        std::vector<SourceLine>& block = decoder.next_block();
        block.reserve(block_room);
        std::optional<core::Diagnostic> held;
        SourceLine line;
        while (block.size() < kBlockLines) {
            if (!lines.next_line(line)) {
                // The end, or the finding that stops the read there.
                auto next = lines.next();
                if (auto* error = std::get_if<core::Diagnostic>(&next)) held = std::move(*error);
                break;
            }
            block.push_back(line);
        }
        // The decoded numbers are charged to the caller's budget.
        const std::uint64_t bytes = decoder.numbers_bytes(block.size());
        if (bytes > reservation.bytes()) {
            auto reserved = context.try_reserve(bytes);
            if (!reserved) return std::unexpected(stop(reserved.error().to_diagnostic()));
            reservation = std::move(*reserved);
        }
        decoder.start();
        for (std::size_t k = 0; k < decoder.windows(); ++k) {
            decoder.ready(k);
            const std::size_t end = std::min(block.size(), (k + 1) * kWindowLines);
            for (std::size_t i = k * kWindowLines; i < end; ++i) apply(block[i]);
            if (state.models_differ) break;
        }
        if (state.models_differ) break;
        if (held) return std::unexpected(stop(std::move(*held)));
        if (block.size() < kBlockLines) break;
    }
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
