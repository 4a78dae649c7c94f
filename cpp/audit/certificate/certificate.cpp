/*
 * Builds the certificate as one JSON graph from a run plan, the audit findings and the provenance
 * of each run. `document` first reduces the provenances to a list of distinct inputs, then passes
 * that same list to the builders that refer to inputs, so an "#input-j" means the same entity
 * wherever it appears. Entities refer to each other only through their "@id" strings, so an id
 * changed in one builder must be changed in those that cite it. A null provenance is accepted
 * throughout: it still yields a universe and is counted among the inputs without a digest. Apart
 * from the file dates read by `date_published`, the content comes from the arguments and fixed
 * text.
 */
#include "audit/certificate/certificate.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "core/contract/serialise.hpp"

namespace korvalin::audit::certificate {
namespace {

using core::contract::field_name;
using core::contract::SourceRef;

// Shared by the root dataset and the findings dataset, so both state the same limits on what the
// numbers mean.
constexpr std::string_view kDescription =
    "This certificate measures how far the answer moves when the listed decisions change. It "
    "does not say which choice is correct, and a decision not listed was not varied.";

std::string numbered(std::string_view prefix, std::size_t n) {
    std::string out(prefix);
    out += std::to_string(n);
    return out;
}

// `j` is the index in Inputs::entities. The entity itself and each reference to it build their id
// here, which keeps them equal.
std::string input_id(std::size_t j) { return numbered("#input-", j); }

// A JSON text of a fixed or borrowed string.
Json str(std::string_view value) { return Json::text(std::string(value)); }

// Json holds numbers as double, so a count stays exact up to 2^53.
Json count(std::size_t n) { return Json::number(static_cast<double>(n)); }

// Only a path or a named source has a text of its own. The other kinds get a fixed name in
// parentheses, so distinct in-memory inputs can be told apart only by their digest.
std::string input_name(const SourceRef& source) {
    switch (source.kind) {
        case SourceRef::Kind::Path:
        case SourceRef::Kind::Named: return source.text;
        case SourceRef::Kind::Memory: return "(memory)";
        case SourceRef::Kind::None: break;
    }
    return "(none)";
}

// Skips leading runs without a provenance. The pointer refers to the caller's record and is null
// when no run has one.
const Provenance* first_recorded(Provenances provenances) {
    for (const Provenance* p : provenances) {
        if (p != nullptr) return p;
    }
    return nullptr;
}

// The texts a provenance records for one decision. float_tolerance is
// recorded as two numbers; its value is "<relative>,<absolute>", the form
// that names it in a policy space.
std::optional<std::string> recorded_value(const std::vector<std::pair<std::string, std::string>>& fields,
                                          PolicyField field) {
    // Returns a pointer into `fields`, valid while that vector is unchanged; the first pair with
    // the key wins.
    auto lookup = [&fields](std::string_view key) -> const std::string* {
        for (const auto& [name, value] : fields) {
            if (name == key) return &value;
        }
        return nullptr;
    };
    if (field == PolicyField::FloatTolerance) {
        const std::string* relative = lookup("policy.float_tolerance.relative");
        const std::string* absolute = lookup("policy.float_tolerance.absolute");
        // Half a tolerance is treated as no recorded value, so a decision never lists an
        // incomplete pair.
        if (relative == nullptr || absolute == nullptr) return std::nullopt;
        // With relative "1e-9" and absolute "0" the value is "1e-9,0".
        return *relative + "," + *absolute;
    }
    std::string key = "policy.";
    key += field_name(field);
    if (const std::string* value = lookup(key)) return *value;
    return std::nullopt;
}

// `runs` is the number of universes, including those without a provenance. The entries are pushed
// in a fixed order, so equal findings give the same sequence of names.
Json findings_dataset(const RunPlan& plan, const AuditFindings& findings, const Inputs& inputs, std::size_t runs) {
    Json measured = Json::array();
    auto add = [&measured](std::string_view name, Json value) { measured.push(property(name, std::move(value))); };
    add("metric", str(findings.metric));
    add("universes", count(runs));
    add("plan_balanced", Json::boolean(plan.balanced));
    add("plan_skipped_combinations", count(plan.skipped));
    // With no runs the fraction is 0 rather than 0/0, which would be NaN and be written as null.
    add("indeterminate_fraction",
        Json::number(runs == 0 ? 0.0 : static_cast<double>(findings.indeterminate.size()) / static_cast<double>(runs)));
    // Mixes two units: a run without a provenance counts each time, a distinct input without a
    // digest counts once. Two runs on the same undigested memory input plus one run without a
    // record give 1 + 1 = 2.
    std::size_t without_digest = inputs.missing;
    for (const auto& entity : inputs.entities) without_digest += entity.digest ? 0 : 1;
    add("inputs_without_sha256", count(without_digest));
    if (findings.distances_to_first) {
        const std::vector<double>& d = *findings.distances_to_first;
        // Only a distance of exactly 0 counts as agreement; there is no tolerance. Distances {0,
        // 0, 0.5, 1} give 2 / 4 = 0.5, and an empty list counts as full agreement, 1.
        std::size_t zeros = static_cast<std::size_t>(std::count(d.begin(), d.end(), 0.0));
        add("agreement_with_first",
            Json::number(d.empty() ? 1.0 : static_cast<double>(zeros) / static_cast<double>(d.size())));
    } else {
        // Null keeps the name present while showing that no distances were available, which
        // differs from an agreement of 0.
        add("agreement_with_first", Json());
    }

    // Without a decomposition these names are left out altogether, unlike the agreement above,
    // which stays as null.
    if (const auto& dec = findings.decomposition) {
        add("total_variation", Json::number(dec->total_variation));
        add("mean_distance", Json::number(dec->mean_distance));
        add("max_distance", Json::number(dec->max_distance));
        for (const Effect& e : dec->effects) {
            std::string prefix = "main_effect.";
            prefix += field_name(e.field);
            add(prefix + ".mean_change", Json::number(e.mean_change));
            add(prefix + ".share", Json::number(e.share));
        }
        for (const Interaction& x : dec->interactions) {
            std::string name = "interaction.";
            name += field_name(x.first);
            name += '.';
            name += field_name(x.second);
            add(name, Json::number(x.share));
        }
        add("higher_order", Json::number(dec->higher_order));
        // The attribution pairs hold the share first and the field or class second, hence the
        // order of the bindings.
        for (const auto& [share, field] : dec->shapley) {
            add(std::string("shapley.") + std::string(field_name(field)), Json::number(share));
        }
        for (const auto& [share, cls] : dec->by_class) {
            add(std::string("class.") + std::string(class_name(cls)), Json::number(share));
        }
    }

    return Json::object()
        .set("@id", str("#findings"))
        .set("@type", str("Dataset"))
        .set("name", str("measured robustness"))
        .set("description", str(kDescription))
        .set("variableMeasured", std::move(measured));
}

}  // namespace

// Scans the entities found so far for every run, so the work grows with runs times distinct
// inputs. The order of first appearance fixes each input's index and with it its id.
Inputs Inputs::of(Provenances provenances) {
    Inputs out;
    for (const Provenance* p : provenances) {
        if (p == nullptr) {
            ++out.missing;
            continue;
        }
        Entity entity{input_name(p->source), std::nullopt};
        // An input without a digest keeps an empty optional, so it never merges with one of the
        // same name that has a digest.
        if (p->input_digest) entity.digest = "sha256:" + p->input_digest->hex();
        if (std::find(out.entities.begin(), out.entities.end(), entity) == out.entities.end()) {
            out.entities.push_back(std::move(entity));
        }
    }
    return out;
}

std::vector<Json> entities(const Inputs& inputs) {
    std::vector<Json> out;
    out.reserve(inputs.entities.size());
    for (std::size_t j = 0; j < inputs.entities.size(); ++j) {
        Json entity = Json::object()
                          .set("@id", Json::text(input_id(j)))
                          .set("@type", str("File"))
                          .set("name", str(inputs.entities[j].name));
        // The property is omitted, not written as null, when no digest was recorded.
        if (const auto& digest = inputs.entities[j].digest) {
            entity.set("additionalProperty", property("sha256", str(*digest)));
        }
        out.push_back(std::move(entity));
    }
    return out;
}

Json property(std::string_view name, Json value) {
    return Json::object().set("@type", str("PropertyValue")).set("name", str(name)).set("value", std::move(value));
}

Json descriptor() {
    return Json::object()
        .set("@id", str("ro-crate-metadata.json"))
        .set("@type", str("CreativeWork"))
        .set("conformsTo", Json::id(std::string(kProfile)))
        .set("about", Json::id("./"));
}

std::string date_published(const Inputs& inputs) {
    // The newest modification day of the inputs that are files here: the
    // same inputs give the same certificate. Inputs held in memory have no
    // date of their own; the start of the POSIX clock stands for it.
    std::optional<std::int64_t> newest;
    for (const Inputs::Entity& entity : inputs.entities) {
        struct stat info{};
        // A name with an embedded NUL would be cut short by c_str() and could match a different
        // file, so it is skipped before stat is called. Directories and other non-regular files
        // are ignored too. Relative names resolve against the process's current directory.
        if (entity.name.empty() || entity.name.find('\0') != std::string::npos ||
            ::stat(entity.name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        const std::int64_t seconds = info.st_mtim.tv_sec;
        if (!newest || seconds > *newest) newest = seconds;
    }
    // Rounds down to whole days also before 1970. Second -1 gives (-1 - 86399) / 86400 = -1, the
    // last day of 1969, where plain division would truncate to day 0.
    const std::int64_t days = newest ? (*newest >= 0 ? *newest / 86400 : (*newest - 86399) / 86400) : 0;
    // Civil date of a day count from 1970-01-01 (proleptic Gregorian).
    const std::int64_t z = days + 719468;
    // Eras are 400-year blocks of 146097 days, and the years inside them start on 1 March, so a
    // leap day falls at the end of a year. Day 0 gives z = 719468, era = 4 and doe = 135080.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Removes the leap days before dividing by 365, which leaves a year of the era in 0..399. For
    // doe = 135080 this is (135080 - 92 + 3 - 0) / 365 = 369, and doy below becomes 306.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, so January is 10 and February 11. For doy = 306, mp = 10, day
    // = 306 - 306 + 1 = 1 and month = 1.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year that began before them, so they need one
    // more: 369 + 1600 + 1 = 1970.
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[32];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day));
    return text;
}

Json root(const Inputs& inputs) {
    std::vector<std::pair<std::string, Json>> parts;
    parts.reserve(inputs.entities.size());
    for (std::size_t j = 0; j < inputs.entities.size(); ++j) {
        Json ref = Json::id(input_id(j));
        // The key is rendered before `ref` is moved into the pair. Sorting by text is not numeric:
        // "#input-10" comes before "#input-2".
        std::string key = ref.render();
        parts.emplace_back(std::move(key), std::move(ref));
    }
    std::stable_sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json has_part = Json::array();
    for (auto& [key, ref] : parts) has_part.push(std::move(ref));
    return Json::object()
        .set("@id", str("./"))
        .set("@type", str("Dataset"))
        .set("name", str("Semantic robustness certificate"))
        .set("description", str(kDescription))
        .set("datePublished", Json::text(date_published(inputs)))
        .set("hasPart", std::move(has_part))
        .set("mentions", Json::array({Json::id("#audit")}));
}

// Takes version and algorithm from the first recorded provenance alone; later records are not
// compared with it. With no record, the version is null and there is no algorithm entity.
std::vector<Json> software(Provenances provenances) {
    const Provenance* first = first_recorded(provenances);
    std::vector<Json> out;
    out.push_back(Json::object()
                      .set("@id", str("#korvalin"))
                      .set("@type", str("SoftwareApplication"))
                      .set("name", str("korvalin"))
                      .set("version", first ? str(first->version) : Json()));
    if (first != nullptr && first->algorithm) {
        auto estimand = first->estimand();
        out.push_back(Json::object()
                          .set("@id", str("#algorithm"))
                          .set("@type", str("SoftwareApplication"))
                          .set("name", str(first->algorithm->name))
                          .set("version", str(first->algorithm->version))
                          .set("description", estimand ? str(*estimand) : Json()));
    }
    return out;
}

std::vector<Json> decisions(const RunPlan& plan, Provenances provenances) {
    // Each record is turned into fields once here, then searched for every decision. Runs without
    // a provenance add nothing.
    std::vector<std::vector<std::pair<std::string, std::string>>> records;
    for (const Provenance* p : provenances) {
        if (p != nullptr) records.push_back(core::contract::serialise::fields(*p));
    }
    std::vector<Json> out;
    out.reserve(plan.decisions.size());
    for (const Decision& decision : plan.decisions) {
        std::vector<std::string> seen;
        for (const auto& record : records) {
            auto value = recorded_value(record, decision.field);
            // Values are compared as text, so two spellings of one number would be listed
            // separately. A decision that no run recorded gets an empty array.
            if (value && std::find(seen.begin(), seen.end(), *value) == seen.end()) {
                seen.push_back(std::move(*value));
            }
        }
        Json values = Json::array();
        for (std::string& v : seen) values.push(Json::text(std::move(v)));
        std::string_view name = field_name(decision.field);
        out.push_back(Json::object()
                          .set("@id", Json::text("#decision-" + std::string(name)))
                          .set("@type", str("PropertyValue"))
                          .set("name", str(name))
                          .set("value", std::move(values))
                          .set("description", str(decision.rationale))
                          .set("additionalProperty",
                               Json::array({property("uncertainty_class", str(class_name(decision.uncertainty_class))),
                                            property("evidence", str(decision.evidence))})));
    }
    return out;
}

Json universe(std::size_t i, const Provenance* provenance, bool determinate, const Inputs& inputs) {
    Json object = Json::array();
    for (std::size_t j = 0; j < inputs.entities.size(); ++j) object.push(Json::id(input_id(j)));
    Json properties = Json::array();
    // The outcome comes first and is present even without a provenance, so such a run still states
    // whether it was determinate.
    properties.push(property("outcome", str(determinate ? "determinate" : "indeterminate")));
    if (provenance != nullptr) {
        for (auto& [name, value] : core::contract::serialise::fields(*provenance)) {
            properties.push(property(name, Json::text(std::move(value))));
        }
    }
    return Json::object()
        .set("@id", Json::text(numbered("#universe-", i)))
        .set("@type", str("CreateAction"))
        .set("name", Json::text(numbered("universe ", i)))
        .set("actionStatus", str("CompletedActionStatus"))
        .set("instrument", Json::array({Json::id("#korvalin"), Json::id("#algorithm")}))
        .set("object", std::move(object))
        .set("additionalProperty", std::move(properties));
}

Json document(const RunPlan& plan, const AuditFindings& findings, Provenances provenances) {
    // Computed once for the whole graph, because the indices in this list are the input ids.
    Inputs inputs = Inputs::of(provenances);
    Json graph = Json::array();
    graph.push(descriptor());
    graph.push(root(inputs));
    for (Json& e : entities(inputs)) graph.push(std::move(e));
    for (Json& e : software(provenances)) graph.push(std::move(e));
    for (Json& e : decisions(plan, provenances)) graph.push(std::move(e));
    std::size_t runs = provenances.size();
    for (std::size_t i = 0; i < runs; ++i) {
        // Binary search needs `findings.indeterminate` to hold run indices in ascending order; an
        // unsorted list could mislabel runs.
        bool determinate = !std::binary_search(findings.indeterminate.begin(), findings.indeterminate.end(), i);
        graph.push(universe(i, provenances[i], determinate, inputs));
    }

    // The audit action refers to universes first, then inputs, using the same numbering as the
    // entities pushed above.
    Json object = Json::array();
    for (std::size_t i = 0; i < runs; ++i) object.push(Json::id(numbered("#universe-", i)));
    for (std::size_t j = 0; j < inputs.entities.size(); ++j) object.push(Json::id(input_id(j)));
    graph.push(Json::object()
                   .set("@id", str("#audit"))
                   .set("@type", str("OrganizeAction"))
                   .set("name", str("semantic robustness audit"))
                   .set("actionStatus", str("CompletedActionStatus"))
                   .set("instrument", Json::id("#korvalin"))
                   .set("object", std::move(object))
                   .set("result", Json::id("#findings")));
    graph.push(findings_dataset(plan, findings, inputs, runs));

    return Json::object().set("@context", str(kContext)).set("@graph", std::move(graph));
}

std::string text(const RunPlan& plan, const AuditFindings& findings, Provenances provenances) {
    return document(plan, findings, provenances).render();
}

}  // namespace korvalin::audit::certificate
