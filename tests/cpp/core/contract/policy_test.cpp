/*
 * Fixes the fingerprint of an analysis policy, its equality and texts, and the rules that tie
 * assembly to symmetry. The default fingerprint is reached by two routes: default_stream rebuilds
 * the hashed bytes and fnv_by_hand hashes them, and both that result and the policy's own must
 * equal one constant. Consistency is driven by a table: each row fills in a policy, and the
 * outcome of check_consistency is compared with the code and context stored in the row.
 */
#include "core/contract/policy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace korvalin::core::contract {
namespace {

// The default policy's fingerprint, worked out by hand from the recipe: the
// 110-byte stream is
//   00                                  assembly AsymmetricUnit (one byte)
//   00 00 00 00 00 00 00 00             model First
//   01 00 00 00 00 00 00 00             altloc ConformerConsistent
//   01.. 01.. 00.. 01.. 00..            identifiers Auth, missing_atoms Report,
//                                       hydrogens ExplicitOnly, atom_equivalence Ccd,
//                                       symmetry None (8 bytes each)
//   00 00 00 00 00 00 00 00             alignment None
//   01.. 00.. 00..                      precision F64, periodic None, vdw_radii Bondi
//   00 00 00 00 3f                      contact_def DistanceCutoff, 0.5f = 0x3f000000
//   95 d6 26 e8 0b 2e 11 3e             relative 1e-9  = 0x3e112e0be826d695
//   11 ea 2d 81 99 97 71 3d             absolute 1e-12 = 0x3d719799812dea11
constexpr std::uint64_t kDefaultFingerprint = 0x6d29836f7074b6a7ULL;

// The pieces must be appended in the order of the recipe above, because the hash depends on byte
// order. Their sizes add up to 1 + 11 * 8 + 5 + 2 * 8 = 110.
std::string default_stream() {
    std::string s;
    auto u64 = [&](std::uint64_t v) {
        // Writes the lowest byte first whatever the host's byte order, so 1 becomes 01 followed by
        // seven 00 bytes.
        for (int i = 0; i < 8; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    s += '\0';
    for (std::uint64_t v : {0, 1, 1, 1, 0, 1, 0, 0, 1, 0, 0}) u64(v);
    // The explicit length is needed: built from the pointer alone, the string would stop at the
    // first zero byte and be empty.
    s += std::string("\x00\x00\x00\x00\x3f", 5);
    u64(0x3e112e0be826d695ULL);
    u64(0x3d719799812dea11ULL);
    return s;
}

// This is 64-bit FNV-1a, which xors before it multiplies; the other order is FNV-1 and gives
// different hashes. The product wraps modulo 2^64, which unsigned arithmetic guarantees.
std::uint64_t fnv_by_hand(const std::string& bytes) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    // Reading through unsigned char keeps bytes from 0x80 up, such as 0x95, from being
    // sign-extended and flipping the upper 56 bits of h.
    for (unsigned char b : bytes) {
        h ^= b;
        h *= 0x100000001b3ULL;
    }
    return h;
}

TEST(AnalysisPolicy, DefaultProfileAndFingerprint) {
    const AnalysisPolicy policy;
    ASSERT_TRUE(policy.profile());
    EXPECT_EQ(to_string(*policy.profile()), "korvalin-default-1.0");
    EXPECT_TRUE(policy.check_consistency());

    // Once against the worked value, once against the stream rebuilt here.
    EXPECT_EQ(policy.fingerprint(), kDefaultFingerprint);
    const std::string stream = default_stream();
    EXPECT_EQ(stream.size(), 110u);
    EXPECT_EQ(fnv_by_hand(stream), kDefaultFingerprint);
    EXPECT_EQ(to_string(Fingerprint{policy.fingerprint()}), "fnv1a64:6d29836f7074b6a7");
    // A small value is padded with zeros to the full sixteen digits.
    EXPECT_EQ(to_string(Fingerprint{255}), "fnv1a64:00000000000000ff");
}

TEST(AnalysisPolicy, AnyChangeLeavesTheProfileAndMovesTheFingerprint) {
    AnalysisPolicy relative;
    // One part in ten million away from 1e-9, far coarser than double precision, so the stored
    // bits do differ.
    relative.float_tolerance.relative = 1.0000001e-9;
    AnalysisPolicy contact;
    contact.contact_def = ContactDefinition::distance_cutoff(0.50001F);
    AnalysisPolicy nan_tolerance;
    // NaN is unequal even to itself, so no profile can match, yet the policy must still yield a
    // fingerprint.
    nan_tolerance.float_tolerance.absolute = std::numeric_limits<double>::quiet_NaN();
    AnalysisPolicy negative_zero;
    negative_zero.contact_def = ContactDefinition::distance_cutoff(-0.0F);
    AnalysisPolicy positive_zero;
    positive_zero.contact_def = ContactDefinition::distance_cutoff(0.0F);
    for (const AnalysisPolicy* p : {&relative, &contact, &nan_tolerance, &negative_zero}) {
        EXPECT_FALSE(p->profile());
        EXPECT_NE(p->fingerprint(), kDefaultFingerprint);
    }
    // The two zeros compare equal as floats and differ only in the sign bit, so the hash has to
    // take the bits and not the numeric value.
    EXPECT_NE(negative_zero.fingerprint(), positive_zero.fingerprint());
}

TEST(AnalysisPolicy, FingerprintHashesTextsByteForByte) {
    AnalysisPolicy a;
    a.altloc = AltlocPolicy::with_label("A");
    AnalysisPolicy a_again;
    a_again.altloc = AltlocPolicy::with_label(std::string("A"));
    AnalysisPolicy b;
    b.altloc = AltlocPolicy::with_label("B");
    EXPECT_EQ(a.fingerprint(), a_again.fingerprint());
    EXPECT_NE(a.fingerprint(), b.fingerprint());
    EXPECT_EQ(a, a_again);
    EXPECT_NE(a, b);

    // The 0xff terminator keeps adjacent texts apart.
    AnalysisPolicy x;
    x.altloc = AltlocPolicy::with_label("AB");
    AnalysisPolicy y;
    y.altloc = AltlocPolicy::with_label("A");
    y.alignment = AlignmentPolicy::explicit_selection("B");
    EXPECT_NE(x.fingerprint(), y.fingerprint());

    // Payloads of other variants do not count.
    AnalysisPolicy stale;
    // Writing the payload directly leaves the alignment variant at its default, None, so the text
    // belongs to a variant that is not selected.
    stale.alignment.selection = "left over";
    EXPECT_EQ(stale, AnalysisPolicy{});
    EXPECT_EQ(stale.fingerprint(), kDefaultFingerprint);
}

TEST(AnalysisPolicy, DebugTexts) {
    EXPECT_EQ(debug_string(AltlocPolicy::with_label("A")), "Label(\"A\")");
    EXPECT_EQ(debug_string(AltlocPolicy::with_label("a\"b\\")), "Label(\"a\\\"b\\\\\")");
    // The bytes c2 85 are the UTF-8 form of one control character, U+0085. Escaping must therefore
    // work on decoded characters; going byte by byte would give two escapes.
    EXPECT_EQ(debug_string(AltlocPolicy::with_label("\x01\xc2\x85")), "Label(\"\\u{1}\\u{85}\")");
    EXPECT_EQ(debug_string(ContactDefinition{}), "DistanceCutoff { tolerance: 0.5 }");
    // Debug texts keep the .0 of a whole number, while the diagnostic context further down writes
    // the same radius as crystal:8.
    EXPECT_EQ(debug_string(AssemblyChoice::crystal(8.0F)), "Crystal { radius: 8.0 }");
    EXPECT_EQ(debug_string(AssemblyChoice::biological("1")), "Biological(\"1\")");
    EXPECT_EQ(debug_string(ModelChoice::at(3)), "Index(3)");
    EXPECT_EQ(debug_string(AlignmentPolicy::explicit_selection("chain A")), "Explicit(\"chain A\")");
    EXPECT_EQ(debug_string(ContactDefinition::surface_based(1e-5F)), "SurfaceBased { probe: 1e-5 }");
    EXPECT_EQ(debug_string(PeriodicPolicy::MinimumImage), "MinimumImage");
    EXPECT_EQ(debug_string(EquivalencePolicy::Ccd), "Ccd");
    EXPECT_EQ(debug_string(PolicyField::FloatTolerance), "FloatTolerance");
    EXPECT_EQ(field_name(PolicyField::AtomEquivalence), "atom_equivalence");
    // The round trip also fails if two fields share a name, since a name can lead back to only one
    // of them.
    for (PolicyField f : kPolicyFields) EXPECT_EQ(field_from_name(field_name(f)), f);
}

// One table row: the pair to try and the outcome expected. With code 0 the context is not compared
// and stays empty.
struct Contradiction {
    AssemblyChoice assembly;
    SymmetryPolicy symmetry;
    int code;  // 0: consistent
    std::vector<ContextItem> context;

    // GoogleTest finds this through argument-dependent lookup and uses it to print the parameter;
    // without it a row would be shown as raw bytes.
    friend void PrintTo(const Contradiction& c, std::ostream* os) {
        *os << policy_word(c.assembly) << " with " << policy_word(c.symmetry);
    }
};

class PolicyConsistency : public ::testing::TestWithParam<Contradiction> {};

TEST_P(PolicyConsistency, ReportsTheFirstFailingRule) {
    const Contradiction& c = GetParam();
    AnalysisPolicy policy;
    policy.assembly = c.assembly;
    policy.symmetry = c.symmetry;
    auto result = policy.check_consistency();
    // A consistent policy has no error to read, so these rows must leave before the checks below.
    if (c.code == 0) {
        EXPECT_TRUE(result);
        return;
    }
    ASSERT_FALSE(result);
    const Diagnostic& d = result.error();
    EXPECT_EQ(d.code, Code::error(static_cast<std::uint16_t>(c.code)));
    EXPECT_EQ(d.severity, Severity::Invalidating);
    EXPECT_FALSE(d.explicit_message);
    EXPECT_FALSE(d.span);
    // Whole vectors are compared, so the order of the items counts as well as their text.
    EXPECT_EQ(d.context, c.context);
}

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The caller passes the number as the diagnostic prints it: -3 without a decimal part, and -0 with
// its sign.
std::vector<ContextItem> radius(std::string text) {
    return {{"radius", std::move(text)}, {"reason", "a crystal radius must be positive and finite"}};
}

std::vector<ContextItem> contradiction(std::string assembly, std::string symmetry, std::string reason) {
    return {{"fields", "assembly, symmetry"},
            {"assembly", std::move(assembly)},
            {"symmetry", std::move(symmetry)},
            {"reason", std::move(reason)}};
}

// Code 6016 stands for a radius that is zero, negative, infinite or NaN, and 6004 for an assembly
// and a symmetry that do not fit together. NaN needs its own row because it compares false with
// any bound, so a test for radius <= 0 alone would let it pass. 1e-45F rounds to the smallest
// positive float, which shows that the lower limit is zero itself and not some small threshold.
// The other rows with code 0 are the matching pairs: crystal with crystallographic, biological
// with biological-assembly.
INSTANTIATE_TEST_SUITE_P(
    Pairs, PolicyConsistency,
    ::testing::Values(Contradiction{AssemblyChoice::crystal(0.0F), SymmetryPolicy::None, 6016, radius("0")},
                      Contradiction{AssemblyChoice::crystal(-3.0F), SymmetryPolicy::None, 6016, radius("-3")},
                      Contradiction{AssemblyChoice::crystal(kInf), SymmetryPolicy::None, 6016, radius("inf")},
                      Contradiction{AssemblyChoice::crystal(kNaN), SymmetryPolicy::None, 6016, radius("NaN")},
                      Contradiction{AssemblyChoice::crystal(-0.0F), SymmetryPolicy::Crystallographic, 6016,
                                    radius("-0")},
                      Contradiction{AssemblyChoice::crystal(2.5F), SymmetryPolicy::Crystallographic, 0, {}},
                      Contradiction{AssemblyChoice::crystal(1e-45F), SymmetryPolicy::None, 0, {}},
                      Contradiction{AssemblyChoice::crystal(8.0F), SymmetryPolicy::BiologicalAssembly, 6004,
                                    contradiction("crystal:8", "biological-assembly",
                                                  "crystal contacts are not a biological assembly")},
                      Contradiction{AssemblyChoice::asymmetric_unit(), SymmetryPolicy::Crystallographic, 6004,
                                    contradiction("asymmetric-unit", "crystallographic",
                                                  "crystallographic copies need AssemblyChoice::Crystal, "
                                                  "whose radius bounds them")},
                      Contradiction{AssemblyChoice::asymmetric_unit(), SymmetryPolicy::BiologicalAssembly, 6004,
                                    contradiction("asymmetric-unit", "biological-assembly",
                                                  "biological-assembly copies need "
                                                  "AssemblyChoice::Biological, which names the assembly")},
                      Contradiction{AssemblyChoice::biological("1"), SymmetryPolicy::Crystallographic, 6004,
                                    contradiction("biological:1", "crystallographic",
                                                  "a biological assembly is not generated by crystal "
                                                  "symmetry")},
                      Contradiction{AssemblyChoice::biological("1"), SymmetryPolicy::BiologicalAssembly, 0, {}}));

}  // namespace
}  // namespace korvalin::core::contract
