// The TOML form of the document: toml++ parses the text (with its TOML 1.1
// features on: multi-line inline tables with a trailing comma, \e, \xHH and
// times without seconds), and its tree becomes the neutral tree. toml++ holds
// every table sorted by key, so keys are visited in ascending byte order.
//
// The parser is compiled here, header-only, with those features. It is built
// without exceptions, which puts its functions in toml++'s "noex" namespaces:
// other components that link the shared toml++ library (exception form,
// TOML 1.0) keep their own parser, and the two never share a symbol.
//
// The text is checked first (core::TomlText): toml++ must not see a
// character beyond ASCII outside a string or comment. Positions the parser
// reports are columns of the text it was given, mapped back to the file's.

#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_UNRELEASED_FEATURES 1
#include <toml++/toml.h>

#include "core/util/toml_text.hpp"
#include "fx/config/tree.hpp"

namespace korvalin::fx::config {

namespace {

void place(Node& out, const toml::source_region& where, const core::TomlText& text) {
    out.line = where.begin.line;
    out.column = text.column(where.begin.line, where.begin.column);
}

Node convert(const toml::node& node, const core::TomlText& text) {
    Node out;
    place(out, node.source(), text);
    switch (node.type()) {
        case toml::node_type::string:
            out.kind = Node::Kind::String;
            out.text = node.as_string()->get();
            break;
        case toml::node_type::integer: {
            const std::int64_t value = node.as_integer()->get();
            out.kind = Node::Kind::Integer;
            out.negative = value < 0;
            out.magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
            break;
        }
        case toml::node_type::floating_point:
            out.kind = Node::Kind::Float;
            out.number = node.as_floating_point()->get();
            break;
        case toml::node_type::boolean:
            out.kind = Node::Kind::Boolean;
            out.flag = node.as_boolean()->get();
            break;
        case toml::node_type::array:
            out.kind = Node::Kind::Array;
            for (const toml::node& item : *node.as_array()) out.items.push_back(convert(item, text));
            break;
        case toml::node_type::table:
            out.kind = Node::Kind::Table;
            for (const auto& [key, value] : *node.as_table())
                out.entries.push_back({std::string(key.str()), convert(value, text)});
            break;
        case toml::node_type::date:
        case toml::node_type::time:
        case toml::node_type::date_time: out.text = "datetime"; break;
        case toml::node_type::none: out.text = "unit value"; break;
    }
    return out;
}

}  // namespace

}  // namespace korvalin::fx::config

namespace korvalin::fx {

std::expected<Document, std::string> read_toml_document(std::string_view text) {
    auto checked = core::TomlText::prepare(text);
    if (!checked) {
        core::TomlTextFault& fault = checked.error();
        return std::unexpected(config::at_position(std::move(fault.message), fault.line, fault.column));
    }
    toml::parse_result parsed = toml::parse(checked->text());
    if (!parsed) {
        const toml::parse_error& error = parsed.error();
        const toml::source_position& where = error.source().begin;
        return std::unexpected(config::at_position(std::string(error.description()), where.line,
                                                   checked->column(where.line, where.column)));
    }
    return config::read_document(config::convert(parsed.table(), *checked));
}

}  // namespace korvalin::fx
