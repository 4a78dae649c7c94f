/*
 * Reads the struct_ref and struct_ref_seq rows of a block into owned reference sequences and
 * alignments, leaving out rows that lack a required item. One template does the reading and
 * reports each dropped row to a callback. `read_sequence_references` turns that callback directly
 * into findings, while `ReferencesPlan` stores the dropped rows so that `report` can raise them
 * later. The plan's value is shared and constant, so many models can point to one copy.
 */
#include "cif/lower/references.hpp"

#include "cif/lower/finding_sink.hpp"
#include "cif/lower/readings.hpp"

namespace korvalin::cif::lower {
namespace {

// A reference row without one of its required items is left out. The rest of
// the entry stands without it, so only a strict read refuses the file.
core::Diagnostic missing_item(std::string_view category, std::size_t row) {
    core::Diagnostic finding = core::Diagnostic(core::Code::error(2001)).with_category(category).with_row(row);
    // Strict is a ceiling here: a higher severity is lowered to it, one at or below it stays as it
    // is.
    if (finding.severity > core::Severity::Strict) return std::move(finding).with_severity(core::Severity::Strict);
    return finding;
}

// Removes every white-space character (ASCII and the Unicode spaces met in
// text fields) from UTF-8 text.
std::string without_white_space(std::string_view text) {
    // Works on bytes: a space is recognised by its lead byte and skipped whole, everything else is
    // copied byte by byte. In valid UTF-8 a lead byte never occurs inside another character, so no
    // letter is cut. "MK\nV L" becomes "MKVL".
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) {
            ++i;
            continue;
        }
        // A sequence cut off at the end of the text fails the length test and is copied as it
        // stands.
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto d = static_cast<unsigned char>(text[i + 1]);
            if (d == 0x85 || d == 0xA0) {  // next line, no-break space
                i += 2;
                continue;
            }
        }
        // `substr` shortens itself at the end of the text, so no separate length test is needed.
        if (c == 0xE1 && text.substr(i, 3) == "\xE1\x9A\x80") {  // ogham space mark
            i += 3;
            continue;
        }
        if (c == 0xE2 && i + 2 < text.size()) {
            const auto d = static_cast<unsigned char>(text[i + 1]);
            const auto e = static_cast<unsigned char>(text[i + 2]);
            // After E2 80 these are U+2000 to U+200A, U+2028, U+2029 and U+202F; E2 81 9F is
            // U+205F. The zero-width space U+200B (E2 80 8B) is kept.
            const bool space =
                (d == 0x80 && (e <= 0x8A || e == 0xA8 || e == 0xA9 || e == 0xAF)) || (d == 0x81 && e == 0x9F);
            if (space) {
                i += 3;
                continue;
            }
        }
        if (c == 0xE3 && text.substr(i, 3) == "\xE3\x80\x80") {  // ideographic space
            i += 3;
            continue;
        }
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

// Empty pieces are dropped, so "A, B,,C" gives A, B and C, and a text of blanks or commas gives an
// empty list.
std::vector<std::string> split_strands(std::string_view text) {
    std::vector<std::string> out;
    while (true) {
        const std::size_t cut = text.find(',');
        const std::string_view piece = trim_blanks(text.substr(0, cut));
        if (!piece.empty()) out.emplace_back(piece);
        if (cut == std::string_view::npos) break;
        text.remove_prefix(cut + 1);
    }
    return out;
}

}  // namespace

// The copy matters because an identifier view may point into a scratch buffer that the next
// reading overwrites.
std::optional<std::string> boxed(std::optional<std::string_view> text) {
    return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
}

namespace {

// `skip` is called with the category name and row of each dropped row, the struct_ref rows first.
// A block without either category gives empty lists.
template <typename Skip>
core::SequenceReferences read_references(const DataBlock& block, Skip&& skip) {
    core::SequenceReferences out;
    std::string scratch;
    if (const Category* ref = block.find("struct_ref")) {
        for (std::size_t r = 0, rows = ref->row_count(); r < rows; ++r) {
            auto id = boxed(identifier_at(ref, "id", r, scratch));
            auto entity = boxed(identifier_at(ref, "entity_id", r, scratch));
            if (!id || !entity) {
                skip(ref->name(), r);
                continue;
            }
            core::ReferenceSequence seq;
            seq.id = std::move(*id);
            seq.entity_id = std::move(*entity);
            seq.db_name = boxed(identifier_at(ref, "db_name", r, scratch));
            seq.db_code = boxed(identifier_at(ref, "db_code", r, scratch));
            seq.pdbx_db_accession = boxed(identifier_at(ref, "pdbx_db_accession", r, scratch));
            // Only a text value counts here, so a sequence given as "?" or as a number leaves the
            // field unset.
            if (auto code = text_at(ref, "pdbx_seq_one_letter_code", r))
                seq.pdbx_seq_one_letter_code = without_white_space(*code);
            out.references.push_back(std::move(seq));
        }
    }
    if (const Category* seq = block.find("struct_ref_seq")) {
        for (std::size_t r = 0, rows = seq->row_count(); r < rows; ++r) {
            auto align = boxed(identifier_at(seq, "align_id", r, scratch));
            auto ref = boxed(identifier_at(seq, "ref_id", r, scratch));
            auto seq_beg = int32_at(seq, "seq_align_beg", r);
            auto seq_end = int32_at(seq, "seq_align_end", r);
            auto db_beg = int32_at(seq, "db_align_beg", r);
            auto db_end = int32_at(seq, "db_align_end", r);
            // A position that does not fit 32 bits reads as missing, so it drops the row too.
            // Nothing checks that `ref_id` names a reference that was read.
            if (!align || !ref || !seq_beg || !seq_end || !db_beg || !db_end) {
                skip(seq->name(), r);
                continue;
            }
            core::ReferenceAlignment a;
            a.align_id = std::move(*align);
            a.ref_id = std::move(*ref);
            // The pieces are copied out of the view before `scratch` is used again.
            if (auto strands = identifier_at(seq, "pdbx_strand_id", r, scratch)) a.strand_ids = split_strands(*strands);
            a.seq_align_beg = *seq_beg;
            a.seq_align_end = *seq_end;
            a.db_align_beg = *db_beg;
            a.db_align_end = *db_end;
            out.alignments.push_back(std::move(a));
        }
    }
    return out;
}

}  // namespace

core::SequenceReferences read_sequence_references(const DataBlock& block, core::Diagnostics& findings) {
    return read_references(
        block, [&](std::string_view category, std::size_t row) { findings.push(missing_item(category, row)); });
}

ReferencesPlan::ReferencesPlan(const DataBlock& block) {
    core::SequenceReferences references = read_references(block, [this](std::string_view category, std::size_t row) {
        // The category name is copied, so `report` does not depend on the block.
        skipped_.emplace_back(std::string(category), row);
    });
    if (!references.references.empty() || !references.alignments.empty())
        value_ = std::make_shared<const core::SequenceReferences>(std::move(references));
}

void ReferencesPlan::report(FindingSink& findings) const {
    if (skipped_.empty()) return;
    // The severity does not depend on the row, so a sample finding gives the one under which the
    // rest are counted.
    const core::Severity severity = missing_item("", 0).severity;
    std::size_t k = 0;
    for (; k < skipped_.size() && findings.keeps(); ++k)
        findings.push(missing_item(skipped_[k].first, skipped_[k].second));
    // Rows past the point where the sink stops keeping findings are only counted: with 5 skipped
    // rows and 2 pushed, 3 are added here.
    findings.count(severity, skipped_.size() - k);
}

}  // namespace korvalin::cif::lower
