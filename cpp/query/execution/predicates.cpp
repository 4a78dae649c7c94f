// The leaf predicates of the evaluation context: column memberships, value
// comparisons, the atom specifier, chirality, SMARTS and the geometric forms.

#include <algorithm>
#include <cmath>

#include "query/execution/annotation.hpp"
#include "query/execution/eval.hpp"
#include "query/language/expand.hpp"
#include "query/language/model_pattern.hpp"
#include "query/language/values.hpp"
#include "spatial/planning/resolver.hpp"

namespace korvalin::query {
namespace {

using core::AtomSelection;
using core::contract::Namespace;

// Decides how membership reads its values: as number patterns, residue patterns, elements or
// globs.
enum class ColumnClass { Numeric, Model, ResidueNumber, Element, Text };

ColumnClass class_of(Column column) noexcept {
    switch (column) {
        case Column::Model:
        case Column::ModelIndex: return ColumnClass::Model;
        case Column::ResidueId:
        case Column::LabelResidueId:
        case Column::AuthResidueId: return ColumnClass::ResidueNumber;
        case Column::Element: return ColumnClass::Element;
        // Reached only by columns not named above, so whether a model or residue column is also
        // comparable has no bearing here.
        default: return is_comparable(column) ? ColumnClass::Numeric : ColumnClass::Text;
    }
}

// The tolerance widens only Eq and Ne; the ordering operators are exact. With t = 1.5 and tol =
// 0.01, v = 1.505 passes both Eq and Gt. A NaN value fails every operator, Ne included.
bool passes(double v, CompareOp op, double t, double tol) noexcept {
    switch (op) {
        case CompareOp::Lt: return v < t;
        case CompareOp::Le: return v <= t;
        case CompareOp::Gt: return v > t;
        case CompareOp::Ge: return v >= t;
        case CompareOp::Eq: return std::fabs(v - t) <= tol;
        case CompareOp::Ne: return std::fabs(v - t) > tol;
    }
    return false;
}

// Walks the chunks in row order with the scope's atoms, calling
// visit(atom, chunk, row) for each scope atom inside a chunk.
template <typename Visit>
void walk_chunks(const core::StructureData& data, const AtomSelection& scope, Visit&& visit) {
    const auto chunks = data.chunks.span();
    // Never moves back, as atoms and chunks both ascend, so the walk costs scope plus chunks. A
    // chunk's end is exclusive: with chunks 0-99 and 100-249, atom 100 skips the first and is row
    // 0 of the second.
    std::size_t k = 0;
    for (auto it = scope.begin(); it != std::nullopt; ++it) {
        while (k < chunks.size() && chunks[k].end_atom() <= *it) ++k;
        if (k == chunks.size()) return;
        // An atom in a gap between chunks is passed over, while one beyond the last chunk ends the
        // walk.
        if (*it < chunks[k].first_atom()) continue;
        visit(*it, chunks[k], *it - chunks[k].first_atom());
    }
}

}  // namespace

// Selects the scope atoms whose column matches at least one value. The namespace and the column's
// availability are checked first, so those errors appear even for an empty scope.
Selected Context::membership(Column column, const std::vector<std::string>& values, const AtomSelection& scope) {
    const core::StructureData& d = data();
    const Namespace space = policy_->identifiers;
    if (space == Namespace::Explicit && is_unqualified(column)) {
        return std::unexpected(core::Diagnostic(core::Code::error(6001)));
    }
    if (auto ok = require_available(d, column); !ok) return std::unexpected(std::move(ok.error()));
    AtomSelection selected;
    // With no values or an empty scope the values are not parsed, so a malformed one raises no
    // error; the result is empty and carries the warning at the end.
    if (!values.empty() && !scope.is_empty()) {
        switch (class_of(column)) {
            case ColumnClass::Numeric:
            case ColumnClass::Model: {
                std::vector<NumericPattern> patterns;
                for (const std::string& value : values) {
                    auto pattern = numeric_pattern(value);
                    if (!pattern) return std::unexpected(std::move(pattern.error()));
                    patterns.push_back(*pattern);
                }
                // Model columns share the number patterns but are matched against the structure as
                // a whole, and leave before the radius table is needed.
                if (class_of(column) == ColumnClass::Model) {
                    selected = model_membership(*structure_, scope, column, patterns);
                    break;
                }
                // All patterns go into one matcher, so an atom is added once however many of them
                // it meets.
                const NumericMatcher matcher = NumericMatcher::from_patterns(patterns);
                auto table = radius_source(column, policy_->vdw_radii);
                if (!table) return std::unexpected(std::move(table.error()));
                std::vector<std::uint32_t> kept;
                kept.reserve(static_cast<std::size_t>(scope.len()));
                walk_scope(d, scope, [&](std::uint32_t atom, const AtomContext& at) {
                    const auto v = numeric(d, at, column, *table);
                    // An atom without a value for the column is left out.
                    if (v && matcher.matches(*v)) kept.push_back(atom);
                });
                // No sort happens here, so the walk has to visit atoms in ascending order.
                selected = AtomSelection::from_sorted(std::move(kept));
                break;
            }
            case ColumnClass::ResidueNumber: {
                std::vector<ResiduePattern> patterns;
                for (const std::string& value : values) {
                    auto pattern = residue_pattern(value);
                    if (!pattern) return std::unexpected(std::move(pattern.error()));
                    patterns.push_back(std::move(*pattern));
                }
                selected =
                    residue_membership(scope, d, column, space, ResidueMatcher::from_patterns(std::move(patterns)));
                break;
            }
            case ColumnClass::Element:
                // Counts the whole scope, not just the atoms that match, towards the warning about
                // unknown elements.
                judged_by_element(scope);
                selected = element_membership(scope, d, values);
                break;
            case ColumnClass::Text: {
                std::vector<Glob> globs;
                globs.reserve(values.size());
                bool none_word = false;
                for (const std::string& value : values) {
                    globs.emplace_back(value);
                    none_word = none_word || equals_ascii_folded(value, "none");
                }
                // The word "none" is special only for the alternate location and is an ordinary
                // text elsewhere. It also stays among the globs, so the flag adds to the text
                // match and does not replace it.
                selected = text_membership(scope, d, resolved_column(column, space), globs,
                                           column == Column::AlternateLocation && none_word);
                break;
            }
        }
    }
    // Covers an empty list, an empty scope and values that match nothing alike. lower_values gives
    // the same code when a list finds no symbol.
    if (selected.is_empty()) warnings_.emplace_back(core::Code::warning(4003));
    return selected;
}

// Compares each scope atom's value with a constant. Unlike membership it adds no warning when
// nothing passes.
Selected Context::comparison(const node::Compare& compare, const AtomSelection& scope) const {
    const Column column = compare.column;
    const core::StructureData& d = data();
    if (!is_comparable(column)) {
        return std::unexpected(
            core::Diagnostic(core::Code::error(4002)).with_context("column", column_keyword(column)));
    }
    if (auto ok = require_available(d, column); !ok) return std::unexpected(std::move(ok.error()));
    const double t = compare.value;
    // Scaled by the constant and not by the atom's value: with a relative part of 0.01 and an
    // absolute part of 0.5, t = -20 gives 0.2 + 0.5 = 0.7. At t = 0 only the absolute part is
    // left.
    const double tol = std::fabs(t) * policy_->float_tolerance.relative + policy_->float_tolerance.absolute;
    // The absolute value is taken of the atom's number alone: -3 passes "greater than 2", but
    // nothing passes "less than -1".
    const auto test = [&](double v) { return passes(compare.abs ? std::fabs(v) : v, compare.op, t, tol); };
    std::vector<std::uint32_t> kept;
    // These two columns are read straight from the atom chunks, without the per-atom context that
    // walk_scope builds for the others.
    if (column == Column::BFactor || column == Column::Occupancy) {
        if (scope.is_empty()) return AtomSelection::empty();
        const bool b = column == Column::BFactor;
        const auto read = [b](const core::AtomChunk& chunk, std::uint32_t row) {
            return b ? chunk.b_factor(row) : chunk.occupancy(row);
        };
        // When the scope is the whole structure, every row of every chunk is wanted and no atom
        // has to be looked up in the scope.
        if (covers_structure(d, scope)) {
            for (const core::AtomChunk& chunk : d.chunks.span()) {
                const auto plain = b ? chunk.b_factors_plain() : chunk.occupancies_plain();
                const core::ValidityMask& mask = b ? chunk.b_factor_validity() : chunk.occupancy_validity();
                // The plain array may be read without checks only if it has one number for each
                // row and none is marked as missing; otherwise the loop below tests each row's
                // presence.
                if (plain && plain->size() == chunk.rows() && mask.is_all_present()) {
                    for (std::uint32_t row = 0; row < chunk.rows(); ++row) {
                        if (test((*plain)[row])) kept.push_back(chunk.first_atom() + row);
                    }
                    continue;
                }
                for (std::uint32_t row = 0; row < chunk.rows(); ++row) {
                    const auto v = read(chunk, row);
                    // A value can be absent altogether or be there but not marked Present. Either
                    // way the atom fails every operator, so Ne is not the complement of Eq where
                    // values are missing.
                    if (v && v->second == core::Presence::Present && test(v->first))
                        kept.push_back(chunk.first_atom() + row);
                }
            }
        } else {
            walk_chunks(d, scope, [&](std::uint32_t atom, const core::AtomChunk& chunk, std::uint32_t row) {
                const auto v = read(chunk, row);
                if (v && v->second == core::Presence::Present && test(v->first)) kept.push_back(atom);
            });
        }
        return AtomSelection::from_sorted(std::move(kept));
    }
    // Comes before the empty-scope return, so a failing radius table is an error even with no atom
    // to test.
    auto table = radius_source(column, policy_->vdw_radii);
    if (!table) return std::unexpected(std::move(table.error()));
    if (scope.is_empty()) return AtomSelection::empty();
    walk_scope(d, scope, [&](std::uint32_t atom, const AtomContext& at) {
        const auto v = numeric(d, at, column, *table);
        if (v && test(*v)) kept.push_back(atom);
    });
    return AtomSelection::from_sorted(std::move(kept));
}

Selected Context::atom_selector(const node::Atom& atom, const AtomSelection& scope) const {
    const core::StructureData& d = data();
    if (auto ok = require_available(d, Column::SegmentId); !ok) return std::unexpected(std::move(ok.error()));
    const auto segment = d.symbols.get(atom.segment);
    const auto name = d.symbols.get(atom.name);
    // A segment or atom name unknown to the symbol table cannot belong to any atom, so the result
    // is empty, without a warning. Past this point ids are compared instead of texts.
    if (!segment || !name || scope.is_empty()) return AtomSelection::empty();
    const Namespace space = policy_->identifiers;
    const Column name_column = resolved_column(Column::AtomName, space);
    const core::ResidueTable& residues = d.topology.residues;
    std::vector<std::uint32_t> kept;
    walk_scope(d, scope, [&](std::uint32_t index, const AtomContext& at) {
        if (symbol_value(d, at, Column::SegmentId) != segment) return;
        const std::uint32_t r = at.residue.index().value();
        // Only the Label namespace reads the label number alone; every other one, Explicit
        // included, goes through auth_number_or_label.
        const std::int32_t number = space == Namespace::Label
                                        ? table_cell(residues.number, r).value_or(core::NO_SEQUENCE_NUMBER)
                                        : residues.auth_number_or_label(r);
        // The marker for "no number" is ruled out first, so a query for that very number does not
        // match residues that have none.
        if (number == core::NO_SEQUENCE_NUMBER || number != atom.residue) return;
        const auto code = at.residue.ins_code();
        // The specifier has no field for an insertion code, so 52 selects residue 52 but not 52A.
        // A missing code and an empty one both count as none.
        if (code && !code->empty()) return;
        if (symbol_value(d, at, name_column) == name) kept.push_back(index);
    });
    return AtomSelection::from_sorted(std::move(kept));
}

Selected Context::chirality(const node::Chirality& chirality, const AtomSelection& scope) const {
    const core::StructureData& d = data();
    const core::AtomAnnotation* column = d.annotations.get("chirality");
    const auto* symbols = column == nullptr ? nullptr : column->get_if<core::SymbolColumn>();
    // A missing annotation, or one that is not a symbol column, is an error and not an empty
    // result, even for an empty scope.
    if (symbols == nullptr) return std::unexpected(missing_data("CCD stereochemistry"));
    if (scope.is_empty()) return AtomSelection::empty();
    std::vector<std::uint32_t> kept;
    walk_scope(d, scope, [&](std::uint32_t atom, const AtomContext&) {
        // The column is indexed by the atom's number in the structure, not by its position in the
        // scope.
        const auto id = symbols->value(atom);
        const auto text = id ? symbol_text(d, *id) : std::nullopt;
        // Case is ignored for ASCII letters, so "r" finds "R"; an atom without a label is left
        // out.
        if (text && equals_ascii_folded(*text, chirality.value)) kept.push_back(atom);
    });
    return AtomSelection::from_sorted(std::move(kept));
}

Selected Context::smarts(const node::Smarts& smarts, const AtomSelection& scope) {
    // The pattern is matched once over the whole structure, then cut to the
    // scope; unknown aromaticity that kept matches out is warned of.
    std::optional<chem::pattern::UndecidedAromaticity> undecided;
    // A match may run through atoms outside the scope: one on atoms 4, 5 and 6 with scope {5}
    // gives {5}. An empty scope does not skip the search, so missing data is still reported.
    const auto matches = chem::pattern::find_structure_matches(smarts.pattern.pattern, *structure_, &undecided);
    if (undecided) warnings_.push_back(undecided->to_diagnostic());
    if (!matches) {
        using chem::pattern::SmartsDataError;
        switch (matches.error()) {
            case SmartsDataError::Connectivity: return std::unexpected(missing_data("resolved connectivity"));
            case SmartsDataError::Aromatic: return std::unexpected(missing_data("CCD aromaticity"));
            case SmartsDataError::FormalCharge: return std::unexpected(missing_data("CCD formal charges"));
            case SmartsDataError::Stereo: return std::unexpected(missing_data("CCD stereochemistry"));
        }
    }
    std::vector<std::uint32_t> atoms;
    for (const chem::pattern::SmartsMatch& match : *matches) {
        for (const std::size_t atom : match) {
            // Selections hold 32-bit indices; a larger one is dropped, since the cast would wrap
            // it onto another atom.
            if (atom <= 0xFFFFFFFFU) atoms.push_back(static_cast<std::uint32_t>(atom));
        }
    }
    // Matches may share atoms: (3, 1) and (3, 4) become 1, 3, 4, in the order from_sorted needs.
    std::sort(atoms.begin(), atoms.end());
    atoms.erase(std::unique(atoms.begin(), atoms.end()), atoms.end());
    return core::intersect(scope, AtomSelection::from_sorted(std::move(atoms)));
}

Selected Context::geometric(const GeometricExpr& form, const AtomSelection& scope) {
    using Request = spatial::GeometricRequest;
    // A context may be built without a resolver; the lack becomes an error only once a geometric
    // form is evaluated.
    if (resolver_ == nullptr) return std::unexpected(missing_data("spatial resolver"));
    const auto p = form.parameters;
    // Handled before the operand is dereferenced, because this form measures from its own
    // coordinates and uses no reference selection.
    if (form.kind == GeometricKind::Point) {
        return resolver_->resolve(Request{Request::Point{p[0], p[1], p[2], p[3], scope}});
    }
    // The operand sees the same scope as the form, so reference atoms outside it are not found
    // unless the operand widens it with "global". This call recurses, one level for each nested
    // form.
    auto reference = eval(*form.operand, scope);
    if (!reference) return reference;
    const AtomSelection& m = *reference;
    switch (form.kind) {
        // Within and Around share one request type, and the leading flag is all that tells them
        // apart.
        case GeometricKind::Within: return resolver_->resolve(Request{Request::Within{true, p[0], scope, m}});
        case GeometricKind::Around: return resolver_->resolve(Request{Request::Within{false, p[0], scope, m}});
        case GeometricKind::Beyond: return resolver_->resolve(Request{Request::Beyond{p[0], scope, m}});
        case GeometricKind::SphZone: return resolver_->resolve(Request{Request::SphZone{p[0], scope, m}});
        case GeometricKind::SphLayer: return resolver_->resolve(Request{Request::SphLayer{p[0], p[1], scope, m}});
        case GeometricKind::IsoLayer: return resolver_->resolve(Request{Request::IsoLayer{p[0], p[1], scope, m}});
        case GeometricKind::CyZone: return resolver_->resolve(Request{Request::CyZone{p[0], p[1], p[2], scope, m}});
        case GeometricKind::CyLayer:
            return resolver_->resolve(Request{Request::CyLayer{p[0], p[1], p[2], p[3], scope, m}});
        case GeometricKind::Point: break;
    }
    // Point has already returned above, so this is reached only by a kind the switch does not
    // list.
    return AtomSelection::empty();
}

}  // namespace korvalin::query
