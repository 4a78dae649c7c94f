/*
 * Turns symmetry, assembly and NCS data into CIF text. The writers that return CifText fill one
 * Text: loop_header names the columns and records the category, then a chain of Row calls appends
 * the values of each record. CIF matches loop values to columns by position alone, so a chain must
 * follow the order and number of the header items. A value that cannot be quoted faithfully does
 * not stop the writing; it is noted in the Text, and result() finally returns that note in place
 * of the text.
 */
#include "xtal/cif_text/cif_text.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "cif/write/quoting.hpp"
#include "core/util/float_format.hpp"

namespace korvalin::xtal {

namespace {

using cif::write::append_quoted;

void line(std::string& out, std::string_view text) {
    out += text;
    out += '\n';
}

// The text written so far, and the category of the first value that no CIF
// form reads back as itself (a text field holding a line that starts with
// ";" would end early and leave the rest as stray tokens).
struct Text {
    std::string out;
    // A view, not a copy, so what it points to must outlive the Text, as the string literals
    // passed here do. It has to be set before the values it covers, since a failure is reported
    // under whatever it holds at that moment.
    std::string_view category;
    std::optional<std::string> unfaithful;

    // Callable only on an expiring Text because it moves the contents out; a noted failure wins
    // over whatever was written.
    CifText result() && {
        if (unfaithful) return std::unexpected(std::move(*unfaithful));
        return std::move(out);
    }
};

// The value through CIF quoting, noting one that does not read back.
void append_value(Text& text, std::string_view value) {
    // Only the first failure is kept. The leading underscore is added here, so category
    // "struct_ncs_ens" is reported as "_struct_ncs_ens".
    if (!text.unfaithful && !cif::write::has_faithful_form(value)) text.unfaithful = "_" + std::string(text.category);
    append_quoted(text.out, value);
}

void loop_header(Text& text, std::string_view category, std::initializer_list<std::string_view> items) {
    text.category = category;
    std::string& out = text.out;
    line(out, "loop_");
    for (std::string_view item : items) {
        out += '_';
        out += category;
        out += '.';
        line(out, item);
    }
}

// The values of one row, separated by single blanks.
class Row {
public:
    // A Row is a short-lived builder that keeps references into the caller's Text, so the Text
    // must outlive it. Each new Row starts without a leading blank, even when the line already
    // holds values.
    explicit Row(Text& text) : text_(text), out_(text.out) {}

    // The value through CIF quoting.
    Row& quoted(std::string_view value) {
        separate();
        append_value(text_, value);
        return *this;
    }
    // The quoted text, or "?" when it is empty.
    Row& text_or_unknown(std::string_view text) {
        // "?" is the CIF mark for an unknown value. quoted() makes no such substitution, so fields
        // written through it directly, such as ids, never turn into "?" for being empty.
        if (text.empty()) return word("?");
        return quoted(text);
    }
    // The quoted text when present and not empty, else "?".
    Row& optional(const std::optional<std::string>& text) {
        return text_or_unknown(text ? std::string_view(*text) : std::string_view());
    }
    template <typename Integer>
    Row& integer(const std::optional<Integer>& value) {
        return word(value ? std::to_string(*value) : std::string("?"));
    }
    // A bare word.
    Row& word(std::string_view text) {
        separate();
        out_ += text;
        return *this;
    }
    // The nine matrix numbers row by row, then the three vector numbers.
    Row& transform(const AffineTransform& transform) {
        // Has to keep the order of matrix_header: [1][1], [1][2], [1][3], [2][1] and so on, then
        // the vector. Swapping the loops on one side only would transpose the matrix for a reader.
        for (const auto& matrix_row : transform.matrix) {
            for (double v : matrix_row) number(v);
        }
        for (double v : transform.vector) number(v);
        return *this;
    }
    void end() { out_ += '\n'; }

private:
    void separate() {
        // The blank goes before each value but the first, so a finished row has no trailing blank.
        if (!first_) out_ += ' ';
        first_ = false;
    }
    void number(double v) {
        separate();
        core::append_float(out_, v);
    }

    Text& text_;
    std::string& out_;
    bool first_ = true;
};

// The twelve item lines of a transform.
void matrix_header(std::string& out, std::string_view category) {
    // The indices stay within 1 to 3, so adding them to '0' gives a single digit: i = 2, j = 3
    // yields ".matrix[2][3]".
    for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 3; ++j) {
            out += '_';
            out += category;
            out += ".matrix[";
            out += static_cast<char>('0' + i);
            out += "][";
            out += static_cast<char>('0' + j);
            line(out, "]");
        }
    }
    for (int i = 1; i <= 3; ++i) {
        out += '_';
        out += category;
        out += ".vector[";
        out += static_cast<char>('0' + i);
        line(out, "]");
    }
}

std::string_view oligomeric_word(const std::optional<std::uint32_t>& count) {
    static constexpr std::array<std::string_view, 12> kWords = {
        "monomeric",  "dimeric",   "trimeric",  "tetrameric", "pentameric",  "hexameric",
        "heptameric", "octameric", "nonameric", "decameric",  "undecameric", "dodecameric",
    };
    // The lower bound keeps *count - 1 from wrapping on 0. A count of 2 gives "dimeric"; 0, 13 and
    // an absent count give "?". None of the words holds a blank, so the caller can write them
    // unquoted.
    if (!count || *count < 1 || *count > kWords.size()) return "?";
    return kWords[*count - 1];
}

std::string comma_joined(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (k > 0) text += ',';
        text += items[k];
    }
    return text;
}

// A single identifier as itself, otherwise every factor in parentheses.
std::string expression_text(const OperExpression& expression) {
    const auto& factors = expression.factors();
    // The number of factors is tested first so that front() is not called on an empty list. Ranges
    // come back expanded: "1-3" was parsed into one factor of three identifiers and is written
    // "(1,2,3)", which parses to the same factors.
    if (factors.size() == 1 && factors.front().size() == 1) return factors.front().front();
    std::string text;
    for (const ExpressionFactor& factor : factors) {
        text += '(';
        text += comma_joined(factor);
        text += ')';
    }
    return text;
}

// A residue's five values, separated by blanks.
void residue_values(Text& text, const NcsResidue& residue) {
    // Writes neither a leading blank nor a line end; the caller places both.
    Row(text)
        .optional(residue.label_asym_id)
        .optional(residue.label_comp_id)
        .integer(residue.label_seq_id)
        .optional(residue.auth_asym_id)
        .integer(residue.auth_seq_id);
}

}  // namespace

CifText symmetry_cif(const SymmetrySet& set) {
    Text text;
    std::string& out = text.out;
    // No loop_header runs here to set the category, so it is set by hand before each quoted value,
    // down to the item name, and a failure then names the exact item.
    if (set.hermann_mauguin) {
        out += "_symmetry.space_group_name_H-M   ";
        text.category = "symmetry.space_group_name_H-M";
        append_value(text, *set.hermann_mauguin);
        out += '\n';
    }
    if (set.international_number) {
        out += "_symmetry.Int_Tables_number   ";
        out += std::to_string(*set.international_number);
        out += '\n';
    }
    // Both items belong to one category and share a single closing line, written when either is
    // present.
    if (set.hermann_mauguin || set.international_number) line(out, "#");
    if (set.hall_symbol) {
        out += "_space_group.name_Hall   ";
        text.category = "space_group.name_Hall";
        append_value(text, *set.hall_symbol);
        out += '\n';
        line(out, "#");
    }
    return std::move(text).result();
}

CifText assemblies_cif(const AssemblySet& set) {
    Text text;
    std::string& out = text.out;
    // Operators are not written on their own: without an assembly the piece stays empty even when
    // set.operators has entries.
    if (set.assemblies.empty()) return out;
    loop_header(text, "pdbx_struct_assembly",
                {"id", "details", "method_details", "oligomeric_details", "oligomeric_count"});
    // Gathered over all assemblies before the second loop is opened, because a CIF loop needs at
    // least one row after its header.
    bool any_generator = false;
    for (const auto& [id, assembly] : set.assemblies) {
        Row(text)
            .quoted(assembly.id)
            .optional(assembly.details)
            .optional(assembly.method_details)
            .word(oligomeric_word(assembly.oligomeric_count))
            .integer(assembly.oligomeric_count)
            .end();
        any_generator = any_generator || !assembly.generators.empty() || !assembly.unparsed.empty();
    }
    line(out, "#");

    if (any_generator) {
        loop_header(text, "pdbx_struct_assembly_gen", {"assembly_id", "oper_expression", "asym_id_list"});
        for (const auto& [id, assembly] : set.assemblies) {
            for (const Generator& generator : assembly.generators) {
                Row(text)
                    .quoted(assembly.id)
                    .quoted(expression_text(generator.expression))
                    .quoted(comma_joined(generator.chains))
                    .end();
            }
            // These generators hold their expression as text, so they bypass expression_text; they
            // follow the parsed ones of the same assembly.
            for (const WrittenGenerator& generator : assembly.unparsed) {
                Row(text).quoted(assembly.id).quoted(generator.expression).quoted(comma_joined(generator.chains)).end();
            }
        }
        line(out, "#");
    }

    if (!set.operators.empty()) {
        loop_header(text, "pdbx_struct_oper_list", {"id", "type"});
        matrix_header(out, "pdbx_struct_oper_list");
        // Fourteen values per row: the id, "?" for the type, and the twelve numbers named by
        // matrix_header.
        for (const auto& [id, op] : set.operators) Row(text).quoted(op.id).word("?").transform(op.transform).end();
        line(out, "#");
    }
    return std::move(text).result();
}

CifText ncs_cif(const NcsSet& set) {
    Text text;
    std::string& out = text.out;
    const NcsDomains& d = set.domains;
    if (!set.operators.empty()) {
        loop_header(text, "struct_ncs_oper", {"id", "code", "details"});
        matrix_header(out, "struct_ncs_oper");
        for (const auto& [id, op] : set.operators) {
            Row(text)
                .quoted(op.id)
                .word(op.generate ? "generate" : "given")
                .optional(op.details)
                .transform(op.transform)
                .end();
        }
        line(out, "#");
    }
    if (!d.ensembles.empty()) {
        loop_header(text, "struct_ncs_ens", {"id", "details", "point_group"});
        for (const NcsEnsemble& ensemble : d.ensembles) {
            Row(text).quoted(ensemble.id).optional(ensemble.details).optional(ensemble.point_group).end();
        }
        line(out, "#");
    }
    if (!d.domains.empty()) {
        loop_header(text, "struct_ncs_dom", {"id", "pdbx_ens_id", "details"});
        for (const NcsDomain& domain : d.domains) {
            Row(text).quoted(domain.id).text_or_unknown(domain.ens_id).optional(domain.details).end();
        }
        line(out, "#");
    }
    bool any_limit = false;
    // Limits are nested inside domains, so a set may have domains and still no limit row.
    for (const NcsDomain& domain : d.domains) any_limit = any_limit || !domain.limits.empty();
    if (any_limit) {
        loop_header(text, "struct_ncs_dom_lim",
                    {"pdbx_ens_id", "dom_id", "pdbx_component_id", "beg_label_asym_id", "beg_label_comp_id",
                     "beg_label_seq_id", "beg_auth_asym_id", "beg_auth_seq_id", "end_label_asym_id",
                     "end_label_comp_id", "end_label_seq_id", "end_auth_asym_id", "end_auth_seq_id"});
        for (const NcsDomain& domain : d.domains) {
            for (const NcsDomainLimit& limit : domain.limits) {
                // One line is built from three Rows, of three, five and five values, matching the
                // thirteen header items. Since a fresh Row writes no leading blank, the blanks
                // between them are added by hand; without them the neighbouring values would run
                // together.
                Row(text).text_or_unknown(domain.ens_id).quoted(domain.id).optional(limit.component_id);
                out += ' ';
                residue_values(text, limit.beg);
                out += ' ';
                residue_values(text, limit.end);
                out += '\n';
            }
        }
        line(out, "#");
    }
    if (!d.pairings.empty()) {
        loop_header(text, "struct_ncs_ens_gen", {"ens_id", "dom_id_1", "dom_id_2", "oper_id"});
        for (const NcsPairing& pairing : d.pairings) {
            Row(text)
                .text_or_unknown(pairing.ens_id)
                .quoted(pairing.dom_id_1)
                .quoted(pairing.dom_id_2)
                .quoted(pairing.oper_id)
                .end();
        }
        line(out, "#");
    }
    return std::move(text).result();
}

void residue_cif(std::string& out, const NcsResidue& residue) {
    // residue_values needs a Text to write to, so a local one is filled and then appended, which
    // keeps what the caller's string already holds.
    Text text;
    residue_values(text, residue);
    out += text.out;
}

}  // namespace korvalin::xtal
