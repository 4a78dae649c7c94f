#include "xtal/cif_text/cif_text.hpp"

#include <array>
#include <optional>
#include <string_view>

#include "cif/write/quoting.hpp"
#include "core/util/float_format.hpp"

namespace korvalin::xtal {

namespace {

using cif::write::append_quoted;

void line(std::string& out, std::string_view text) {
    out += text;
    out += '\n';
}

void loop_header(std::string& out, std::string_view category, std::initializer_list<std::string_view> items) {
    line(out, "loop_");
    for (std::string_view item : items) {
        out += '_';
        out += category;
        out += '.';
        line(out, item);
    }
}

// The quoted text, or "?" when it is empty.
void text_or_unknown(std::string& out, std::string_view text) {
    if (text.empty()) {
        out += '?';
    } else {
        append_quoted(out, text);
    }
}

void optional_text(std::string& out, const std::optional<std::string>& text) {
    text_or_unknown(out, text ? std::string_view(*text) : std::string_view());
}

template <typename Integer>
void optional_integer(std::string& out, const std::optional<Integer>& value) {
    if (value) {
        out += std::to_string(*value);
    } else {
        out += '?';
    }
}

// The twelve item lines of a transform.
void matrix_header(std::string& out, std::string_view category) {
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

// The nine matrix numbers row by row and the three vector numbers; ends the
// line.
void matrix_row(std::string& out, const AffineTransform& transform) {
    for (const auto& row : transform.matrix) {
        for (double v : row) {
            core::append_float(out, v);
            out += ' ';
        }
    }
    for (std::size_t i = 0; i < 3; ++i) {
        core::append_float(out, transform.vector[i]);
        out += i < 2 ? ' ' : '\n';
    }
}

std::string_view oligomeric_word(const std::optional<std::uint32_t>& count) {
    static constexpr std::array<std::string_view, 12> kWords = {
        "monomeric", "dimeric",    "trimeric", "tetrameric", "pentameric", "hexameric",
        "heptameric", "octameric", "nonameric", "decameric", "undecameric", "dodecameric",
    };
    if (!count || *count < 1 || *count > kWords.size()) return "?";
    return kWords[*count - 1];
}

std::string expression_text(const OperExpression& expression) {
    const auto& factors = expression.factors();
    if (factors.size() == 1 && factors.front().size() == 1) return factors.front().front();
    std::string text;
    for (const ExpressionFactor& factor : factors) {
        text += '(';
        for (std::size_t k = 0; k < factor.size(); ++k) {
            if (k > 0) text += ',';
            text += factor[k];
        }
        text += ')';
    }
    return text;
}

}  // namespace

std::string symmetry_cif(const SymmetrySet& set) {
    std::string out;
    if (set.hermann_mauguin) {
        out += "_symmetry.space_group_name_H-M   ";
        append_quoted(out, *set.hermann_mauguin);
        out += '\n';
    }
    if (set.international_number) {
        out += "_symmetry.Int_Tables_number   ";
        out += std::to_string(*set.international_number);
        out += '\n';
    }
    if (set.hermann_mauguin || set.international_number) line(out, "#");
    if (set.hall_symbol) {
        out += "_space_group.name_Hall   ";
        append_quoted(out, *set.hall_symbol);
        out += '\n';
        line(out, "#");
    }
    return out;
}

std::string assemblies_cif(const AssemblySet& set) {
    std::string out;
    if (set.assemblies.empty()) return out;
    loop_header(out, "pdbx_struct_assembly",
                {"id", "details", "method_details", "oligomeric_details", "oligomeric_count"});
    bool any_generator = false;
    for (const auto& [id, assembly] : set.assemblies) {
        append_quoted(out, assembly.id);
        out += ' ';
        optional_text(out, assembly.details);
        out += ' ';
        optional_text(out, assembly.method_details);
        out += ' ';
        out += oligomeric_word(assembly.oligomeric_count);
        out += ' ';
        optional_integer(out, assembly.oligomeric_count);
        out += '\n';
        any_generator = any_generator || !assembly.generators.empty();
    }
    line(out, "#");

    if (any_generator) {
        loop_header(out, "pdbx_struct_assembly_gen", {"assembly_id", "oper_expression", "asym_id_list"});
        for (const auto& [id, assembly] : set.assemblies) {
            for (const Generator& generator : assembly.generators) {
                append_quoted(out, assembly.id);
                out += ' ';
                append_quoted(out, expression_text(generator.expression));
                out += ' ';
                std::string chains;
                for (std::size_t k = 0; k < generator.chains.size(); ++k) {
                    if (k > 0) chains += ',';
                    chains += generator.chains[k];
                }
                append_quoted(out, chains);
                out += '\n';
            }
        }
        line(out, "#");
    }

    if (!set.operators.empty()) {
        loop_header(out, "pdbx_struct_oper_list", {"id", "type"});
        matrix_header(out, "pdbx_struct_oper_list");
        for (const auto& [id, op] : set.operators) {
            append_quoted(out, op.id);
            out += " ? ";
            matrix_row(out, op.transform);
        }
        line(out, "#");
    }
    return out;
}

void residue_cif(std::string& text, const NcsResidue& residue) {
    append_quoted(text, residue.label_asym_id);
    text += ' ';
    optional_text(text, residue.label_comp_id);
    text += ' ';
    optional_integer(text, residue.label_seq_id);
    text += ' ';
    optional_text(text, residue.auth_asym_id);
    text += ' ';
    optional_integer(text, residue.auth_seq_id);
}

std::string ncs_cif(const NcsSet& set) {
    std::string out;
    const NcsDomains& d = set.domains;
    if (!set.operators.empty()) {
        loop_header(out, "struct_ncs_oper", {"id", "code", "details"});
        matrix_header(out, "struct_ncs_oper");
        for (const auto& [id, op] : set.operators) {
            append_quoted(out, op.id);
            out += op.generate ? " generate " : " given ";
            optional_text(out, op.details);
            out += ' ';
            matrix_row(out, op.transform);
        }
        line(out, "#");
    }
    if (!d.ensembles.empty()) {
        loop_header(out, "struct_ncs_ens", {"id", "details", "point_group"});
        for (const NcsEnsemble& ensemble : d.ensembles) {
            append_quoted(out, ensemble.id);
            out += ' ';
            optional_text(out, ensemble.details);
            out += ' ';
            optional_text(out, ensemble.point_group);
            out += '\n';
        }
        line(out, "#");
    }
    if (!d.domains.empty()) {
        loop_header(out, "struct_ncs_dom", {"id", "pdbx_ens_id", "details"});
        for (const NcsDomain& domain : d.domains) {
            append_quoted(out, domain.id);
            out += ' ';
            text_or_unknown(out, domain.ens_id);
            out += ' ';
            optional_text(out, domain.details);
            out += '\n';
        }
        line(out, "#");
    }
    bool any_limit = false;
    for (const NcsDomain& domain : d.domains) any_limit = any_limit || !domain.limits.empty();
    if (any_limit) {
        loop_header(out, "struct_ncs_dom_lim",
                    {"pdbx_ens_id", "dom_id", "pdbx_component_id", "beg_label_asym_id", "beg_label_comp_id",
                     "beg_label_seq_id", "beg_auth_asym_id", "beg_auth_seq_id", "end_label_asym_id",
                     "end_label_comp_id", "end_label_seq_id", "end_auth_asym_id", "end_auth_seq_id"});
        for (const NcsDomain& domain : d.domains) {
            for (const NcsDomainLimit& limit : domain.limits) {
                text_or_unknown(out, domain.ens_id);
                out += ' ';
                append_quoted(out, domain.id);
                out += ' ';
                optional_text(out, limit.component_id);
                out += ' ';
                residue_cif(out, limit.beg);
                out += ' ';
                residue_cif(out, limit.end);
                out += '\n';
            }
        }
        line(out, "#");
    }
    if (!d.pairings.empty()) {
        loop_header(out, "struct_ncs_ens_gen", {"ens_id", "dom_id_1", "dom_id_2", "oper_id"});
        for (const NcsPairing& pairing : d.pairings) {
            text_or_unknown(out, pairing.ens_id);
            for (const std::string* id : {&pairing.dom_id_1, &pairing.dom_id_2, &pairing.oper_id}) {
                out += ' ';
                append_quoted(out, *id);
            }
            out += '\n';
        }
        line(out, "#");
    }
    return out;
}

}  // namespace korvalin::xtal
