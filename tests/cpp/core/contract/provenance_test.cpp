/*
 * Pins down how a provenance record becomes name and value pairs, JSON text and parameter texts,
 * and how input bytes are hashed. Each record starts from an AnalysisPolicy, takes its source,
 * digest, algorithm and parameters through chained with_ calls, and is read back through
 * serialise::fields, to_json or policy_reads. Some pairs are checked by index, so the order of the
 * fixed fields is part of what is tested: a field added in the middle shifts the later indices.
 * Expected texts are exact, down to the byte.
 */
#include "core/contract/provenance.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/contract/serialise.hpp"

namespace korvalin::core::contract {
namespace {

// json_string writes into a string the caller owns, so this starts from an empty one. The result
// includes the surrounding quotes.
std::string json_of(std::string_view text) {
    std::string out;
    serialise::json_string(out, text);
    return out;
}

TEST(Provenance, DefaultRecordSerialisesTheFixedPairs) {
    const Provenance p{AnalysisPolicy{}};
    auto pairs = serialise::fields(p);
    // 8 record fields plus 15 policy fields. Algorithm and parameter pairs are absent here because
    // none were set.
    ASSERT_EQ(pairs.size(), 23u);
    // A field with nothing set is written as "." and a missing source as "(none)". The tolerances
    // appear as plain decimals, not in exponent form. A change to a default or to the version text
    // breaks this comparison.
    EXPECT_EQ(p.to_json(),
              "{\"korvalin_version\":\"0.6.4\",\"input_source\":\"(none)\",\"input_sha256\":\".\","
              "\"policy_fingerprint\":\"fnv1a64:6d29836f7074b6a7\","
              "\"profile\":\"korvalin-default-1.0\",\"schema_version\":\".\","
              "\"component_version\":\".\",\"timestamp\":\".\","
              "\"policy.assembly\":\"AsymmetricUnit\",\"policy.model\":\"First\","
              "\"policy.altloc\":\"ConformerConsistent\",\"policy.identifiers\":\"Auth\","
              "\"policy.missing_atoms\":\"Report\",\"policy.hydrogens\":\"ExplicitOnly\","
              "\"policy.atom_equivalence\":\"Ccd\",\"policy.symmetry\":\"None\","
              "\"policy.alignment\":\"None\",\"policy.precision\":\"F64\","
              "\"policy.periodic\":\"None\",\"policy.vdw_radii\":\"Bondi\","
              "\"policy.contact_def\":\"DistanceCutoff { tolerance: 0.5 }\","
              "\"policy.float_tolerance.relative\":\"0.000000001\","
              "\"policy.float_tolerance.absolute\":\"0.000000000001\"}");
}

TEST(Provenance, AlgorithmAndParametersFollowInNameOrder) {
    AnalysisPolicy policy;
    // Two values move away from the defaults, and the record then names no profile, as the check
    // on index 4 shows.
    policy.assembly = AssemblyChoice::crystal(8.0F);
    policy.float_tolerance.relative = 1.0;
    Provenance p = Provenance(policy)
                       .with_source(SourceRef::path(""))
                       .with_algorithm(AlgorithmId("ensemble-medoid", "1"))
                       .with_parameter("epsilon", ParameterValue::floating(1.0))
                       .with_parameter("dimensions", ParameterValue::integer(-5))
                       .with_parameter("b", ParameterValue::boolean(true))
                       .with_parameter("a.b", ParameterValue::floating(-0.0))
                       .with_parameter("b", ParameterValue::boolean(false))
                       .with_parameter("a", ParameterValue::text(""));
    auto pairs = serialise::fields(p);
    // Six with_parameter calls give five pairs because "b" is set twice and the later value,
    // false, replaces the first. The other 2 are the algorithm's name and version.
    ASSERT_EQ(pairs.size(), 23u + 2 + 5);
    // An empty path stays an empty text, so it can be told apart from a record with no source.
    EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"input_source", ""}));
    EXPECT_EQ(pairs[4].second, ".");  // no profile
    // Index 8 is the first policy pair, after the 8 record fields. The radius keeps its ".0",
    // while the relative tolerance at index 21 is written as "1".
    EXPECT_EQ(pairs[8].second, "Crystal { radius: 8.0 }");
    EXPECT_EQ(pairs[21].second, "1");
    std::vector<std::pair<std::string, std::string>> tail(pairs.begin() + 23, pairs.end());
    // Parameters come out in name order whatever the call order, and "a" precedes "a.b" because it
    // is a prefix of it. Floats are written as the hex of their 64 bits: -0.0 is the sign bit
    // alone, 8000000000000000, and 1.0 is 3ff0000000000000.
    EXPECT_EQ(tail, (std::vector<std::pair<std::string, std::string>>{
                        {"algorithm.name", "ensemble-medoid"},
                        {"algorithm.version", "1"},
                        {"parameter.a", "text:"},
                        {"parameter.a.b", "float:8000000000000000"},
                        {"parameter.b", "bool:false"},
                        {"parameter.dimensions", "int:-5"},
                        {"parameter.epsilon", "float:3ff0000000000000"},
                    }));
}

TEST(Provenance, ParameterTexts) {
    // The type tag in front keeps values of different types apart, such as the integer 1 and the
    // text "1".
    EXPECT_EQ(ParameterValue::boolean(true).record_text(), "bool:true");
    EXPECT_EQ(ParameterValue::integer(-3).record_text(), "int:-3");
    // The smallest 64-bit integer has no positive counterpart, so printing it by negating first
    // would overflow.
    EXPECT_EQ(ParameterValue::integer(std::numeric_limits<std::int64_t>::min()).record_text(),
              "int:-9223372036854775808");
    EXPECT_EQ(ParameterValue::floating(std::numeric_limits<double>::infinity()).record_text(),
              "float:7ff0000000000000");
    EXPECT_EQ(ParameterValue::text("x y").record_text(), "text:x y");
    // In C++ -0.0 == 0.0 is true, so parameter equality cannot be a plain numeric comparison. It
    // agrees with the record text, where the two zeros differ in the sign bit.
    EXPECT_EQ(ParameterValue::floating(-0.0), ParameterValue::floating(-0.0));
    EXPECT_FALSE(ParameterValue::floating(-0.0) == ParameterValue::floating(0.0));
}

TEST(Provenance, PolicyReadsAreSortedAndReadBack) {
    const AnalysisPolicy policy;
    Provenance p = Provenance(policy).with_policy_reads(
        {PolicyField::Model, PolicyField::Altloc, PolicyField::Model, PolicyField::Assembly});
    // The repeated Model collapses to one entry and the names are sorted, so the order in which
    // the fields were listed leaves no trace.
    EXPECT_EQ(p.parameters.at("policy_reads").as_text(), "altloc,assembly,model");
    EXPECT_EQ(p.policy_reads(),
              (std::vector<PolicyField>{PolicyField::Altloc, PolicyField::Assembly, PolicyField::Model}));

    // An empty list still stores the parameter, with an empty text, and reads back as an empty
    // list. A record without the parameter gives no list at all, so "read nothing" and "not
    // recorded" stay distinct.
    Provenance empty = Provenance(policy).with_policy_reads({});
    EXPECT_EQ(empty.parameters.at("policy_reads").as_text(), "");
    EXPECT_EQ(empty.policy_reads(), std::vector<PolicyField>{});

    EXPECT_FALSE(Provenance(policy).policy_reads());
    // A parameter of the right name that holds an integer instead of a text also counts as not
    // recorded.
    EXPECT_FALSE(Provenance(policy).with_parameter("policy_reads", ParameterValue::integer(1)).policy_reads());
    // Reading skips what it does not recognise: the empty item, "bogus" and "Model", which has the
    // wrong case. The remaining fields keep the order of the text and are not sorted again.
    EXPECT_EQ(Provenance(policy)
                  .with_parameter("policy_reads", ParameterValue::text("vdw_radii,,bogus,Model,hydrogens"))
                  .policy_reads(),
              (std::vector<PolicyField>{PolicyField::VdwRadii, PolicyField::Hydrogens}));
}

TEST(Provenance, CopiesAreIndependent) {
    Provenance original = Provenance(AnalysisPolicy{}).with_parameter("k", ParameterValue::text("v"));
    Provenance copy = original;
    // set_parameter changes the record it is called on, so a parameter map shared between the
    // copies would show up in the original.
    copy.set_parameter("k", ParameterValue::text("changed"));
    copy.policy.altloc = AltlocPolicy::with_label("B");
    EXPECT_EQ(original.parameters.at("k").as_text(), "v");
    EXPECT_EQ(original.policy, AnalysisPolicy{});
}

TEST(Provenance, JsonStringEscapes) {
    EXPECT_EQ(json_of("a\tb\nc\rd"), "\"a\\tb\\nc\\rd\"");
    // The forward slash is left as it is; only the quote and the backslash get a backslash in
    // front.
    EXPECT_EQ(json_of("q\"b\\/"), "\"q\\\"b\\\\/\"");
    EXPECT_EQ(json_of("\"ab\tcd\\"), "\"\\\"ab\\tcd\\\\\"");
    EXPECT_EQ(json_of(std::string_view("\x08\x00\x1f\x7f", 4)), "\"\\u0008\\u0000\\u001f\\u007f\"");
    // The bytes c2 85 encode U+0085, a control character, so the escape carries the code point and
    // not the two bytes.
    EXPECT_EQ(json_of("x\xc2\x85y\xc2\x9f"), "\"x\\u0085y\\u009f\"");
    // U+00A0 is the first code point past the control range ending at U+009F and passes through
    // raw, as do the three-byte and four-byte sequences.
    EXPECT_EQ(json_of("\xc2\xa0\xe2\x82\xac\xf0\x9f\x98\x80"), "\"\xc2\xa0\xe2\x82\xac\xf0\x9f\x98\x80\"");
    // Bytes that are not UTF-8 become U+FFFD, one per maximal ill-formed run.
    EXPECT_EQ(json_of("a\xff"
                      "b\xe2\x82"
                      "c\xed\xa0\x80"),
              "\"a\xef\xbf\xbd"
              "b\xef\xbf\xbd"
              "c\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"");
}

TEST(Provenance, SourcesAndLabelsAreEscapedInTheJson) {
    AnalysisPolicy policy;
    policy.altloc = AltlocPolicy::with_label("\"");
    std::string json = Provenance(policy).with_source(SourceRef::path("a\tb\xc2\x85")).to_json();
    EXPECT_NE(json.find("\"input_source\":\"a\\tb\\u0085\""), std::string::npos) << json;
    // The debug text escapes the quote, the JSON escapes backslash and quote again.
    EXPECT_NE(json.find("\"policy.altloc\":\"Label(\\\"\\\\\\\"\\\")\""), std::string::npos) << json;

    // The closing quote directly after the text shows that it is the whole value and not part of a
    // longer one.
    EXPECT_NE(Provenance(policy).with_source(SourceRef::memory()).to_json().find("\"(memory)\""), std::string::npos);
    EXPECT_NE(Provenance(policy).with_source(SourceRef::named("1abc")).to_json().find("\"1abc\""), std::string::npos);
}

// The record puts "sha256:" before the digits, while hex() gives the digits alone. The last input
// is 56 bytes long: with one padding byte and the 8-byte length it needs 65 bytes, so the padding
// spills into a second block.
TEST(Provenance, InputDigestIsSha256) {
    auto digest = ContentDigest::of(std::string_view("abc"));
    Provenance p = Provenance(AnalysisPolicy{}).with_input_digest(digest);
    EXPECT_EQ(serialise::fields(p)[2].second,
              "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(ContentDigest::of(std::string_view()).hex(),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // More than one 64-byte block.
    EXPECT_EQ(ContentDigest::of(std::string_view("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")).hex(),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

}  // namespace
}  // namespace korvalin::core::contract
