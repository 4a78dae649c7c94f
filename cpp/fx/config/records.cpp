// The one mapping of a parsed TOML or JSON tree onto the document's records:
// records as tables (keys checked one by one) or as positional lists, the
// constraint's `kind` tag, and the value types. Descriptions follow one
// pattern: "unknown field `x`, expected one of `a`, `b`", "missing field `x`",
// "duplicate field `x`", "invalid type: integer `2`, expected a string",
// "invalid value: ...", "invalid length 2, expected ...", each followed by the
// position of the value where it is known.

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "core/util/float_format.hpp"
#include "fx/config/tree.hpp"

namespace korvalin::fx::config {

namespace {

using Failure = std::optional<std::string>;
using Reader = std::function<Failure(const Node&)>;

// A key paired with a reader already bound to the member it fills. The order of a record's Field
// array is also the order of its positional form, so reordering entries changes what existing
// lists mean. The readers hold references, so the array must not outlive the record it points
// into.
struct Field {
    std::string_view key;
    Reader read;
};

// The index in this array is the kind number: kind_of returns it, kKindRecords is indexed by it
// and the switch in read_kind branches on it. The three must keep one order; "planarity" is 4,
// which gives "Planarity" and case 4.
constexpr std::array<std::string_view, 7> kKindWords = {"distance",  "angle",        "dihedral",        "chirality",
                                                        "planarity", "coordination", "steric-exclusion"};
constexpr std::array<std::string_view, 7> kKindRecords = {"Distance",  "Angle",        "Dihedral",       "Chirality",
                                                          "Planarity", "Coordination", "StericExclusion"};

// The text for the offending value in type errors. Scalars show their value, while sequences and
// maps are only named, so a large container does not flood the message.
std::string describe(const Node& node) {
    switch (node.kind) {
        case Node::Kind::String: return "string \"" + node.text + "\"";
        case Node::Kind::Integer:
            // Sign and magnitude are stored apart, so -5 is negative with magnitude 5 and prints
            // as `-5`. The lowest signed 64-bit value prints correctly too, as its magnitude fits
            // the unsigned field.
            return std::string("integer `") + (node.negative ? "-" : "") + std::to_string(node.magnitude) + "`";
        case Node::Kind::Float: return "floating point `" + core::format_float(node.number) + "`";
        case Node::Kind::Boolean: return node.flag ? "boolean `true`" : "boolean `false`";
        case Node::Kind::Array: return "sequence";
        case Node::Kind::Table: return "map";
        case Node::Kind::Other: break;
    }
    // Kind Other carries its own wording in text, such as "unit value" for a JSON null or
    // "datetime" for a TOML date.
    return node.text;
}

std::string located(std::string message, const Node& node) {
    return at_position(std::move(message), node.line, node.column);
}

std::string invalid_type(const Node& node, std::string_view expected) {
    return located("invalid type: " + describe(node) + ", expected " + std::string(expected), node);
}

std::string invalid_length(const Node& node, std::size_t length, std::string_view expected) {
    return located("invalid length " + std::to_string(length) + ", expected " + std::string(expected), node);
}

std::string quoted_list(std::span<const std::string_view> words) {
    std::string text;
    for (const std::string_view word : words) {
        // The separator goes in before every word but the first; the test holds even for an empty
        // word, since the backquotes alone make the text non-empty.
        if (!text.empty()) text += ", ";
        text.append("`").append(word).append("`");
    }
    return text;
}

// Returns a reader that writes through a reference to `out`, as do the other reader makers below.
// The target must stay alive and in place until the reader has run. On a wrong type it is left as
// it was.
Reader text(std::string& out) {
    return [&out](const Node& node) -> Failure {
        if (node.kind != Node::Kind::String) return invalid_type(node, "a string");
        out = node.text;
        return std::nullopt;
    };
}

Reader real(double& out) {
    return [&out](const Node& node) -> Failure {
        if (node.kind == Node::Kind::Float) {
            out = node.number;
        } else if (node.kind == Node::Kind::Integer) {
            // Whole numbers are accepted where a real is wanted, so a target written as 2 reads as
            // 2.0. Magnitudes above 2^53 may be rounded by the conversion.
            const auto value = static_cast<double>(node.magnitude);
            out = node.negative ? -value : value;
        } else {
            return invalid_type(node, "f64");
        }
        return std::nullopt;
    };
}

Reader count(std::uint64_t& out) {
    return [&out](const Node& node) -> Failure {
        // A float is refused even when it is whole: 3.0 fails here as an invalid type, while -3
        // has the right type and fails on the next line as an invalid value.
        if (node.kind != Node::Kind::Integer) return invalid_type(node, "u64");
        if (node.negative) return located("invalid value: " + describe(node) + ", expected u64", node);
        out = node.magnitude;
        return std::nullopt;
    };
}

Reader flag(bool& out) {
    return [&out](const Node& node) -> Failure {
        if (node.kind != Node::Kind::Boolean) return invalid_type(node, "a boolean");
        out = node.flag;
        return std::nullopt;
    };
}

// Reads a sequence of any length, the empty one included. `element` is a factory rather than a
// reader: it is called once per item to bind a reader to that item's slot.
template <typename T>
Reader list(std::vector<T>& out, std::function<Reader(T&)> element) {
    return [&out, element = std::move(element)](const Node& node) -> Failure {
        if (node.kind != Node::Kind::Array) return invalid_type(node, "a sequence");
        // The vector gets its final size before any element is read, so the references handed to
        // the element readers are not invalidated by growth. Whatever it held before is dropped.
        out.assign(node.items.size(), T{});
        for (std::size_t i = 0; i < node.items.size(); ++i) {
            if (Failure failure = element(out[i])(node.items[i])) return failure;
        }
        return std::nullopt;
    };
}

// Having the signature of an element factory, this can itself be passed to list, which is how the
// nested lists of equivalent_atoms are read.
Reader texts(std::vector<std::string>& out) { return list<std::string>(out, text); }

template <std::size_t N>
Reader fixed_sites(std::array<std::string, N>& out) {
    return [&out](const Node& node) -> Failure {
        if (node.kind != Node::Kind::Array) return invalid_type(node, "an array of length " + std::to_string(N));
        // The length is checked before any slot is written, which keeps both indexes in the loop
        // below in range.
        if (node.items.size() != N)
            return invalid_length(node, node.items.size(), "an array of length " + std::to_string(N));
        for (std::size_t i = 0; i < N; ++i) {
            if (Failure failure = text(out[i])(node.items[i])) return failure;
        }
        return std::nullopt;
    };
}

// A record from a table or a positional list. `all_optional`: every key may
// be left out (a short list leaves the rest empty).
Failure read_record(const Node& node, std::string_view shape, std::span<const Field> fields, bool all_optional) {
    if (node.kind == Node::Kind::Array) {
        const std::string positional = std::string(shape) + " with " + std::to_string(fields.size()) + " elements";
        // Too many elements always fail; too few fail only when the keys are required. A component
        // list of two elements fills role and component_ids and leaves the other two empty, but a
        // rule list of two elements is refused with "invalid length 2". Past this check, fields[i]
        // is in range for every item.
        if (node.items.size() > fields.size() || (!all_optional && node.items.size() < fields.size())) {
            return invalid_length(node, node.items.size(), positional);
        }
        for (std::size_t i = 0; i < node.items.size(); ++i) {
            if (Failure failure = fields[i].read(node.items[i])) return failure;
        }
        return std::nullopt;
    }
    if (node.kind != Node::Kind::Table) return invalid_type(node, shape);
    // One mark per field, by its index in `fields`; it serves both the duplicate check and the
    // search for missing keys.
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, value] : node.entries) {
        std::size_t at = 0;
        while (at < fields.size() && fields[at].key != key) ++at;
        if (at == fields.size()) {
            std::vector<std::string_view> keys;
            for (const Field& field : fields) keys.push_back(field.key);
            // An entry carries a position only for its value, so the message points at the value
            // and not at the key.
            return located("unknown field `" + key + "`, expected one of " + quoted_list(keys), value);
        }
        // Checked before the read, so a repeated key never overwrites the value taken first. The
        // JSON tree can bring one here, because it keeps repeated keys as separate entries.
        if (seen[at]) return located("duplicate field `" + key + "`", value);
        seen[at] = true;
        if (Failure failure = fields[at].read(value)) return failure;
    }
    // Missing keys are looked for only after every key present has been read, so an unknown or
    // ill-typed key is reported first. The first gap in field order is named, at the position of
    // the record itself, as there is no value to point at.
    if (!all_optional) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!seen[i]) return located("missing field `" + std::string(fields[i].key) + "`", node);
        }
    }
    return std::nullopt;
}

Failure read_component(const Node& node, ComponentDocument& out) {
    const Field fields[] = {
        {"role", text(out.role)},
        {"component_ids", texts(out.component_ids)},
        {"required_atoms", texts(out.required_atoms)},
        {"equivalent_atoms", list<std::vector<std::string>>(out.equivalent_atoms, texts)},
    };
    // With every key optional, an empty table is a valid component whose members are all empty.
    return read_record(node, "struct ComponentDocument", fields, true);
}

// Fills the caller's local record through `fields`, then moves it into the variant. The move must
// come last, since the fields refer to `record`; on failure `out` keeps its former alternative.
template <typename Record>
Failure read_kind_record(const Node& body, std::size_t kind, std::span<const Field> fields, Record& record,
                         ConstraintDocument& out) {
    const std::string shape = "struct variant ConstraintDocument::" + std::string(kKindRecords[kind]);
    if (Failure failure = read_record(body, shape, fields, false)) return failure;
    out.value = std::move(record);
    return std::nullopt;
}

// Each case declares its record before the fields that refer to it. The field order is the
// positional order after the kind word, and all fields are required.
Failure read_kind(const Node& body, std::size_t kind, ConstraintDocument& out) {
    using C = ConstraintDocument;
    switch (kind) {
        case 0: {
            C::Distance r;
            const Field f[] = {{"name", text(r.name)},
                               {"first", text(r.first)},
                               {"second", text(r.second)},
                               {"target", real(r.target)},
                               {"tolerance", real(r.tolerance)}};
            return read_kind_record(body, kind, f, r, out);
        }
        case 1: {
            C::Angle r;
            const Field f[] = {{"name", text(r.name)},
                               {"atoms", fixed_sites(r.atoms)},
                               {"target", real(r.target)},
                               {"tolerance", real(r.tolerance)}};
            return read_kind_record(body, kind, f, r, out);
        }
        case 2: {
            C::Dihedral r;
            const Field f[] = {{"name", text(r.name)},
                               {"atoms", fixed_sites(r.atoms)},
                               {"target", real(r.target)},
                               {"tolerance", real(r.tolerance)}};
            return read_kind_record(body, kind, f, r, out);
        }
        case 3: {
            C::Chirality r;
            const Field f[] = {{"name", text(r.name)}, {"atoms", fixed_sites(r.atoms)}, {"positive", flag(r.positive)}};
            return read_kind_record(body, kind, f, r, out);
        }
        case 4: {
            C::Planarity r;
            const Field f[] = {{"name", text(r.name)}, {"atoms", texts(r.atoms)}, {"tolerance", real(r.tolerance)}};
            return read_kind_record(body, kind, f, r, out);
        }
        case 5: {
            C::Coordination r;
            const Field f[] = {{"name", text(r.name)},
                               {"centre", text(r.centre)},
                               {"partners", texts(r.partners)},
                               {"count", count(r.count)},
                               {"max_distance", real(r.max_distance)}};
            return read_kind_record(body, kind, f, r, out);
        }
        // Stands for index 6, the last kind word; kind_of yields nothing above it. A new kind
        // needs its own case, or it would be read as this one.
        default: {
            C::StericExclusion r;
            const Field f[] = {{"name", text(r.name)},
                               {"first", text(r.first)},
                               {"second", text(r.second)},
                               {"min_distance", real(r.min_distance)}};
            return read_kind_record(body, kind, f, r, out);
        }
    }
}

// The position of the kind word among the seven, or the failure.
std::expected<std::size_t, std::string> kind_of(const Node& tag) {
    if (tag.kind != Node::Kind::String) return std::unexpected(invalid_type(tag, "variant identifier"));
    for (std::size_t i = 0; i < kKindWords.size(); ++i) {
        // The match is exact, case included: "Distance" is an unknown variant.
        if (kKindWords[i] == tag.text) return i;
    }
    return std::unexpected(
        located("unknown variant `" + tag.text + "`, expected one of " + quoted_list(kKindWords), tag));
}

// Separates the kind word from the other values and hands those on as a body of the same form,
// because read_record would refuse `kind` as an unknown field. The list ["distance", "d", "a",
// "b", 3.5, 0.2] leaves five elements, matching the five fields of Distance.
Failure read_constraint(const Node& node, ConstraintDocument& out) {
    Node body;
    // The body takes over the constraint's position, so that missing fields and wrong lengths are
    // still reported where the constraint stands.
    body.line = node.line;
    body.column = node.column;
    const Node* tag = nullptr;
    if (node.kind == Node::Kind::Table) {
        body.kind = Node::Kind::Table;
        for (const auto& entry : node.entries) {
            // The tag may stand anywhere in the table, so all entries are scanned before the kind
            // is known.
            if (entry.first != "kind") {
                body.entries.push_back(entry);
                continue;
            }
            if (tag != nullptr) return located("duplicate field `kind`", entry.second);
            tag = &entry.second;
        }
    } else if (node.kind == Node::Kind::Array) {
        body.kind = Node::Kind::Array;
        if (!node.items.empty()) {
            tag = &node.items.front();
            // The kind word is not counted in later length errors: a distance list of five
            // elements in all is reported as length 4.
            body.items.assign(node.items.begin() + 1, node.items.end());
        }
    } else {
        return invalid_type(node, "internally tagged enum ConstraintDocument");
    }
    // Reached by a table without the key and by an empty list alike.
    if (tag == nullptr) return located("missing field `kind`", node);
    auto kind = kind_of(*tag);
    if (!kind) return std::move(kind.error());
    return read_kind(body, *kind, out);
}

// The words and the number of values are taken as written; an empty `values` list passes.
Failure read_rule(const Node& node, RuleDocument& out) {
    const Field fields[] = {
        {"metric", text(out.metric)},
        {"comparison", text(out.comparison)},
        {"values", list<double>(out.values, real)},
    };
    return read_record(node, "struct RuleDocument", fields, false);
}

Failure read_profile(const Node& node, ProfileDocument& out) {
    const Field fields[] = {
        {"id", text(out.id)},
        {"missing", text(out.missing)},
        {"rules", list<RuleDocument>(out.rules,
                                     [](RuleDocument& rule) -> Reader {
                                         // Adapts the two-argument read_rule to a one-argument
                                         // reader. The captured reference is to a slot of
                                         // out.rules, which list has already sized.
                                         return [&rule](const Node& n) { return read_rule(n, rule); };
                                     })},
    };
    return read_record(node, "struct ProfileDocument", fields, false);
}

// The keys here are free names rather than known fields, so read_record does not apply and a
// positional list is refused.
Reader components(std::map<std::string, ComponentDocument>& out) {
    return [&out](const Node& node) -> Failure {
        if (node.kind != Node::Kind::Table) return invalid_type(node, "a map");
        for (const auto& [name, value] : node.entries) {
            // A fresh record for each entry means a repeated name replaces the earlier component
            // whole instead of merging with it. The earlier one must still read without failure.
            ComponentDocument component;
            if (Failure failure = read_component(value, component)) return failure;
            out.insert_or_assign(name, std::move(component));  // a repeated JSON name keeps the later entry
        }
        return std::nullopt;
    };
}

}  // namespace

std::string at_position(std::string message, std::uint64_t line, std::uint64_t column) {
    if (line == 0) return message;
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Entry point for both formats. All three top-level keys are required, and a root given as a list
// of three elements is read in the order below.
std::expected<Document, std::string> read_document(const Node& root) {
    Document document;
    const Field fields[] = {
        {"components", components(document.components)},
        {"constraints", list<ConstraintDocument>(document.constraints,
                                                 [](ConstraintDocument& c) -> Reader {
                                                     return [&c](const Node& n) { return read_constraint(n, c); };
                                                 })},
        {"profile", [&document](const Node& n) { return read_profile(n, document.profile); }},
    };
    // The first failure ends the reading, and the partly filled document is dropped with it.
    if (Failure failure = read_record(root, "struct Document", fields, false))
        return std::unexpected(std::move(*failure));
    return document;
}

}  // namespace korvalin::fx::config
