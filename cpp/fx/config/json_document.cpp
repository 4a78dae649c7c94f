// The JSON form of the document: nlohmann-json's event (SAX) interface builds
// the neutral tree, so an object keeps a key given twice (a parsed DOM would
// keep only the last) and every value knows where it starts. Exactly one
// value is read; anything but white space after it is an error.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

#include "core/util/reach_iterator.hpp"
#include "fx/config/tree.hpp"

namespace korvalin::fx::config {

namespace {

class TreeBuilder {
public:
    using json = nlohmann::json;

    static constexpr std::size_t kMaxDepth = 256;

    TreeBuilder(const char* begin, const char* const* reached) : scanned_(begin), reached_(reached) {}

    Node root;

    bool null() { return other("unit value"); }
    bool boolean(bool value) {
        Node node = located(Node::Kind::Boolean);
        node.flag = value;
        return add(std::move(node));
    }
    bool number_integer(json::number_integer_t value) {
        Node node = located(Node::Kind::Integer);
        node.negative = value < 0;
        node.magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
        return add(std::move(node));
    }
    bool number_unsigned(json::number_unsigned_t value) {
        Node node = located(Node::Kind::Integer);
        node.magnitude = value;
        return add(std::move(node));
    }
    bool number_float(json::number_float_t value, const json::string_t&) {
        Node node = located(Node::Kind::Float);
        node.number = value;
        return add(std::move(node));
    }
    bool string(json::string_t& value) {
        Node node = located(Node::Kind::String);
        node.text = std::move(value);
        return add(std::move(node));
    }
    bool binary(json::binary_t&) { return other("byte array"); }
    bool start_object(std::size_t) { return open(Node::Kind::Table); }
    bool key(json::string_t& value) {
        key_ = std::move(value);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Node::Kind::Array); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        failure = error.what();
        return false;
    }

    std::optional<std::string> failure;

private:
    // A node of the kind, placed at the parser's current line and column.
    Node located(Node::Kind kind) {
        for (; scanned_ < *reached_; ++scanned_) {
            if (*scanned_ == '\n') {
                ++line_;
                column_ = 1;
            } else {
                ++column_;
            }
        }
        Node node;
        node.kind = kind;
        node.line = line_;
        node.column = column_;
        return node;
    }
    bool open(Node::Kind kind) {
        // Deeper nesting than any document needs is refused (as in the TOML
        // form), which also keeps the tree shallow enough to walk and free
        // recursively.
        if (open_.size() >= kMaxDepth) {
            Node here = located(kind);
            failure =
                at_position("nesting is deeper than " + std::to_string(kMaxDepth) + " levels", here.line, here.column);
            return false;
        }
        open_.push_back(located(kind));
        // The key of the container itself, restored when it closes.
        pending_keys_.push_back(std::move(key_));
        return true;
    }
    bool other(std::string_view text) {
        Node node = located(Node::Kind::Other);
        node.text = text;
        return add(std::move(node));
    }
    bool add(Node node) {
        if (open_.empty()) {
            root = std::move(node);
        } else if (open_.back().kind == Node::Kind::Table) {
            open_.back().entries.push_back({std::move(key_), std::move(node)});
        } else {
            open_.back().items.push_back(std::move(node));
        }
        return true;
    }
    bool close() {
        Node done = std::move(open_.back());
        open_.pop_back();
        key_ = std::move(pending_keys_.back());
        pending_keys_.pop_back();
        return add(std::move(done));
    }

    const char* scanned_;
    const char* const* reached_;
    std::uint64_t line_ = 1;
    std::uint64_t column_ = 1;
    std::vector<Node> open_;
    std::vector<std::string> pending_keys_;
    std::string key_;
};

}  // namespace

}  // namespace korvalin::fx::config

namespace korvalin::fx {

std::expected<Document, std::string> read_json_document(std::string_view text) {
    const char* reached = text.data();
    config::TreeBuilder builder(text.data(), &reached);
    const bool parsed = nlohmann::json::sax_parse(core::ReachIterator(text.data(), &reached),
                                                  core::ReachIterator(text.data() + text.size(), &reached), &builder,
                                                  nlohmann::json::input_format_t::json, true, false);
    if (!parsed) return std::unexpected(builder.failure.value_or("the JSON text could not be read"));
    return config::read_document(builder.root);
}

}  // namespace korvalin::fx
