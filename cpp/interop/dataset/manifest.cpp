// Manifest entries, the dataset, its JSON manifest reader and its operations.
#include "interop/dataset/manifest.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "seq/diagnostics.hpp"

namespace korvalin::interop::dataset {
namespace {

// ---- a generic JSON value tree that keeps repeated members ---------------

struct Value {
    // Integers stay apart from floats so that an atom count can insist on an integer: 12 arrives
    // as Unsigned, -3 as Signed and 12.0 as Float.
    enum class Type : std::uint8_t { Null, Boolean, Signed, Unsigned, Float, String, Array, Object };
    Type type = Type::Null;
    // Which of the fields below is meaningful depends on `type`; the others keep their defaults.
    std::int64_t signed_value = 0;
    std::uint64_t unsigned_value = 0;
    double float_value = 0.0;
    std::string text;
    std::vector<Value> items;
    // Object members in document order, repeats kept: names and values.
    std::vector<std::string> names;
    // members[m] belongs to names[m]. TreeBuilder pushes to both vectors in the same step, so
    // their lengths stay equal.
    std::vector<Value> members;

    static Value of(Type type) {
        Value v;
        v.type = type;
        return v;
    }

    bool is_number() const noexcept { return type == Type::Signed || type == Type::Unsigned || type == Type::Float; }
    // Callers check is_number() first, since any other type falls through to float_value and gives
    // 0.0. Integers beyond 2^53 may be rounded by the conversion to double.
    double number() const noexcept {
        switch (type) {
            case Type::Signed: return static_cast<double>(signed_value);
            case Type::Unsigned: return static_cast<double>(unsigned_value);
            default: return float_value;
        }
    }
};

// Limit on containers open at once. It also bounds how deep the recursive destruction of a Value
// can go.
constexpr std::size_t kMaximumDepth = 128;

// SAX handler that builds the tree in place. stack_ points at the open containers from the root to
// the innermost, and each event adds to the innermost one. A container receives elements only
// while it is on top, so its vector cannot reallocate while one of its children is still open, and
// the pointers stay valid. They point into this object through root_, so the builder must not be
// copied or moved during a parse.
class TreeBuilder {
public:
    using json = nlohmann::json;

    bool null() { return put(Value{}); }
    // The truth value is dropped: no manifest field accepts a boolean, so the type alone is enough
    // to reject it.
    bool boolean(bool) { return put(Value::of(Value::Type::Boolean)); }
    bool number_integer(json::number_integer_t v) {
        Value value = Value::of(Value::Type::Signed);
        value.signed_value = v;
        return put(std::move(value));
    }
    bool number_unsigned(json::number_unsigned_t v) {
        Value value = Value::of(Value::Type::Unsigned);
        value.unsigned_value = v;
        return put(std::move(value));
    }
    bool number_float(json::number_float_t v, const json::string_t&) {
        Value value = Value::of(Value::Type::Float);
        value.float_value = v;
        return put(std::move(value));
    }
    bool string(json::string_t& v) {
        Value value = Value::of(Value::Type::String);
        value.text = std::move(v);
        return put(std::move(value));
    }
    // JSON text never produces binary values; the SAX interface just requires the callback.
    bool binary(json::binary_t&) { return put(Value{}); }
    bool start_object(std::size_t) { return open(Value::Type::Object); }
    bool key(json::string_t& k) {
        // The next put() or open() consumes this name before a nested object can overwrite it, so
        // a single pending key is enough for any depth.
        pending_key_ = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Value::Type::Array); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        std::string what = ex.what();
        // "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
        if (auto close = what.find("] "); what.starts_with("[json.exception") && close != std::string::npos) {
            // Skips the bracket and the space after it, so the text starts at "parse error at
            // line". Number overflow errors carry the same kind of prefix and are trimmed too.
            what.erase(0, close + 2);
        }
        error_ = std::move(what);
        // Returning false stops the parser, and sax_parse then returns false to from_json.
        return false;
    }

    std::optional<std::string> error() const { return error_; }
    // Moves the tree out, so it is called once, after a successful parse.
    Value take() { return std::move(root_); }

private:
    // Stores a finished scalar: as the root when nothing is open, as the next item of an open
    // array, or as a member under the pending key of an open object.
    bool put(Value value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return true;
        }
        Value& top = *stack_.back();
        if (top.type == Value::Type::Array) {
            top.items.push_back(std::move(value));
        } else {
            top.names.push_back(std::move(pending_key_));
            top.members.push_back(std::move(value));
        }
        return true;
    }
    bool open(Value::Type type) {
        // The root container sees a size of 0, so 128 nested containers are accepted and the 129th
        // fails. The parser does not call parse_error when a callback returns false, so the
        // message has to be set here.
        if (stack_.size() >= kMaximumDepth) {
            error_ = "nesting is deeper than 128 levels";
            return false;
        }
        Value value = Value::of(type);
        // Must end up pointing at the element stored in the tree, not at the local `value`, so it
        // is taken after the push_back.
        Value* slot = nullptr;
        if (stack_.empty()) {
            root_ = std::move(value);
            slot = &root_;
        } else {
            Value& top = *stack_.back();
            if (top.type == Value::Type::Array) {
                top.items.push_back(std::move(value));
                slot = &top.items.back();
            } else {
                top.names.push_back(std::move(pending_key_));
                top.members.push_back(std::move(value));
                slot = &top.members.back();
            }
        }
        stack_.push_back(slot);
        return true;
    }
    bool close() {
        // The parser reports an end only for a container it has started, so the stack is not empty
        // here.
        stack_.pop_back();
        return true;
    }

    Value root_;
    std::vector<Value*> stack_;
    std::string pending_key_;
    std::optional<std::string> error_;
};

// ---- entries from the tree -----------------------------------------------

constexpr std::string_view kFields[] = {
    "id",   "path",      "atom_count", "resolution", "method", "deposition_date", "sequence", "structure_cluster",
    "tags", "statistics"};

bool optional_text(const Value& v, std::optional<std::string>& out) {
    // An explicit null leaves the field unset, the same result as leaving the member out.
    if (v.type == Value::Type::Null) return true;
    if (v.type != Value::Type::String) return false;
    out = v.text;
    return true;
}

// Sets field `f` of `entry` from `v`; false when the JSON type is wrong.
bool set_field(ManifestEntry& entry, std::size_t f, const Value& v) {
    // The case numbers are positions in kFields, and also the positions of the array form of an
    // entry. Reordering kFields means renumbering these cases and changes which array manifests
    // are readable.
    switch (f) {
        case 0:
            if (v.type != Value::Type::String) return false;
            entry.id = v.text;
            return true;
        case 1:
            if (v.type != Value::Type::String) return false;
            entry.path = v.text;
            return true;
        case 2:
            if (v.type == Value::Type::Unsigned) {
                entry.atom_count = v.unsigned_value;
                return true;
            }
            // A non-negative integer normally arrives as Unsigned; -0 arrives as Signed zero,
            // passes here and is then refused by broken_rule as a zero atom count.
            if (v.type == Value::Type::Signed && v.signed_value >= 0) {
                entry.atom_count = static_cast<std::uint64_t>(v.signed_value);
                return true;
            }
            return false;
        case 3:
            if (v.type == Value::Type::Null) return true;
            if (!v.is_number()) return false;
            // Narrowed to float before validation, so broken_rule judges the stored value: a tiny
            // positive number that rounds to 0 is refused there.
            entry.resolution = static_cast<float>(v.number());
            return true;
        case 4: return optional_text(v, entry.method);
        case 5: return optional_text(v, entry.deposition_date);
        case 6: return optional_text(v, entry.sequence);
        case 7: return optional_text(v, entry.structure_cluster);
        case 8:
            if (v.type != Value::Type::Array) return false;
            for (const Value& item : v.items) {
                // Tags read before a bad one are already in the entry; that does no harm because
                // entry_from discards the whole entry on false.
                if (item.type != Value::Type::String) return false;
                entry.tags.push_back(item.text);
            }
            return true;
        case 9:
            if (v.type != Value::Type::Object) return false;
            for (std::size_t m = 0; m < v.members.size(); ++m) {
                if (!v.members[m].is_number()) return false;
                // A repeated statistic name is accepted and its last value wins, unlike a repeated
                // entry field, which entry_from refuses.
                entry.statistics[v.names[m]] = v.members[m].number();
            }
            return true;
        default: return false;
    }
}

// Reads either form of an entry: an array with the fields in kFields order, or an object with the
// same names in any order. It checks types and presence only; value rules such as a nonzero atom
// count wait for broken_rule.
std::optional<ManifestEntry> entry_from(const Value& v) {
    ManifestEntry entry;
    if (v.type == Value::Type::Array) {
        // The first three fields are required and the rest may be cut off at the end. An array of
        // 4 items sets id, path, atom_count and resolution; to skip a nullable field in the
        // middle, the array holds null there.
        if (v.items.size() < 3 || v.items.size() > std::size(kFields)) return std::nullopt;
        for (std::size_t f = 0; f < v.items.size(); ++f) {
            if (!set_field(entry, f, v.items[f])) return std::nullopt;
        }
        return entry;
    }
    if (v.type != Value::Type::Object) return std::nullopt;
    bool seen[std::size(kFields)] = {};
    for (std::size_t m = 0; m < v.members.size(); ++m) {
        const Value& item = v.members[m];
        auto it = std::find(std::begin(kFields), std::end(kFields), v.names[m]);
        // An unknown member name rejects the entry, so a misspelt optional field is not silently
        // dropped.
        if (it == std::end(kFields)) return std::nullopt;
        const auto f = static_cast<std::size_t>(it - std::begin(kFields));
        // This check is why the tree keeps repeated members: a map would have merged them before
        // they could be noticed.
        if (seen[f]) return std::nullopt;
        seen[f] = true;
        if (!set_field(entry, f, item)) return std::nullopt;
    }
    // Indices 0, 1 and 2 are id, path and atom_count, the same three that the array form demands
    // through its minimum length.
    if (!seen[0] || !seen[1] || !seen[2]) return std::nullopt;
    return entry;
}

std::optional<std::vector<ManifestEntry>> entry_list(const Value& v) {
    if (v.type != Value::Type::Array) return std::nullopt;
    std::vector<ManifestEntry> out;
    out.reserve(v.items.size());
    for (const Value& item : v.items) {
        auto entry = entry_from(item);
        // One unreadable entry fails the whole list; no partial result is returned.
        if (!entry) return std::nullopt;
        out.push_back(std::move(*entry));
    }
    return out;
}

// Accepts a bare list of entries or an object with exactly one "entries" member. Other members of
// that object are ignored, so a manifest may carry extra information beside the list.
std::optional<std::vector<ManifestEntry>> document(const Value& v) {
    if (v.type == Value::Type::Object) {
        const Value* entries = nullptr;
        for (std::size_t m = 0; m < v.members.size(); ++m) {
            if (v.names[m] != "entries") continue;
            if (entries != nullptr) return std::nullopt;
            entries = &v.members[m];
        }
        if (entries == nullptr) return std::nullopt;
        return entry_list(*entries);
    }
    return entry_list(v);
}

// ---- validation ----------------------------------------------------------

bool white_space(char32_t c) noexcept {
    // The largest code point listed is 0x3000, which is why blank() needs to decode no more than
    // three UTF-8 bytes.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Whether the UTF-8 text holds nothing but white space (an empty text
// included); an undecodable byte is not white space.
bool blank(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        char32_t c = 0;
        std::size_t length = 0;
        // The lead byte gives the length and the top bits of the code point. For the bytes C2 A0,
        // C2 leaves 2 and length 2; the loop below then makes (2 << 6) | 0x20 = 0xA0, a no-break
        // space.
        if (b < 0x80) {
            c = b;
            length = 1;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            length = 2;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            length = 3;
        } else {
            return false;  // 4-byte forms hold no white space
        }
        // A sequence cut off by the end of the text counts as content, and the check keeps the
        // loop below from reading past the end.
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            c = (c << 6) | (next & 0x3F);
        }
        if (!white_space(c)) return false;
        i += length;
    }
    return true;
}

// Returns the first rule the entry breaks, in the order below, or nullopt when it breaks none. The
// optional fields are checked only when present.
std::optional<std::string> broken_rule(const ManifestEntry& e) {
    if (blank(e.id)) return "identifier is empty";
    if (e.path.native().empty()) return "path is empty";
    if (e.atom_count == 0) return "atom count is zero";
    // Written as a negated positive test, so NaN and infinity fail together with zero and negative
    // values.
    if (e.resolution && !(std::isfinite(*e.resolution) && *e.resolution > 0.0f)) {
        return "resolution is not positive and finite";
    }
    if (e.sequence && (e.sequence->empty() || std::any_of(e.sequence->begin(), e.sequence->end(), [](char c) {
                           // The cast matters where char is signed: bytes from 128 up would be
                           // negative there and compare below 128.
                           return static_cast<unsigned char>(c) >= 128;
                       }))) {
        return "sequence is empty or non-ASCII";
    }
    if (e.deposition_date && !valid_date(*e.deposition_date)) return "deposition date is not YYYY-MM-DD";
    for (const auto& [key, value] : e.statistics) {
        if (!std::isfinite(value)) return "statistic is not finite";
    }
    return std::nullopt;
}

// An absolute path ignores the folder, and an empty folder leaves the path as given. Both "data"
// and "data/" with "a.cif" give "data/a.cif".
std::string join(const std::string& folder, const std::string& path) {
    if (!path.empty() && path.front() == '/') return path;
    if (folder.empty()) return path;
    if (folder.back() == '/') return folder + path;
    return folder + "/" + path;
}

}  // namespace

bool valid_date(std::string_view t) noexcept {
    // The length is tested first, so that every fixed index used below lies inside the text.
    if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (t[i] < '0' || t[i] > '9') return false;
    }
    const int year = (t[0] - '0') * 1000 + (t[1] - '0') * 100 + (t[2] - '0') * 10 + (t[3] - '0');
    const int month = (t[5] - '0') * 10 + (t[6] - '0');
    const int day = (t[8] - '0') * 10 + (t[9] - '0');
    // The month has to be in range before it indexes kDays.
    if (month < 1 || month > 12 || day < 1) return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2000 is a leap year because 400 divides it and 1900 is not, so "2000-02-29" passes and
    // "1900-02-29" fails.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int length = month == 2 && leap ? 29 : kDays[month - 1];
    return day <= length;
}

std::string DatasetError::message() const {
    switch (kind) {
        case Kind::AlignmentFailed: return std::string(seq::message(alignment));
        case Kind::Io: return "dataset manifest I/O failed: " + text;
        case Kind::Json: return "invalid dataset manifest JSON: " + text;
        case Kind::InvalidEntry: return "invalid dataset entry at index " + std::to_string(index) + ": " + text;
        case Kind::DuplicateIdentifier: return "duplicate dataset identifier: " + text;
        case Kind::IndexOutOfBounds: return "dataset index " + std::to_string(index) + " is out of bounds";
        case Kind::InvalidSplitRatios: return "invalid dataset split ratios";
        case Kind::MissingSplitField: return "entry " + text + " lacks " + field + " required by the split strategy";
        case Kind::InvalidIdentityThreshold: return "sequence identity threshold must be between zero and one";
        case Kind::InvalidBatchSize: return "dataset batch size must be greater than zero";
        case Kind::InvalidFilter: return "invalid dataset filter";
    }
    // Reached only if `kind` holds none of the listed values; leaving out a default case lets
    // compilers warn about a new kind without a message.
    return {};
}

std::uint16_t DatasetError::code() const noexcept {
    switch (kind) {
        case Kind::AlignmentFailed: return seq::code(alignment);
        case Kind::IndexOutOfBounds: return 6009;
        case Kind::InvalidSplitRatios:
        case Kind::MissingSplitField:
        case Kind::InvalidIdentityThreshold:
        case Kind::InvalidBatchSize:
        case Kind::InvalidFilter: return 5101;
        // Covers the kinds that come from reading or validating a manifest: Io, Json, InvalidEntry
        // and DuplicateIdentifier. A new kind lands here unless it gets its own case.
        default: return 7101;
    }
}

core::Diagnostic DatasetError::to_diagnostic() const {
    // Alignment errors keep the code and the diagnostic of the seq module instead of being wrapped
    // in a dataset error.
    if (kind == Kind::AlignmentFailed) return seq::to_diagnostic(alignment);
    core::Diagnostic d = core::Diagnostic(core::Code::error(code())).with_message(message());
    if (!path.empty()) d.with_context("path", path);
    return d;
}

// Every dataset built from raw entries passes through here, from_json included. Checking stops at
// the first bad entry, and each entry's own rules come before the duplicate test.
std::expected<Dataset, DatasetError> Dataset::create(std::vector<ManifestEntry> entries) {
    std::set<std::string> seen;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (auto reason = broken_rule(entries[i])) {
            return std::unexpected(DatasetError::make(DatasetError::Kind::InvalidEntry, *reason, i));
        }
        // Identifiers are compared byte for byte, so two that differ only in case or in
        // surrounding spaces count as different.
        if (!seen.insert(entries[i].id).second) {
            return std::unexpected(DatasetError::make(DatasetError::Kind::DuplicateIdentifier, entries[i].id));
        }
    }
    // The initial selection lists every entry in order, so three entries give 0, 1, 2. Filters and
    // batches replace this list and leave the entries alone.
    std::vector<std::uint64_t> selection(entries.size());
    for (std::size_t i = 0; i < selection.size(); ++i) selection[i] = i;
    return Dataset(std::make_shared<const std::vector<ManifestEntry>>(std::move(entries)),
                   std::make_shared<const std::vector<std::uint64_t>>(std::move(selection)));
}

std::expected<Dataset, DatasetError> Dataset::from_json(std::string_view text, const std::string& folder) {
    TreeBuilder builder;
    // The final `true` makes the parse strict: anything but white space after the document is an
    // error.
    const bool parsed =
        nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
    if (!parsed) {
        // The builder has its own message for a parser error or for excess nesting; the fallback
        // covers a failure that left none.
        return std::unexpected(DatasetError::make(DatasetError::Kind::Json, builder.error().value_or("syntax error")));
    }
    auto entries = document(builder.take());
    if (!entries) {
        return std::unexpected(DatasetError::make(
            DatasetError::Kind::Json, "the document is neither a list of entries nor an object with \"entries\""));
    }
    // Relative paths are resolved before create(), so its rules and the stored entries see the
    // joined path.
    for (ManifestEntry& entry : *entries) entry.path = join(folder, entry.path.native());
    return create(std::move(*entries));
}

std::expected<Dataset, DatasetError> Dataset::from_manifest(const std::filesystem::path& path) {
    const auto io_failure = [&](std::string text) {
        DatasetError e = DatasetError::make(DatasetError::Kind::Io, std::move(text));
        e.path = path.native();
        return std::unexpected(std::move(e));
    };
    // The system call that opens the file stops at the first NUL, so such a path would name a
    // different file from the one given.
    if (path.native().find('\0') != std::string::npos) return io_failure("path holds a NUL byte");
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Read at once, before another library call can change errno. ENOENT stands in when the
        // stream failed without setting it.
        const int code = errno;
        return io_failure(std::strerror(code != 0 ? code : ENOENT));
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return io_failure("read failed");
    // The manifest's own folder is the base for relative entry paths, so these do not depend on
    // the working directory.
    auto dataset = from_json(buffer.str(), path.parent_path().native());
    // A manifest that does not parse or holds a bad entry is named too.
    if (!dataset && dataset.error().path.empty()) dataset.error().path = path.native();
    return dataset;
}

std::expected<Dataset, DatasetError> Dataset::filter(const DatasetFilter& f) const {
    // NaN needs refusing here: it compares false with every number, so the filter would quietly
    // keep nothing.
    if (f.resolution_below && !(std::isfinite(*f.resolution_below) && *f.resolution_below > 0.0f)) {
        return std::unexpected(DatasetError::make(DatasetError::Kind::InvalidFilter));
    }
    // The range includes the minimum and excludes the maximum, so equal bounds could match no
    // entry: 100 to 100 is refused, 100 to 101 keeps entries of exactly 100 atoms.
    if (f.minimum_atoms && f.maximum_atoms && *f.minimum_atoms >= *f.maximum_atoms) {
        return std::unexpected(DatasetError::make(DatasetError::Kind::InvalidFilter));
    }
    std::vector<std::uint64_t> kept;
    // Walks the current selection rather than all entries, so filters narrow each other when
    // chained and keep the existing order.
    for (std::uint64_t index : *selection_) {
        const ManifestEntry& e = (*entries_)[index];
        if (f.minimum_atoms && e.atom_count < *f.minimum_atoms) continue;
        if (f.maximum_atoms && e.atom_count >= *f.maximum_atoms) continue;
        // An entry without a resolution fails this criterion, but passes when no limit is set.
        if (f.resolution_below && !(e.resolution && *e.resolution < *f.resolution_below)) continue;
        // Compares the optionals themselves, so an entry without a method never equals a requested
        // one.
        if (f.method && e.method != f.method) continue;
        if (f.tag && std::find(e.tags.begin(), e.tags.end(), *f.tag) == e.tags.end()) continue;
        kept.push_back(index);
    }
    return subset(std::move(kept));
}

// Makes a view that shares the entries and owns just its index list. The indices refer to
// entries_, not to positions in the current selection, and are not checked here; filter() uses
// them directly, so each must be below the number of entries.
Dataset Dataset::subset(std::vector<std::uint64_t> indices) const {
    return Dataset(entries_, std::make_shared<const std::vector<std::uint64_t>>(std::move(indices)));
}

std::expected<std::vector<Dataset>, DatasetError> Dataset::batches(std::uint64_t size) const {
    // A step of zero would never advance the loop below.
    if (size == 0) return std::unexpected(DatasetError::make(DatasetError::Kind::InvalidBatchSize));
    std::vector<Dataset> out;
    const auto& s = *selection_;
    for (std::uint64_t first = 0; first < s.size(); first += size) {
        // The last batch takes what remains: 10 selected entries with size 4 give 0 to 4, 4 to 8
        // and 8 to 10. An empty selection gives no batches at all.
        const std::uint64_t last = std::min<std::uint64_t>(s.size(), first + size);
        out.push_back(subset(std::vector<std::uint64_t>(s.begin() + static_cast<std::ptrdiff_t>(first),
                                                        s.begin() + static_cast<std::ptrdiff_t>(last))));
    }
    return out;
}

}  // namespace korvalin::interop::dataset
