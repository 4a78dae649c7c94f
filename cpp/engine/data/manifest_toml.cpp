// The TOML form of the manifest, read with toml++ and mapped by hand onto the
// manifest's records (keys in file order, every value checked for its shape).

#include <toml++/toml.h>

#include <algorithm>
#include <utility>

#include "core/util/float_format.hpp"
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
    case toml::node_type::string:
      return "string \"" + std::string(node.as_string()->get()) + "\"";
    case toml::node_type::integer:
      return "integer `" + std::to_string(node.as_integer()->get()) + "`";
    case toml::node_type::floating_point:
      return "floating point `" + core::format_float(node.as_floating_point()->get()) + "`";
    case toml::node_type::boolean:
      return node.as_boolean()->get() ? "boolean `true`" : "boolean `false`";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time:
      return "datetime";
    case toml::node_type::array:
      return "sequence";
    case toml::node_type::table:
      return "map";
    case toml::node_type::none:
      break;
  }
  return "unit value";
}

std::string located(std::string message, const toml::source_region& where) {
  if (where.begin.line == 0) return message;
  return at_position(std::move(message), where.begin.line, where.begin.column);
}

std::string mismatch(const toml::node& node, std::string_view shape) {
  return located(invalid_type(describe(node), shape), node.source());
}

std::expected<Entry, std::string> decode_entry(const toml::node& node) {
  const toml::table* table = node.as_table();
  if (table == nullptr) return std::unexpected(mismatch(node, kEntryShape));
  EntryBuilder builder;
  for (const auto& [key, value] : in_file_order(*table)) {
    const std::optional<Field> field = field_named(key->str());
    if (!field) return std::unexpected(located(unknown_field(key->str(), true), key->source()));
    // A TOML table cannot repeat a key, so every claim succeeds.
    builder.claim(*field);
    if (*field == Field::Append) {
      const toml::array* list = value->as_array();
      if (list == nullptr) return std::unexpected(mismatch(*value, kList));
      for (const toml::node& item : *list) {
        const auto* text = item.as_string();
        if (text == nullptr) return std::unexpected(mismatch(item, kText));
        builder.add_append(text->get());
      }
      continue;
    }
    const auto* text = value->as_string();
    if (text == nullptr) return std::unexpected(mismatch(*value, kText));
    builder.set_text(*field, text->get());
  }
  auto entry = std::move(builder).finish();
  if (!entry) return std::unexpected(located(std::move(entry.error()), table->source()));
  return entry;
}

}  // namespace

std::expected<std::vector<Entry>, std::string> decode_toml(std::string_view text) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& error) {
    return std::unexpected(located(std::string(error.description()), error.source()));
  }
  const toml::node* entries = nullptr;
  for (const auto& [key, value] : in_file_order(root)) {
    if (key->str() != "entry") return std::unexpected(located(unknown_field(key->str(), false), key->source()));
    entries = value;
  }
  if (entries == nullptr) return std::unexpected(missing_field("entry"));
  const toml::array* list = entries->as_array();
  if (list == nullptr) return std::unexpected(mismatch(*entries, kList));
  std::vector<Entry> out;
  out.reserve(list->size());
  for (const toml::node& item : *list) {
    auto entry = decode_entry(item);
    if (!entry) return std::unexpected(std::move(entry.error()));
    out.push_back(std::move(*entry));
  }
  return out;
}

}  // namespace korvalin::engine::data::syntax
