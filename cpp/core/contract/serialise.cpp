/*
 * Flattens a provenance record into ordered key and value texts and writes them as a list or as
 * JSON. One visitor fixes the keys and their order, and both public functions pass it a callback,
 * so the two outputs cannot drift apart. The JSON path sends keys and values through the string
 * writer, which copies plain runs, escapes control characters and replaces ill-formed UTF-8.
 */
#include "core/contract/serialise.hpp"

#include <array>
#include <cstdint>

#include "core/contract/provenance.hpp"
#include "core/contract/text_append.hpp"
#include "core/util/float_format.hpp"

namespace korvalin::core::contract::serialise {
namespace {

constexpr std::string_view kAbsent = ".";

std::string_view or_absent(const std::optional<std::string>& text) { return text ? std::string_view(*text) : kAbsent; }

// Calls emit(key, value) for every pair, in order, without building a list.
template <typename Emit>
void visit_fields(const Provenance& p, Emit&& emit) {
    // The emit calls pass views, several of them into temporaries that die when the call ends. A
    // callback must therefore copy what it wants to keep.
    emit("korvalin_version", p.version);
    switch (p.source.kind) {
        case SourceRef::Kind::None: emit("input_source", "(none)"); break;
        case SourceRef::Kind::Memory: emit("input_source", "(memory)"); break;
        // Path and Named both write their bare text, so the kind itself cannot be read back from
        // this value.
        default: emit("input_source", p.source.text); break;
    }
    if (p.input_digest) {
        emit("input_sha256", "sha256:" + p.input_digest->hex());
    } else {
        emit("input_sha256", kAbsent);
    }
    emit("policy_fingerprint", to_string(Fingerprint{p.fingerprint}));
    emit("profile", p.profile ? p.profile->text : kAbsent);
    emit("schema_version", or_absent(p.schema_version));
    emit("component_version", or_absent(p.component_version));
    emit("timestamp", or_absent(p.timestamp));

    const AnalysisPolicy& policy = p.policy;
    emit("policy.assembly", debug_string(policy.assembly));
    emit("policy.model", debug_string(policy.model));
    emit("policy.altloc", debug_string(policy.altloc));
    emit("policy.identifiers", debug_string(policy.identifiers));
    emit("policy.missing_atoms", debug_string(policy.missing_atoms));
    emit("policy.hydrogens", debug_string(policy.hydrogens));
    emit("policy.atom_equivalence", debug_string(policy.atom_equivalence));
    emit("policy.symmetry", debug_string(policy.symmetry));
    emit("policy.alignment", debug_string(policy.alignment));
    emit("policy.precision", debug_string(policy.precision));
    emit("policy.periodic", debug_string(policy.periodic));
    emit("policy.vdw_radii", debug_string(policy.vdw_radii));
    emit("policy.contact_def", debug_string(policy.contact_def));
    emit("policy.float_tolerance.relative", format_float(policy.float_tolerance.relative));
    emit("policy.float_tolerance.absolute", format_float(policy.float_tolerance.absolute));

    // Unlike the optional values above, a missing algorithm leaves out both keys instead of
    // writing the absent mark.
    if (p.algorithm) {
        emit("algorithm.name", p.algorithm->name);
        emit("algorithm.version", p.algorithm->version);
    }
    std::string key;
    for (const auto& [name, value] : p.parameters) {
        // The prefix keeps a parameter called "profile" apart from the fixed key of that name. The
        // buffer is reused on each pass, which overwrites the previous key.
        key.assign("parameter.");
        key += name;
        emit(key, value.record_text());
    }
}

// Whether the JSON text holds a byte as it is, by byte: printable ASCII
// other than the quote and the backslash.
constexpr std::array<bool, 256> kPlainBytes = [] {
    std::array<bool, 256> plain{};
    for (int byte = 0x20; byte < 0x7f; ++byte) plain[static_cast<std::size_t>(byte)] = byte != '"' && byte != '\\';
    return plain;
}();

void append_hex_escape(std::string& out, std::uint32_t cp) {
    out += "\\u";
    detail::append_hex(out, cp, 4);
}

// Length of the well-formed UTF-8 sequence at the start of `s`, or, when it
// is ill-formed, the negated length of its maximal ill-formed prefix (at
// least 1).
int utf8_sequence(std::string_view s) {
    // The text must not be empty, since the first byte is read unchecked.
    auto b0 = static_cast<unsigned char>(s[0]);
    int length = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xbf;
    // 0xc0 and 0xc1 could only start overlong two-byte forms, so they fall through to the -1
    // branch, as do stray continuation bytes and 0xf5 and above.
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        length = 2;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        length = 3;
        // The narrowed range of the second byte rejects overlong forms (after 0xe0 and 0xf0),
        // surrogates (after 0xed) and code points above U+10FFFF (after 0xf4).
        if (b0 == 0xe0) lo = 0xa0;
        if (b0 == 0xed) hi = 0x9f;
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        length = 4;
        if (b0 == 0xf0) lo = 0x90;
        if (b0 == 0xf4) hi = 0x8f;
    } else {
        return -1;
    }
    for (int k = 1; k < length; ++k) {
        // k counts the bytes accepted so far; the offending byte is left out so that the caller
        // scans it afresh. For e2 82 41 the result is -2, and 41 is then read as "A".
        if (static_cast<std::size_t>(k) >= s.size()) return -k;
        auto b = static_cast<unsigned char>(s[static_cast<std::size_t>(k)]);
        if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xbf)) return -k;
    }
    return length;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> fields(const Provenance& provenance) {
    std::vector<std::pair<std::string, std::string>> out;
    // 23 pairs are written for any record: eight general ones and fifteen for the policy. The
    // final 2 leaves room for the algorithm's name and version.
    out.reserve(23 + provenance.parameters.size() + 2);
    visit_fields(provenance, [&](std::string_view key, std::string_view value) {
        out.emplace_back(std::string(key), std::string(value));
    });
    return out;
}

std::string to_json(const Provenance& provenance) {
    std::string out;
    out.reserve(1024);
    out += '{';
    bool first = true;
    visit_fields(provenance, [&](std::string_view key, std::string_view value) {
        if (!first) out += ',';
        first = false;
        // Keys are escaped too, because parameter names can hold any bytes.
        json_string(out, key);
        out += ':';
        json_string(out, value);
    });
    out += '}';
    return out;
}

void json_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        // A run of bytes that stand for themselves goes in with one append, not
        // a byte at a time.
        std::size_t run = i;
        while (run < text.size() && kPlainBytes[static_cast<unsigned char>(text[run])]) ++run;
        if (run != i) {
            out.append(text.data() + i, run - i);
            i = run;
            continue;
        }
        // The run above was empty, so this byte is a control character, a quote, a backslash, 0x7f
        // or part of a non-ASCII sequence.
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            switch (byte) {
                case '\t': out += "\\t"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                default:
                    if (byte < 0x20 || byte == 0x7f) {
                        append_hex_escape(out, byte);
                    } else {
                        out += static_cast<char>(byte);
                    }
            }
            ++i;
            continue;
        }
        int length = utf8_sequence(text.substr(i));
        if (length < 0) {
            out += "\xef\xbf\xbd";  // U+FFFD
            // The skip is at least one byte, so the loop advances on any input. One replacement
            // stands for the whole rejected prefix: ed a0 80 gives three, as each of its bytes is
            // rejected alone.
            i += static_cast<std::size_t>(-length);
            continue;
        }
        // U+0080..U+009F are the two bytes 0xc2 0x80..0x9f.
        auto next = static_cast<unsigned char>(text[i + 1]);
        if (byte == 0xc2 && next <= 0x9f) {
            append_hex_escape(out, next);
        } else {
            out.append(text.substr(i, static_cast<std::size_t>(length)));
        }
        i += static_cast<std::size_t>(length);
    }
    out += '"';
}

}  // namespace korvalin::core::contract::serialise
