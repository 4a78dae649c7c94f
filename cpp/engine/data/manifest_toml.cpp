// The TOML form of the manifest, read with toml++ and mapped by hand onto the
// manifest's records (keys in file order, every value checked for its shape).
// The text is checked first (core::TomlText): toml++ must not see a character
// beyond ASCII outside a string or comment. Positions the parser reports are
// columns of the text it was given, mapped back to the file's.

#include <toml++/toml.h>

#include <algorithm>
#include <utility>

#include "core/util/float_format.hpp"
#include "core/util/toml_text.hpp"
#include "engine/data/manifest_syntax.hpp"

namespace korvalin::engine::data::syntax {

namespace {

using Keyed = std::pair<const toml::key*, const toml::node*>;

bool before(const toml::source_position& a, const toml::source_position& b) noexcept {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
}

// The keys of a table in the order they appear in the file.
std::vector<Keyed> in_file_order(const toml::table& table) {
    std::vector<Keyed> keyed;
    for (const auto& [key, node] : table) keyed.emplace_back(&key, &node);
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        return before(a.first->source().begin, b.first->source().begin);
    });
    return keyed;
}

// How a value is named in a type mismatch.
std::string describe(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string: return "string \"" + std::string(node.as_string()->get()) + "\"";
        case toml::node_type::integer: return "integer `" + std::to_string(node.as_integer()->get()) + "`";
        case toml::node_type::floating_point:
            return "floating point `" + core::format_float(node.as_floating_point()->get()) + "`";
        case toml::node_type::boolean: return node.as_boolean()->get() ? "boolean `true`" : "boolean `false`";
        case toml::node_type::date:
        case toml::node_type::time:
        case toml::node_type::date_time: return "datetime";
        case toml::node_type::array: return "sequence";
        case toml::node_type::table: return "map";
        case toml::node_type::none: break;
    }
    return "unit value";
}

std::string located(std::string message, const toml::source_region& where, const core::TomlText& text) {
    const toml::source_position& at = where.begin;
    if (at.line == 0) return message;
    return at_position(std::move(message), at.line, text.column(at.line, at.column));
}

std::string mismatch(const toml::node& node, std::string_view shape, const core::TomlText& text) {
    return located(invalid_type(describe(node), shape), node.source(), text);
}

std::expected<Entry, std::string> decode_entry(const toml::node& node, const core::TomlText& text) {
    const toml::table* table = node.as_table();
    if (table == nullptr) return std::unexpected(mismatch(node, kEntryShape, text));
    EntryBuilder builder;
    for (const auto& [key, value] : in_file_order(*table)) {
        const std::optional<Field> field = field_named(key->str());
        if (!field) return std::unexpected(located(unknown_field(key->str(), true), key->source(), text));
        // A TOML table cannot repeat a key, so every claim succeeds.
        builder.claim(*field);
        if (*field == Field::Append) {
            const toml::array* list = value->as_array();
            if (list == nullptr) return std::unexpected(mismatch(*value, kList, text));
            for (const toml::node& item : *list) {
                const auto* name = item.as_string();
                if (name == nullptr) return std::unexpected(mismatch(item, kText, text));
                builder.add_append(name->get());
            }
            continue;
        }
        const auto* string = value->as_string();
        if (string == nullptr) return std::unexpected(mismatch(*value, kText, text));
        builder.set_text(*field, string->get());
    }
    auto entry = std::move(builder).finish();
    if (!entry) return std::unexpected(located(std::move(entry.error()), table->source(), text));
    return entry;
}

}  // namespace

std::expected<std::vector<Entry>, std::string> decode_toml(std::string_view text) {
    auto checked = core::TomlText::prepare(text);
    if (!checked) {
        core::TomlTextFault& fault = checked.error();
        return std::unexpected(at_position(std::move(fault.message), fault.line, fault.column));
    }
    toml::table root;
    try {
        root = toml::parse(checked->text());
    } catch (const toml::parse_error& error) {
        return std::unexpected(located(std::string(error.description()), error.source(), *checked));
    }
    const toml::node* entries = nullptr;
    for (const auto& [key, value] : in_file_order(root)) {
        if (key->str() != "entry")
            return std::unexpected(located(unknown_field(key->str(), false), key->source(), *checked));
        entries = value;
    }
    if (entries == nullptr) return std::unexpected(missing_field("entry"));
    const toml::array* list = entries->as_array();
    if (list == nullptr) return std::unexpected(mismatch(*entries, kList, *checked));
    std::vector<Entry> out;
    out.reserve(list->size());
    for (const toml::node& item : *list) {
        auto entry = decode_entry(item, *checked);
        if (!entry) return std::unexpected(std::move(entry.error()));
        out.push_back(std::move(*entry));
    }
    return out;
}

}  // namespace korvalin::engine::data::syntax
