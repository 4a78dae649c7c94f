/*
 * Formats a structure's sequence references as CIF loop rows appended to the caller's string. Each
 * row quotes its identifiers directly and sends optional texts and positions through two helpers
 * that write "?" for an absent value, so a row has a cell for each item its header names.
 */
#include "cif/write/references.hpp"

#include <charconv>
#include <optional>

#include "cif/write/cells.hpp"
#include "cif/write/quoting.hpp"

namespace korvalin::cif::write::references {
namespace {

// A quoted text, or "?" when absent.
void append_optional(std::string& out, const std::optional<std::string>& text) {
    if (text) append_quoted(out, *text);
    else out += '?';
}

void append_position(std::string& out, const std::optional<std::int64_t>& value) {
    if (!value) {
        out += '?';
        return;
    }
    // A 64-bit integer takes at most 20 characters with its sign, so the buffer cannot run out and
    // the error code of to_chars is not looked at.
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, *value).ptr);
}

}  // namespace

std::string joined_strands(const core::ReferenceAlignment& alignment) {
    std::string joined;
    for (const std::string& strand : alignment.strand_ids) {
        // The comma goes in only once the joined text holds something: "A" and "B" give "A,B", one
        // strand gives no comma.
        if (!joined.empty()) joined += ',';
        joined += strand;
    }
    return joined;
}

void append_references(std::string& out, const core::SequenceReferences& refs) {
    if (!refs.references.empty()) {
        append_loop_header(out, "_struct_ref.",
                           {"id", "entity_id", "db_name", "db_code", "pdbx_db_accession", "pdbx_seq_one_letter_code"});
        for (const core::ReferenceSequence& r : refs.references) {
            append_quoted(out, r.id);
            out += ' ';
            append_quoted(out, r.entity_id);
            // The pointers follow the order of the last four header names; change both together,
            // or values land under the wrong item.
            for (const auto* item : {&r.db_name, &r.db_code, &r.pdbx_db_accession, &r.pdbx_seq_one_letter_code}) {
                out += ' ';
                append_optional(out, *item);
            }
            out += '\n';
        }
        out += "#\n";
    }
    if (!refs.alignments.empty()) {
        append_loop_header(
            out, "_struct_ref_seq.",
            {"align_id", "ref_id", "pdbx_strand_id", "seq_align_beg", "seq_align_end", "db_align_beg", "db_align_end"});
        for (const core::ReferenceAlignment& a : refs.alignments) {
            append_quoted(out, a.align_id);
            out += ' ';
            append_quoted(out, a.ref_id);
            out += ' ';
            const std::string strands = joined_strands(a);
            // No strands at all is written as "?"; the empty string would otherwise be quoted as
            // ''.
            append_optional(out, strands.empty() ? std::nullopt : std::optional<std::string>(strands));
            for (const auto* pos : {&a.seq_align_beg, &a.seq_align_end, &a.db_align_beg, &a.db_align_end}) {
                out += ' ';
                append_position(out, *pos);
            }
            out += '\n';
        }
        out += "#\n";
    }
}

}  // namespace korvalin::cif::write::references
