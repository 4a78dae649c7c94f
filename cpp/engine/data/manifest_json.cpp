// The JSON form of the manifest, read with nlohmann-json's event (SAX)
// interface: the events drive the mapping onto the manifest's records
// directly, so a key given twice is seen (a parsed DOM would keep only the
// last) and a wrong shape is refused where it starts.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <iterator>
#include <utility>

#include "core/util/reach_iterator.hpp"
#include "engine/data/manifest_syntax.hpp"

namespace korvalin::engine::data::syntax {

namespace {

// A state machine fed by the JSON reader's events. where_ records what may come next, and each
// callback either moves it on or records a failure and returns false, which stops the reader. A
// good document goes from Document through File and FileValue to Entries, then through Entry and
// EntryValue for each key, and back out to Done. Only an object whose single key `entry` holds a
// list of objects gets through.
class Mapper {
public:
    using json = nlohmann::json;

    std::vector<Entry> entries;
    std::optional<std::string> failure;
    // The last value was a number, which the reader ends by reading one
    // character past it.
    bool number = false;

    // The scalar callbacks pass wording for the error message, plus a pointer when the value is a
    // string. scalar() also compares this "null" text to recognise an absent value, so the two
    // must stay the same.
    bool null() { return scalar("null", nullptr); }
    bool boolean(bool value) { return scalar(value ? "boolean `true`" : "boolean `false`", nullptr); }
    bool number_integer(json::number_integer_t value) {
        // Never set back to false: no field takes a number, so scalar() refuses it and reading
        // ends here.
        number = true;
        return scalar("integer `" + std::to_string(value) + "`", nullptr);
    }
    bool number_unsigned(json::number_unsigned_t value) {
        number = true;
        return scalar("integer `" + std::to_string(value) + "`", nullptr);
    }
    bool number_float(json::number_float_t, const json::string_t& text) {
        number = true;
        return scalar("floating point `" + text + "`", nullptr);
    }
    bool string(json::string_t& value) { return scalar("string \"" + value + "\"", &value); }
    bool binary(json::binary_t&) { return scalar("byte array", nullptr); }

    bool start_object(std::size_t) {
        switch (where_) {
            case Where::Document: where_ = Where::File; return true;
            case Where::Entries:
                // A fresh builder forgets the keys claimed by the entry before, whose builder was
                // used up by finish().
                builder_ = EntryBuilder();
                where_ = Where::Entry;
                return true;
            default: return mismatch("map");
        }
    }

    bool key(json::string_t& key) {
        if (where_ == Where::File) {
            if (key != "entry") return fail(unknown_field(key, false));
            if (entry_seen_) return fail(duplicate_field("entry"));
            entry_seen_ = true;
            where_ = Where::FileValue;
            return true;
        }
        const std::optional<Field> field = field_named(key);
        if (!field) return fail(unknown_field(key, true));
        // The field is claimed at its key, before its value is seen.
        if (!builder_.claim(*field)) return fail(duplicate_field(key));
        field_ = *field;
        where_ = Where::EntryValue;
        return true;
    }

    bool end_object() {
        if (where_ == Where::File) {
            // `{}` fails here, while `{"entry": []}` passes and gives no entries.
            if (!entry_seen_) return fail(missing_field("entry"));
            where_ = Where::Done;
            return true;
        }
        auto entry = std::move(builder_).finish();
        if (!entry) return fail(std::move(entry.error()));
        entries.push_back(std::move(*entry));
        where_ = Where::Entries;
        return true;
    }

    bool start_array(std::size_t) {
        if (where_ == Where::FileValue) {
            where_ = Where::Entries;
            return true;
        }
        if (where_ == Where::EntryValue && field_ == Field::Append) {
            where_ = Where::Append;
            return true;
        }
        return mismatch("sequence");
    }

    bool end_array() {
        // start_array() lets in just two lists, so one that is not Append is the list of entries.
        where_ = where_ == Where::Append ? Where::Entry : Where::File;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax
        // error while parsing ..." keeps the text after the position.
        std::string text = error.what();
        // decode_json() adds a position of its own, so the reader's is cut off here.
        const std::size_t colon = text.find(": ");
        if (colon != std::string::npos) text.erase(0, colon + 2);
        failure = std::move(text);
        return false;
    }

private:
    // FileValue and EntryValue mean that a key has been read and its value is awaited.
    enum class Where : std::uint8_t { Document, File, FileValue, Entries, Entry, EntryValue, Append, Done };

    bool fail(std::string message) {
        failure = std::move(message);
        return false;
    }

    // A value of the wrong shape where the reader is.
    bool mismatch(std::string_view found) {
        switch (where_) {
            case Where::Document: return fail(invalid_type(found, kFileShape));
            case Where::FileValue: return fail(invalid_type(found, kList));
            case Where::Entries: return fail(invalid_type(found, kEntryShape));
            case Where::EntryValue: return fail(invalid_type(found, shape_of(field_)));
            // In practice this is an item of the `append` list that is not a string.
            default: return fail(invalid_type(found, kText));
        }
    }

    // A null, boolean, number or string value.
    bool scalar(std::string found, json::string_t* text) {
        if (where_ == Where::EntryValue) {
            // A plain string for `append` is refused, as that field needs a list. Null is refused
            // there too; only source and converter may be null.
            if (text != nullptr && field_ != Field::Append) {
                builder_.set_text(field_, std::move(*text));
                where_ = Where::Entry;
                return true;
            }
            // An optional text given as null is absent.
            if (text == nullptr && found == "null" && (field_ == Field::Source || field_ == Field::Converter)) {
                where_ = Where::Entry;
                return true;
            }
        } else if (where_ == Where::Append && text != nullptr) {
            builder_.add_append(std::move(*text));
            return true;
        }
        return mismatch(found);
    }

    Where where_ = Where::Document;
    bool entry_seen_ = false;
    // The key read last; it has meaning only while its value is being read.
    Field field_ = Field::Name;
    EntryBuilder builder_;
};

// The line and column (from 1) of the last character read.
std::pair<std::uint64_t, std::uint64_t> position(std::string_view text, std::size_t read) {
    const std::string_view seen = text.substr(0, read);
    std::uint64_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (seen[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return {line, seen.size() - line_start};
}

}  // namespace

std::expected<std::vector<Entry>, std::string> decode_json(std::string_view text) {
    // Value callbacks are given no position, so the distance read is taken from this pointer once
    // the reader stops.
    const char* furthest = text.data();
    Mapper mapper;
    const bool ok = nlohmann::json::sax_parse(core::ReachIterator(text.data(), &furthest),
                                              core::ReachIterator(text.data() + text.size(), nullptr), &mapper);
    if (ok) return std::move(mapper.entries);
    std::size_t read = static_cast<std::size_t>(furthest - text.data());
    // In `{"entry":5}` the reader has also taken the closing brace, so read drops from 11 to 10
    // and the column points at the 5. If the text ends with the number, the last character read
    // belongs to it and nothing is taken off.
    if (mapper.number && read > 0 && std::string_view("0123456789.eE+-").find(text[read - 1]) == std::string_view::npos)
        --read;
    const auto [line, column] = position(text, read);
    std::string message = mapper.failure.value_or("the JSON reader stopped");
    return std::unexpected(at_position(std::move(message), line, column));
}

}  // namespace korvalin::engine::data::syntax
