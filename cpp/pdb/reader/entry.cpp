#include "pdb/reader/entry.hpp"

#include <cstring>
#include <optional>
#include <variant>
#include <vector>

#include "core/execution/memory.hpp"
#include "core/span/utf8.hpp"
#include "pdb/fixed/fields.hpp"
#include "pdb/header/records.hpp"
#include "pdb/reader/lines.hpp"
#include "pdb/reader/numbers.hpp"
#include "pdb/reader/state.hpp"

namespace korvalin::pdb::reader {
namespace {

bool is_text(std::string_view text) noexcept {
    // Plain ASCII needs no further check.
    std::size_t i = 0;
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
// SSBOND) before its own lines: they are applied once, to a prototype state,
// and each model starts as a copy of it.
class EnsemblePass {
public:
    EnsemblePass(const core::ReadOptions& options, core::Format format, const std::vector<SourceLine>& shared)
        : options_(options), prototype_(options, format) {
        for (const auto& line : shared) prototype_.line(line);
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
            if (record == "ATOM" || record == "HETATM") {
                if (!current_) open();
                current_->line(line);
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
        for (const std::int32_t serial : serials_) {
            if (!data.topology.models.push(serial, 0, 0)) findings_.push(core::Diagnostic(core::Code::error(3001)));
        }
        data.coordinates = core::CoordinateStore::ragged(std::move(structures_));
        return options_.finish(core::Structure(std::move(data)), std::move(findings_));
    }

private:
    void open() {
        current_.emplace(prototype_);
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
        structures_.push_back(std::move(*result));
        findings_.absorb(std::move(state.findings));
        return std::nullopt;
    }

    const core::ReadOptions& options_;
    ReadState prototype_;
    std::optional<ReadState> current_;
    std::vector<core::Structure> structures_;
    std::vector<std::int32_t> serials_;
    core::Diagnostics findings_;
    std::uint64_t unparsed_ = 0;
};

}  // namespace

ReadResult read_text(std::string_view text, const core::ReadOptions& options, core::Format format,
                     const core::ExecutionContext& context) {
    if (!is_text(text)) {
        return std::unexpected(
            stop(core::Diagnostic(core::Code::error(1201)).with_message("input is not valid text")));
    }
    ReadState state(options, format);
    // Room for as many positions as the text has coordinate-sized lines, so
    // the first model's block does not grow by copying.
    state.atoms.reserve(text.size() / 81 + 1);
    Lines lines(text);
    std::vector<SourceLine> shared;
    bool inside_model = false;

    // Two blocks: the next one is decoded on the pool while this one is applied.
    struct Block {
        std::vector<SourceLine> lines;
        std::vector<std::string_view> texts;
        std::vector<std::optional<AtomNumbers>> numbers;
        std::optional<core::Diagnostic> held;
        bool at_end = false;
        bool decoded = false;
        core::MemoryReservation reservation;
    };
    Block blocks[2];
    auto fill = [&](Block& block) -> std::optional<core::Findings> {
        block.lines.clear();
        block.texts.clear();
        block.held.reset();
        block.at_end = false;
        block.lines.reserve(kBlockLines);
        block.texts.reserve(kBlockLines);
        SourceLine line;
        while (block.lines.size() < kBlockLines) {
            if (!lines.next_line(line)) {
                // The end, or the finding that stops the read there.
                auto next = lines.next();
                if (auto* error = std::get_if<core::Diagnostic>(&next)) {
                    block.held = std::move(*error);
                } else {
                    block.at_end = true;
                }
                break;
            }
            block.lines.push_back(line);
            block.texts.push_back(line.text);
        }
        // The decoded numbers of a block are charged to the caller's budget.
        const std::uint64_t bytes = block.lines.size() * sizeof(std::optional<AtomNumbers>);
        if (bytes > block.reservation.bytes()) {
            auto reserved = context.try_reserve(bytes);
            if (!reserved) return stop(reserved.error().to_diagnostic());
            block.reservation = std::move(*reserved);
        }
        return std::nullopt;
    };
    auto apply = [&](Block& block) {
        for (std::size_t i = 0; i < block.lines.size(); ++i) {
            SourceLine& line = block.lines[i];
            line.numbers = block.decoded && block.numbers[i] ? &*block.numbers[i] : nullptr;
            const std::uint64_t key = fixed::record_key(line.text);
            // Once a later model differs, the models are read again one by one
            // and this pass only collects the shared records.
            if (key == fixed::pack("ATOM")) {
                if (!state.models_differ) state.atom(line, "ATOM");
                continue;
            }
            if (key == fixed::pack("HETATM")) {
                if (!state.models_differ) state.atom(line, "HETATM");
                continue;
            }
            const std::string_view record = fixed::record_name(line.text);
            if (key == fixed::pack("MODEL")) {
                inside_model = true;
            } else if (key == fixed::pack("ENDMDL")) {
                inside_model = false;
            }
            if (header::is_metadata_record(record) || key == fixed::pack("CONECT")) {
                if (!(inside_model && (record == "HELIX" || record == "SHEET"))) {
                    SourceLine kept = line;
                    kept.numbers = nullptr;
                    shared.push_back(kept);
                }
            }
            if (!state.models_differ) state.line(line);
        }
    };

    BackgroundDecode decoder(context);
    std::size_t current = 0;
    if (auto failed = fill(blocks[0])) return std::unexpected(std::move(*failed));
    decoder.start(blocks[0].texts, blocks[0].numbers);
    blocks[0].decoded = decoder.wait();
    while (true) {
        if (context.is_cancelled()) return std::unexpected(cancelled());
        Block& block = blocks[current];
        Block& following = blocks[1 - current];
        const bool more = !block.at_end && !block.held && block.lines.size() == kBlockLines;
        if (more) {
            if (auto failed = fill(following)) return std::unexpected(std::move(*failed));
            decoder.start(following.texts, following.numbers);
        }
        apply(block);
        if (block.held) return std::unexpected(stop(std::move(*block.held)));
        if (!more) break;
        following.decoded = decoder.wait();
        current = 1 - current;
    }
    if (state.first_model_closed && state.atom_index != state.first_model_rows()) state.models_differ = true;
    if (!state.models_differ) return std::move(state).finish();
    return EnsemblePass(options, format, shared).run(text, context);
}

ReadResult read_as(const core::InputBuffer& input, const core::ReadOptions& options, core::Format format,
                   const core::ExecutionContext& context) {
    return read_text(input.as_text(), options, format, context);
}

}  // namespace korvalin::pdb::reader
