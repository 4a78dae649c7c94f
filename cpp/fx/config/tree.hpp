#pragma once
// Inside the document reader: the parsed TOML or JSON text as a small neutral
// tree, which one record reader maps onto the document (config/records.cpp).
// Tables keep their keys in reading order and, for JSON, keep repeated keys,
// so the record reader sees what the file says. Not for other components.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fx/config/document.hpp"

namespace korvalin::fx::config {

struct Node;

// One key of a table and its value (named members rather than std::pair,
// which cannot be named over a Node that is still being defined).
struct Entry;

struct Node {
    enum class Kind : std::uint8_t { String, Integer, Float, Boolean, Array, Table, Other };

    Kind kind = Kind::Other;
    // String: the text; Other: how the value is named in a type mismatch.
    std::string text;
    // Integer: sign and magnitude (JSON integers reach 2^64 - 1).
    bool negative = false;
    std::uint64_t magnitude = 0;
    double number = 0.0;         // Float
    bool flag = false;           // Boolean
    std::vector<Node> items;     // Array
    std::vector<Entry> entries;  // Table
    // 1-based; 0 when unknown.
    std::uint64_t line = 0;
    std::uint64_t column = 0;
};

struct Entry {
    std::string first;
    Node second;
};

// Maps a parsed root value onto the document; the description of the first
// fault otherwise.
std::expected<Document, std::string> read_document(const Node& root);

// "{message} at line {line} column {column}" (the message alone when the
// position is unknown).
std::string at_position(std::string message, std::uint64_t line, std::uint64_t column);

}  // namespace korvalin::fx::config
