/*
 * Checks that rows of selected categories state their required items in a usable form, and records
 * each failing row as a finding. validate_model walks a fixed table, finds the first category of
 * each listed name and passes it to validate. That function resolves the columns once, then lets
 * check judge each value. Results go only into the findings buffer; the categories are not
 * changed.
 */
#include "modelcif/lower/validate.hpp"

#include <array>
#include <cmath>
#include <initializer_list>
#include <optional>

namespace korvalin::modelcif {
namespace {

using K = RequiredKind;

struct Checked {
    std::string_view category;
    // An initializer_list does not own its elements. These stay valid because kChecked is at
    // namespace scope; a Checked built from a temporary list elsewhere could dangle.
    std::initializer_list<RequiredItem> items;
};

// The checked categories in the order of their checks.
const Checked kChecked[] = {
    {"ma_model_list", {{"ordinal_id", K::Identifier}}},
    {"ma_target_entity", {{"entity_id", K::Identifier}}},
    {"ma_template_details", {{"template_id", K::Identifier}}},
    {"ma_protocol_step", {{"protocol_id", K::Identifier}, {"step_id", K::Identifier}, {"method_type", K::Identifier}}},
    {"ma_software_group", {{"group_id", K::Identifier}, {"software_id", K::Identifier}}},
    {"ma_qa_metric", {{"id", K::Identifier}, {"type", K::Identifier}, {"mode", K::Identifier}}},
    {"ma_qa_metric_global", {{"model_id", K::Identifier}, {"metric_id", K::Identifier}, {"metric_value", K::Number}}},
    {"ma_qa_metric_local",
     {{"model_id", K::Identifier},
      {"label_asym_id", K::Identifier},
      {"label_seq_id", K::Integer},
      {"metric_id", K::Identifier},
      {"metric_value", K::Number}}},
    {"ma_qa_metric_local_pairwise",
     {{"model_id", K::Identifier},
      {"label_asym_id_1", K::Identifier},
      {"label_seq_id_1", K::Integer},
      {"label_asym_id_2", K::Identifier},
      {"label_seq_id_2", K::Integer},
      {"metric_id", K::Identifier},
      {"metric_value", K::Number}}},
};

enum class Outcome : std::uint8_t { Pass, Missing, WrongType };

// Identifiers give Pass or Missing, never WrongType. For the other kinds, a value that is present
// but not numeric, "?" included, is WrongType. An integer 3 passes as Integer and as Number, while
// 3.0 passes only as Number.
Outcome check(const CompactColumn* column, RequiredKind kind, std::size_t row) noexcept {
    if (column == nullptr) return Outcome::Missing;
    if (kind == RequiredKind::Identifier) return column->identifier(row) ? Outcome::Pass : Outcome::Missing;
    const auto value = column->value(row);
    if (!value) return Outcome::Missing;
    if (value->integer()) return Outcome::Pass;
    if (kind == RequiredKind::Number) {
        // An infinite or NaN float falls through to WrongType.
        if (auto floating = value->floating(); floating && std::isfinite(*floating)) return Outcome::Pass;
    }
    return Outcome::WrongType;
}

void describe(core::Diagnostic& finding, std::string_view category, std::string_view item, std::uint64_t row) {
    finding.with_category(category).with_context("item", item).with_context("row", row);
}

}  // namespace

core::Diagnostic missing_item(std::string_view category, std::string_view item, std::uint64_t row) {
    core::Diagnostic finding(core::Code::error(2002));
    describe(finding, category, item, row);
    return finding;
}

void validate(const ModelCategory* category, std::span<const RequiredItem> required, core::Diagnostics& findings) {
    // Lets validate_model pass on a failed lookup without testing it.
    if (category == nullptr) return;
    std::vector<const CompactColumn*> columns;
    columns.reserve(required.size());
    // Looked up once instead of per row. An item the category lacks gives a null column, which
    // makes it Missing in every row; a category with zero rows reports nothing.
    for (const RequiredItem& r : required) columns.push_back(category->column(r.item));
    for (std::uint64_t row = 0; row < category->rows; ++row) {
        for (std::size_t k = 0; k < required.size(); ++k) {
            const Outcome outcome = check(columns[k], required[k].kind, static_cast<std::size_t>(row));
            if (outcome == Outcome::Pass) continue;
            const auto code = core::Code::error(outcome == Outcome::Missing ? 2002 : 2004);
            // The buffer may keep no finding and return null, so the context is added only to one
            // that was made.
            if (core::Diagnostic* made = findings.emplace(code)) describe(*made, category->name, required[k].item, row);
            // Stops at the first failure, so the order of required decides what is reported: a row
            // lacking model_id and holding text in metric_value yields just the E2002 for
            // model_id.
            break;
        }
    }
}

core::Diagnostics validate_model(std::span<const ModelCategory> categories) {
    core::Diagnostics findings;
    for (const Checked& checked : kChecked) {
        const ModelCategory* first = nullptr;
        for (const ModelCategory& c : categories) {
            if (c.name == checked.category) {
                first = &c;
                // Later categories of the same name are not checked.
                break;
            }
        }
        validate(first, std::span<const RequiredItem>(checked.items.begin(), checked.items.size()), findings);
    }
    return findings;
}

}  // namespace korvalin::modelcif
