/*
 * Gives each policy decision its texts and its equality. Enumerator values index fixed name
 * tables, one with variant names for debug output and one with lower-case words for selecting a
 * value; decisions with a payload append it to the table entry. Debug texts quote and escape
 * string payloads through append_debug_quoted, while words carry them raw after a colon. The
 * tables and the enumerations must therefore stay in the same order. Equality looks at a payload
 * only when the kind uses it.
 */
#include "core/contract/policy_fields.hpp"

#include "core/contract/text_append.hpp"
#include "core/util/float_format.hpp"

namespace korvalin::core::contract {
namespace {

using detail::append_decimal;

// The two spellings of one field: snake_case for lookup and the variant name for debug output.
struct FieldNames {
    std::string_view name;
    std::string_view debug;
};

// Row i must describe the PolicyField with value i, since lookups in both directions rely on the
// position. Too many rows fail to compile, but a missing row would silently leave empty names at
// the end.
constexpr std::array<FieldNames, kPolicyFieldCount> kFieldNames = {{
    {"assembly", "Assembly"},
    {"model", "Model"},
    {"altloc", "Altloc"},
    {"identifiers", "Identifiers"},
    {"missing_atoms", "MissingAtoms"},
    {"hydrogens", "Hydrogens"},
    {"atom_equivalence", "AtomEquivalence"},
    {"symmetry", "Symmetry"},
    {"alignment", "Alignment"},
    {"precision", "Precision"},
    {"periodic", "Periodic"},
    {"vdw_radii", "VdwRadii"},
    {"contact_def", "ContactDef"},
    {"float_tolerance", "FloatTolerance"},
}};

// Looks up entry `index` of a fixed table; an out-of-range value (a cast from
// a corrupt byte) reads as "?" instead of reading past the table.
template <std::size_t N>
std::string_view pick(const std::array<std::string_view, N>& table, std::size_t index) noexcept {
    return index < N ? table[index] : std::string_view("?");
}

// In this and the following tables, entry i belongs to the enumerator with value i, and the Debug
// and Word tables of a type run in parallel. A new enumerator needs an entry in both at the same
// position; without one it reads as "?".
constexpr std::array<std::string_view, 3> kNamespaceDebug = {"Label", "Auth", "Explicit"};
constexpr std::array<std::string_view, 3> kNamespaceWord = {"label", "auth", "explicit"};
constexpr std::array<std::string_view, 4> kMissingDebug = {"Ignore", "Report", "Indeterminate", "Fail"};
constexpr std::array<std::string_view, 4> kMissingWord = {"ignore", "report", "indeterminate", "fail"};
constexpr std::array<std::string_view, 3> kHydrogenDebug = {"ExplicitOnly", "IncludeInferred", "Exclude"};
constexpr std::array<std::string_view, 3> kHydrogenWord = {"explicit-only", "include-inferred", "exclude"};
constexpr std::array<std::string_view, 3> kEquivalenceDebug = {"None", "Ccd", "Explicit"};
constexpr std::array<std::string_view, 3> kEquivalenceWord = {"none", "ccd", "explicit"};
constexpr std::array<std::string_view, 3> kSymmetryDebug = {"None", "Crystallographic", "BiologicalAssembly"};
constexpr std::array<std::string_view, 3> kSymmetryWord = {"none", "crystallographic", "biological-assembly"};
constexpr std::array<std::string_view, 2> kPrecisionDebug = {"F32", "F64"};
constexpr std::array<std::string_view, 2> kPrecisionWord = {"f32", "f64"};
constexpr std::array<std::string_view, 3> kPeriodicDebug = {"None", "Pbc", "MinimumImage"};
constexpr std::array<std::string_view, 3> kPeriodicWord = {"none", "pbc", "minimum-image"};
constexpr std::array<std::string_view, 4> kRadiiDebug = {"Bondi", "AmberUnited", "Charmm", "Alvarez"};
constexpr std::array<std::string_view, 4> kRadiiWord = {"bondi", "amber-united", "charmm", "alvarez"};
constexpr std::array<std::string_view, 4> kModelDebug = {"First", "Index", "All", "Ensemble"};
constexpr std::array<std::string_view, 4> kModelWord = {"first", "index", "all", "ensemble"};
constexpr std::array<std::string_view, 6> kAltlocDebug = {
    "KeepAll", "ConformerConsistent", "Label", "First", "HighestOccupancyPerResidue", "HighestOccupancyPerAtom"};
constexpr std::array<std::string_view, 6> kAltlocWord = {
    "keep-all", "conformer-consistent",          "label",
    "first",    "highest-occupancy-per-residue", "highest-occupancy-per-atom"};
constexpr std::array<std::string_view, 4> kAlignmentDebug = {"None", "Explicit", "Global", "Local"};
constexpr std::array<std::string_view, 4> kAlignmentWord = {"none", "explicit", "global", "local"};

// Scoped enumerations do not convert to integers by themselves, so the cast is made here once for
// all table lookups.
template <typename E>
std::size_t index_of(E value) noexcept {
    return static_cast<std::size_t>(value);
}

// Appends one Unicode scalar value as "\u{hex}".
void append_unicode_escape(std::string& out, std::uint32_t cp) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u{";
    bool started = false;
    for (int shift = 20; shift >= 0; shift -= 4) {
        unsigned digit = (cp >> shift) & 0xFU;
        if (digit != 0 || started || shift == 0) {
            out += kHex[digit];
            started = true;
        }
    }
    out += '}';
}

}  // namespace

std::string_view field_name(PolicyField field) noexcept {
    auto i = index_of(field);
    // The rows are pairs of names, which pick does not accept, so the same range check is repeated
    // here.
    return i < kFieldNames.size() ? kFieldNames[i].name : std::string_view("?");
}

std::optional<PolicyField> field_from_name(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
        // The row number is cast straight back to the enumerator. The match is exact and
        // case-sensitive: "altloc" is found, "Altloc" is not.
        if (kFieldNames[i].name == name) return static_cast<PolicyField>(i);
    }
    return std::nullopt;
}

std::string_view debug_string(PolicyField field) noexcept {
    auto i = index_of(field);
    return i < kFieldNames.size() ? kFieldNames[i].debug : std::string_view("?");
}

bool operator==(const AssemblyChoice& a, const AssemblyChoice& b) noexcept {
    if (a.kind != b.kind) return false;
    // Only the payload of the active kind counts, so an id left over in a Crystal choice does not
    // make two equal choices differ.
    switch (a.kind) {
        case AssemblyChoice::Kind::Biological: return a.id == b.id;
        case AssemblyChoice::Kind::Crystal: return a.radius == b.radius;
        default: return true;
    }
}

bool operator==(const ModelChoice& a, const ModelChoice& b) noexcept {
    // The index matters only for Kind::Index: two First choices are equal even if their index
    // fields hold 5 and 0.
    return a.kind == b.kind && (a.kind != ModelChoice::Kind::Index || a.index == b.index);
}

bool operator==(const AltlocPolicy& a, const AltlocPolicy& b) noexcept {
    return a.kind == b.kind && (a.kind != AltlocPolicy::Kind::Label || a.label == b.label);
}

bool operator==(const AlignmentPolicy& a, const AlignmentPolicy& b) noexcept {
    return a.kind == b.kind && (a.kind != AlignmentPolicy::Kind::Explicit || a.selection == b.selection);
}

bool operator==(const ContactDefinition& a, const ContactDefinition& b) noexcept {
    // Both kinds store their number in the same field, so it is always compared. A tolerance of
    // 0.5 and a probe of 0.5 still differ by kind.
    return a.kind == b.kind && a.value == b.value;
}

// These overloads return views of static table text, so nothing is allocated and the result stays
// valid after the call.
std::string_view debug_string(Namespace v) noexcept { return pick(kNamespaceDebug, index_of(v)); }
std::string_view debug_string(MissingPolicy v) noexcept { return pick(kMissingDebug, index_of(v)); }
std::string_view debug_string(HydrogenPolicy v) noexcept { return pick(kHydrogenDebug, index_of(v)); }
std::string_view debug_string(EquivalencePolicy v) noexcept { return pick(kEquivalenceDebug, index_of(v)); }
std::string_view debug_string(SymmetryPolicy v) noexcept { return pick(kSymmetryDebug, index_of(v)); }
std::string_view debug_string(Precision v) noexcept { return pick(kPrecisionDebug, index_of(v)); }
std::string_view debug_string(PeriodicPolicy v) noexcept { return pick(kPeriodicDebug, index_of(v)); }
std::string_view debug_string(RadiiSet v) noexcept { return pick(kRadiiDebug, index_of(v)); }

// Returns an owned string, unlike the enumeration overloads, because the payload has to be written
// into it.
std::string debug_string(const AssemblyChoice& v) {
    switch (v.kind) {
        case AssemblyChoice::Kind::AsymmetricUnit: return "AsymmetricUnit";
        case AssemblyChoice::Kind::Biological: {
            std::string out = "Biological(";
            append_debug_quoted(out, v.id);
            out += ')';
            return out;
        }
        case AssemblyChoice::Kind::Crystal: return "Crystal { radius: " + format_float_debug(v.radius) + " }";
    }
    return "?";
}

std::string debug_string(const ModelChoice& v) {
    // The table supplies the variant name for each kind, and only Index adds its number: 3 becomes
    // Index(3).
    std::string out(pick(kModelDebug, index_of(v.kind)));
    if (v.kind == ModelChoice::Kind::Index) {
        out += '(';
        append_decimal(out, v.index);
        out += ')';
    }
    return out;
}

std::string debug_string(const AltlocPolicy& v) {
    std::string out(pick(kAltlocDebug, index_of(v.kind)));
    if (v.kind == AltlocPolicy::Kind::Label) {
        out += '(';
        // Quoting keeps the payload's end visible even when the label itself contains a quote or a
        // parenthesis.
        append_debug_quoted(out, v.label);
        out += ')';
    }
    return out;
}

std::string debug_string(const AlignmentPolicy& v) {
    std::string out(pick(kAlignmentDebug, index_of(v.kind)));
    if (v.kind == AlignmentPolicy::Kind::Explicit) {
        out += '(';
        append_debug_quoted(out, v.selection);
        out += ')';
    }
    return out;
}

std::string debug_string(const ContactDefinition& v) {
    // A two-way test without a "?" fallback: any kind other than SurfaceBased is written as
    // DistanceCutoff.
    if (v.kind == ContactDefinition::Kind::SurfaceBased) {
        return "SurfaceBased { probe: " + format_float_debug(v.value) + " }";
    }
    return "DistanceCutoff { tolerance: " + format_float_debug(v.value) + " }";
}

std::string_view policy_word(Namespace v) noexcept { return pick(kNamespaceWord, index_of(v)); }
std::string_view policy_word(MissingPolicy v) noexcept { return pick(kMissingWord, index_of(v)); }
std::string_view policy_word(HydrogenPolicy v) noexcept { return pick(kHydrogenWord, index_of(v)); }
std::string_view policy_word(EquivalencePolicy v) noexcept { return pick(kEquivalenceWord, index_of(v)); }
std::string_view policy_word(SymmetryPolicy v) noexcept { return pick(kSymmetryWord, index_of(v)); }
std::string_view policy_word(Precision v) noexcept { return pick(kPrecisionWord, index_of(v)); }
std::string_view policy_word(PeriodicPolicy v) noexcept { return pick(kPeriodicWord, index_of(v)); }
std::string_view policy_word(RadiiSet v) noexcept { return pick(kRadiiWord, index_of(v)); }

std::string policy_word(const AssemblyChoice& v) {
    switch (v.kind) {
        case AssemblyChoice::Kind::AsymmetricUnit: return "asymmetric-unit";
        // The id is added without quotes or escapes: id "1" gives biological:1 here but
        // Biological("1") in the debug text.
        case AssemblyChoice::Kind::Biological: return "biological:" + v.id;
        // Uses format_float rather than the debug variant, so a radius of 8 reads as 8 and not
        // 8.0.
        case AssemblyChoice::Kind::Crystal: return "crystal:" + format_float(v.radius);
    }
    return "?";
}

std::string policy_word(const ModelChoice& v) {
    std::string out(pick(kModelWord, index_of(v.kind)));
    // The other kinds are the bare word, with no trailing colon.
    if (v.kind == ModelChoice::Kind::Index) {
        out += ':';
        append_decimal(out, v.index);
    }
    return out;
}

std::string policy_word(const AltlocPolicy& v) {
    std::string out(pick(kAltlocWord, index_of(v.kind)));
    if (v.kind == AltlocPolicy::Kind::Label) {
        out += ':';
        out += v.label;
    }
    return out;
}

std::string policy_word(const AlignmentPolicy& v) {
    std::string out(pick(kAlignmentWord, index_of(v.kind)));
    if (v.kind == AlignmentPolicy::Kind::Explicit) {
        out += ':';
        out += v.selection;
    }
    return out;
}

std::string policy_word(const ContactDefinition& v) {
    // The prefix has to name the kind, because the number alone could be a probe or a tolerance.
    return (v.kind == ContactDefinition::Kind::SurfaceBased ? "surface:" : "distance:") + format_float(v.value);
}

void append_debug_quoted(std::string& out, std::string_view text) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        // The cast to unsigned matters: where char is signed, bytes from 0x80 up would be negative
        // and pass the control-character test below.
        auto byte = static_cast<unsigned char>(text[i]);
        switch (byte) {
            case '"':
                out += "\\\"";
                ++i;
                // Here continue resumes the while loop, so an escaped byte never reaches the plain
                // copy at the end.
                continue;
            case '\\':
                out += "\\\\";
                ++i;
                continue;
            case '\t':
                out += "\\t";
                ++i;
                continue;
            case '\r':
                out += "\\r";
                ++i;
                continue;
            case '\n':
                out += "\\n";
                ++i;
                continue;
            case '\0':
                out += "\\0";
                ++i;
                continue;
            default: break;
        }
        if (byte < 0x20 || byte == 0x7f) {
            append_unicode_escape(out, byte);
            ++i;
            continue;
        }
        // C1 controls arrive as the two bytes 0xc2 0x80..0x9f.
        if (byte == 0xc2 && i + 1 < text.size()) {
            // After the lead byte 0xc2 the code point equals the second byte: 0xc2 0x85 decodes to
            // 0x85, so it can be passed on without decoding. Both bytes are then skipped.
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) {
                append_unicode_escape(out, next);
                i += 2;
                continue;
            }
        }
        // Everything else is copied byte by byte, so other UTF-8 sequences pass through unchanged.
        // A 0xc2 at the very end, or before a byte outside 0x80 to 0x9f, also lands here.
        out += static_cast<char>(byte);
        ++i;
    }
    out += '"';
}

}  // namespace korvalin::core::contract
