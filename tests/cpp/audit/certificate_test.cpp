/*
 * Checks the JSON-LD document that describes an audit: its inputs, software, decisions, universes
 * and findings. Some tests build single parts straight from a vector of provenance pointers, where
 * a null pointer stands for a run without a provenance; others audit a scripted four-run plan and
 * look up entities of the whole document by "@id". Most checks compare rendered text, so key
 * order, number format and null values are all pinned, and a change to any of them shows up here.
 */
#include "audit/certificate/certificate.hpp"

#include <gtest/gtest.h>

#include "audit_fixture.hpp"
#include "core/contract/serialise.hpp"

namespace korvalin::audit::certificate {
namespace {

using audit::testing::AbsoluteError;
using audit::testing::altloc_by_precision;
using audit::testing::limited;
using audit::testing::Scripted;
using core::contract::AlgorithmId;
using core::contract::ContentDigest;
using core::contract::SourceRef;

// The graph entity with this "@id".
const Json& entity(const Json& document, std::string_view id) {
    // Comparing the rendered forms sets escaped, quoted JSON text against the same. The document
    // must have an "@graph" and each node an "@id", since both lookups are dereferenced unchecked.
    for (const Json& e : document.find("@graph")->items()) {
        if (e.find("@id")->render() == Json::text(std::string(id)).render()) return e;
    }
    // ADD_FAILURE doesn't stop the test, so the function must still return something: a static
    // null value, which outlives the call as a returned reference requires.
    ADD_FAILURE() << "no entity " << id;
    static const Json none;
    return none;
}

// The same search without recording a failure, for checking that an entity is absent.
bool has_entity(const Json& document, std::string_view id) {
    for (const Json& e : document.find("@graph")->items()) {
        if (e.find("@id")->render() == Json::text(std::string(id)).render()) return true;
    }
    return false;
}

// The strings keep their JSON quotes, which is why the expected ids below are written with quotes
// inside them.
std::vector<std::string> ids(const Json& array) {
    std::vector<std::string> out;
    for (const Json& item : array.items()) out.push_back(item.find("@id")->render());
    return out;
}

// Without content the provenance carries a source but no digest, the state counted by
// inputs_without_sha256.
Provenance from(SourceRef source, std::optional<std::string_view> content = std::nullopt) {
    Provenance p = Provenance(AnalysisPolicy{}).with_source(std::move(source));
    if (content) p = std::move(p).with_input_digest(ContentDigest::of(*content));
    return p;
}

TEST(Certificate, InputsAreDistinctByNameAndDigest) {
    Provenance a1 = from(SourceRef::path("a.cif"), "one");
    Provenance a2 = from(SourceRef::path("a.cif"), "one");
    Provenance a3 = from(SourceRef::path("a.cif"), "two");
    Provenance memory = from(SourceRef::memory());
    Provenance named = from(SourceRef::named("model 1"));
    Provenance none = from(SourceRef::none());
    // Eight entries give five entities: a2 repeats both name and digest of a1, memory occurs
    // twice, and the null pointer goes to the missing count instead. a3 shares its name with a1
    // but stays apart because its digest differs.
    std::vector<const Provenance*> runs = {&a1, &a2, nullptr, &a3, &memory, &named, &none, &memory};
    Inputs inputs = Inputs::of(runs);
    ASSERT_EQ(inputs.entities.size(), 5u);
    EXPECT_EQ(inputs.missing, 1u);
    EXPECT_EQ(inputs.entities[0].name, "a.cif");
    EXPECT_EQ(inputs.entities[0].digest, "sha256:" + ContentDigest::of("one").hex());
    EXPECT_EQ(inputs.entities[1].name, "a.cif");
    EXPECT_NE(inputs.entities[1].digest, inputs.entities[0].digest);
    EXPECT_EQ(inputs.entities[2], (Inputs::Entity{"(memory)", std::nullopt}));
    EXPECT_EQ(inputs.entities[3].name, "model 1");
    EXPECT_EQ(inputs.entities[4].name, "(none)");

    auto files = entities(inputs);
    EXPECT_EQ(files[0].render(), R"({"@id":"#input-0","@type":"File","name":"a.cif","additionalProperty":)"
                                 R"({"@type":"PropertyValue","name":"sha256","value":"sha256:)" +
                                     ContentDigest::of("one").hex() + R"("}})");
    // The j delimiter is needed because the text itself contains a parenthesis followed by a
    // quote, which would end a plain raw string.
    EXPECT_EQ(files[2].render(), R"j({"@id":"#input-2","@type":"File","name":"(memory)"})j");

    // Memory, named and unrecorded inputs have no digest; the run without a
    // provenance counts too.
    AuditFindings findings;
    Json doc = document(RunPlan{}, findings, runs);
    // Entities are counted, not runs: (memory), model 1 and (none) make three although memory was
    // read twice, and the run without a provenance makes four.
    EXPECT_EQ(entity(doc, "#findings").find("variableMeasured")->items()[5].render(),
              R"({"@type":"PropertyValue","name":"inputs_without_sha256","value":4})");
    // Universe 2 is the null pointer, so no provenance fields are listed and a single property
    // remains.
    EXPECT_EQ(entity(doc, "#universe-2").find("additionalProperty")->items().size(), 1u);
}

// Eleven inputs are the fewest at which the two orders part: as text, "#input-10" comes between
// "#input-1" and "#input-2".
TEST(Certificate, HasPartSortsByTextWhileUniversesCountUp) {
    std::vector<Provenance> runs;
    for (int i = 0; i < 11; ++i) runs.push_back(from(SourceRef::named("in" + std::to_string(i))));
    std::vector<const Provenance*> pointers;
    // Pointers are taken only once runs is full, since a later push_back could move the elements
    // and leave them dangling.
    for (const Provenance& p : runs) pointers.push_back(&p);
    Inputs inputs = Inputs::of(pointers);
    ASSERT_EQ(inputs.entities.size(), 11u);

    std::vector<std::string> sorted;
    for (int j : {0, 1, 10, 2, 3, 4, 5, 6, 7, 8, 9}) sorted.push_back("\"#input-" + std::to_string(j) + "\"");
    std::vector<std::string> numeric;
    for (int j = 0; j <= 10; ++j) numeric.push_back("\"#input-" + std::to_string(j) + "\"");

    EXPECT_EQ(ids(*root(inputs).find("hasPart")), sorted);
    // Run 3 itself names only in3, yet its object list holds all eleven inputs, in numeric order.
    EXPECT_EQ(ids(*universe(3, pointers[3], true, inputs).find("object")), numeric);
}

TEST(Certificate, FindingsOfAnInteractionAudit) {
    RunPlan plan = altloc_by_precision();
    // The outcomes are 0 when both fields take their first or both their second value and 1
    // otherwise, so neither field explains anything alone and the whole effect is an interaction.
    auto report = audit_analyses(plan, Scripted{{0.0, 1.0, 1.0, 0.0}}, AbsoluteError{});
    ASSERT_TRUE(report.has_value());
    Json doc = document(plan, *report);
    EXPECT_EQ(text(plan, *report), doc.render());

    EXPECT_EQ(doc.pairs()[0].first, "@context");
    EXPECT_EQ(doc.find("@context")->render(), R"("https://w3id.org/ro/crate/1.1/context")");
    EXPECT_EQ(entity(doc, "ro-crate-metadata.json").render(),
              R"({"@id":"ro-crate-metadata.json","@type":"CreativeWork",)"
              R"("conformsTo":{"@id":"https://w3id.org/ro/crate/1.1"},"about":{"@id":"./"}})");

    // Every run read no input: one input, "(none)", without a digest.
    const Json& graph = *doc.find("@graph");
    std::vector<std::string> order = ids(graph);
    // The graph order is fixed: metadata descriptor, root, inputs, software, decisions in plan
    // order, universes in run order, then the audit and its findings.
    EXPECT_EQ(order, (std::vector<std::string>{R"("ro-crate-metadata.json")", R"("./")", R"("#input-0")",
                                               R"("#korvalin")", R"("#decision-altloc")", R"("#decision-precision")",
                                               R"("#universe-0")", R"("#universe-1")", R"("#universe-2")",
                                               R"("#universe-3")", R"("#audit")", R"("#findings")"}));
    EXPECT_EQ(entity(doc, "#korvalin").render(),
              R"({"@id":"#korvalin","@type":"SoftwareApplication","name":"korvalin","version":"0.6.4"})");
    EXPECT_FALSE(has_entity(doc, "#algorithm"));
    EXPECT_EQ(entity(doc, "#universe-2").find("instrument")->render(), R"([{"@id":"#korvalin"},{"@id":"#algorithm"}])");

    // The plan was given "first" and "keep-all", but the entity shows First and KeepAll, so the
    // input spelling isn't echoed. The rationale becomes the description, while the evidence
    // becomes a property after the uncertainty class.
    EXPECT_EQ(entity(doc, "#decision-altloc").render(),
              R"({"@id":"#decision-altloc","@type":"PropertyValue","name":"altloc",)"
              R"("value":["First","KeepAll"],"description":"alternate conformers are modelled",)"
              R"("additionalProperty":[{"@type":"PropertyValue","name":"uncertainty_class",)"
              R"("value":"interpretive"},{"@type":"PropertyValue","name":"evidence",)"
              R"("value":"occupancies below 1"}]})");

    const Json& u1 = entity(doc, "#universe-1");
    EXPECT_EQ(u1.find("name")->render(), R"("universe 1")");
    const auto& properties = u1.find("additionalProperty")->items();
    EXPECT_EQ(properties[0].render(), R"({"@type":"PropertyValue","name":"outcome","value":"determinate"})");
    auto fields = core::contract::serialise::fields(*report->runs[1].run.provenance);
    // The outcome takes the first place, so provenance field i sits at i + 1. The assertion on the
    // size keeps the loop from indexing past the end.
    ASSERT_EQ(properties.size(), fields.size() + 1);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(properties[i + 1].find("name")->render(), Json::text(fields[i].first).render());
        EXPECT_EQ(properties[i + 1].find("value")->render(), Json::text(fields[i].second).render());
    }

    EXPECT_EQ(entity(doc, "#audit").render(),
              R"({"@id":"#audit","@type":"OrganizeAction","name":"semantic robustness audit",)"
              R"("actionStatus":"CompletedActionStatus","instrument":{"@id":"#korvalin"},)"
              R"("object":[{"@id":"#universe-0"},{"@id":"#universe-1"},{"@id":"#universe-2"},)"
              R"({"@id":"#universe-3"},{"@id":"#input-0"}],"result":{"@id":"#findings"}})");

    std::vector<std::pair<std::string, std::string>> measured;
    for (const Json& p : entity(doc, "#findings").find("variableMeasured")->items()) {
        measured.emplace_back(p.find("name")->render(), p.find("value")->render());
    }
    // The six pair distances are 1, 1, 0, 0, 1, 1, so their mean is 4/6 and the total variation is
    // the sum of squares over the runs, 4/4 = 1. Runs 0 and 3 match the first outcome, itself
    // included, giving 2/4. Changing either field with the other fixed moves the outcome by 1, yet
    // grouping by either leaves all variation inside the groups: mean change 1, share 0. The
    // interaction takes it all, and Shapley splits it evenly.
    std::vector<std::pair<std::string, std::string>> expected = {
        {R"("metric")", R"("absolute-error")"},
        {R"("universes")", "4"},
        {R"("plan_balanced")", "true"},
        {R"("plan_skipped_combinations")", "0"},
        {R"("indeterminate_fraction")", "0"},
        {R"("inputs_without_sha256")", "1"},
        {R"("agreement_with_first")", "0.5"},
        {R"("total_variation")", "1"},
        {R"("mean_distance")", "0.6666666666666666"},
        {R"("max_distance")", "1"},
        {R"("main_effect.altloc.mean_change")", "1"},
        {R"("main_effect.altloc.share")", "0"},
        {R"("main_effect.precision.mean_change")", "1"},
        {R"("main_effect.precision.share")", "0"},
        {R"("interaction.altloc.precision")", "1"},
        {R"("higher_order")", "0"},
        {R"("shapley.altloc")", "0.5"},
        {R"("shapley.precision")", "0.5"},
        {R"("class.interpretive")", "0.5"},
        {R"("class.numerical")", "0.5"},
    };
    EXPECT_EQ(measured, expected);
    const Json& findings = entity(doc, "#findings");
    EXPECT_EQ(findings.find("name")->render(), R"("measured robustness")");
    // Root and findings must carry the same description text.
    EXPECT_EQ(findings.find("description")->render(), entity(doc, "./").find("description")->render());
}

TEST(Certificate, IndeterminateRunEndsTheFindings) {
    RunPlan plan = altloc_by_precision();
    // One indeterminate outcome in four runs gives the fraction 0.25 at index 4.
    auto report = audit_analyses(plan, Scripted{{0.0, std::nullopt, 1.0, 0.0}}, AbsoluteError{});
    ASSERT_TRUE(report.has_value());
    Json doc = document(plan, *report);
    EXPECT_EQ(entity(doc, "#universe-1").find("additionalProperty")->items()[0].render(),
              R"({"@type":"PropertyValue","name":"outcome","value":"indeterminate"})");
    EXPECT_EQ(entity(doc, "#universe-2").find("additionalProperty")->items()[0].find("value")->render(),
              R"("determinate")");
    const auto& measured = entity(doc, "#findings").find("variableMeasured")->items();
    // The list ends after agreement_with_first, which is present but null; the variation, effect
    // and Shapley entries of the previous test are left out altogether.
    ASSERT_EQ(measured.size(), 7u);
    EXPECT_EQ(measured[4].find("value")->render(), "0.25");
    EXPECT_EQ(measured[6].render(), R"({"@type":"PropertyValue","name":"agreement_with_first","value":null})");
}

TEST(Certificate, SoftwareNamesTheAlgorithmOfTheFirstRecordedRun) {
    Provenance p = Provenance(AnalysisPolicy{})
                       .with_algorithm(AlgorithmId("contacts", "2"))
                       .with_parameter("estimand", core::contract::ParameterValue::text("contact count"));
    Provenance no_estimand = Provenance(AnalysisPolicy{}).with_algorithm(AlgorithmId("sasa", "1"));
    // The leading null shows that runs without a provenance are passed over when the algorithm is
    // looked up. Its description comes from the "estimand" parameter.
    std::vector<const Provenance*> runs = {nullptr, &p};
    auto entities = software(runs);
    ASSERT_EQ(entities.size(), 2u);
    EXPECT_EQ(entities[1].render(),
              R"({"@id":"#algorithm","@type":"SoftwareApplication","name":"contacts","version":"2",)"
              R"("description":"contact count"})");
    runs = {&no_estimand};
    // A missing estimand keeps the description key with a null value rather than dropping it.
    EXPECT_EQ(software(runs)[1].find("description")->render(), "null");
    // With no provenance at all there is neither an algorithm entity nor a version to report, so
    // only the first entity remains.
    runs = {nullptr};
    entities = software(runs);
    ASSERT_EQ(entities.size(), 1u);
    EXPECT_EQ(entities[0].find("version")->render(), "null");
}

TEST(Certificate, DecisionValuesInFirstSeenOrder) {
    PolicySpace space = limited(8);
    // The third tolerance repeats the first, and the decision must list it once. Tolerances are
    // rendered as plain decimals, without an exponent.
    space.dimensions.push_back(
        *PolicyDimension::named(PolicyField::FloatTolerance, {"1e-9,1e-12", "0.5,0", "1e-9,1e-12"}));
    space.dimensions.push_back(*PolicyDimension::named(PolicyField::Model, {"first", "index:2"}));
    RunPlan plan = *std::move(space).plan();
    std::vector<Provenance> records;
    for (const AnalysisPolicy& policy : plan.policies) records.emplace_back(policy);
    std::vector<const Provenance*> runs;
    // As above, the pointers are collected after records has stopped growing.
    for (const Provenance& r : records) runs.push_back(&r);
    auto entities = decisions(plan, runs);
    ASSERT_EQ(entities.size(), 2u);
    EXPECT_EQ(entities[0].find("@id")->render(), R"("#decision-float_tolerance")");
    EXPECT_EQ(entities[0].find("value")->render(), R"(["0.000000001,0.000000000001","0.5,0"])");
    EXPECT_EQ(entities[1].find("value")->render(), R"j(["First","Index(2)"])j");
    EXPECT_EQ(entities[1].find("additionalProperty")->items()[0].find("value")->render(), R"("structural")");
}

}  // namespace
}  // namespace korvalin::audit::certificate
