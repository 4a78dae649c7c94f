// fuzz-needs: chem cif engine_data fx
// The reference texts the toolkit reads: reference tables, component
// dictionaries and embedded component definitions, and the data-store
// documents (the manifest in its TOML and JSON forms, stored tables and the
// row converters) and motif definitions in their TOML form, every reader
// on every input.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chem/provider/embedded.hpp"
#include "chem/provider/lazy.hpp"
#include "chem/provider/memory_provider.hpp"
#include "chem/radii/bond_reach.hpp"
#include "chem/radii/element_radii.hpp"
#include "chem/radii/ionic_radii.hpp"
#include "chem/radii/metal_sites.hpp"
#include "chem/radii/radius_policy.hpp"
#include "chem/radii/radius_report.hpp"
#include "cif/document/document_sink.hpp"
#include "engine/data/convert.hpp"
#include "engine/data/manifest.hpp"
#include "engine/data/render.hpp"
#include "motif_checks.hpp"
#include "fuzz_support.hpp"

// Reference-table texts over arbitrary bytes, decoded as every element-keyed
// kind: van der Waals and covalent radii, bond reach, metal sites and ionic
// radii. A decoded table must keep its kind's bounds (radii and reaches in
// (0, 20], ionic rows finite and grouped by element, one range per element
// covering every row); a refused text must name a line inside the text. The
// metal tables decoded from the bytes then serve a radius policy over every
// element.
namespace radii {

namespace {

using namespace korvalin;
using fuzz::require;

bool in_bounds(float value) { return value > 0.0f && value <= 20.0f; }

// The number of lines of the text, as the table reader counts them.
std::uint64_t line_count(std::string_view text) {
    std::uint64_t lines = 1;
    for (const char c : text) lines += c == '\n' ? 1 : 0;
    return lines;
}

template <class K>
chem::SharedTable<K> decode(std::string_view text) {
    auto decoded = chem::decode_bytes<K>(text, "fuzz", chem::TableOrigin::Memory);
    if (!decoded) {
        const auto* malformed = decoded.error().template as<chem::TableError::Malformed>();
        require(malformed != nullptr, "a text decode that fails other than as malformed");
        require(malformed->error.line <= line_count(text), "a table error past the last line");
        (void)decoded.error().to_diagnostic().to_string();
        return nullptr;
    }
    return std::move(*decoded);
}

template <class K>
void check_radii(std::string_view text) {
    const chem::SharedTable<K> table = decode<K>(text);
    if (!table) return;
    std::size_t listed = 0;
    for (std::uint8_t z = 0; z <= core::Element::MAX_ATOMIC_NUMBER; ++z) {
        if (const auto r = table->table.radius(core::Element(z))) {
            require(in_bounds(*r), "a radius out of bounds");
            ++listed;
        }
    }
    require(listed == table->table.size() && listed > 0, "a radius table that miscounts its elements");
}

}  // namespace

void run(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    check_radii<chem::VdwRadii>(text);
    check_radii<chem::CovalentRadii>(text);

    if (const auto reach = decode<chem::BondReach>(text)) {
        for (std::size_t z = 0; z <= core::Element::MAX_ATOMIC_NUMBER; ++z) {
            if (const auto r = reach->table.reach(z)) require(in_bounds(*r), "a reach out of bounds");
        }
        require(reach->table.size() > 0, "a reach table without elements");
    }

    const auto sites = decode<chem::MetalSites>(text);
    if (sites) {
        std::size_t listed = 0;
        for (std::size_t z = 0; z <= core::Element::MAX_ATOMIC_NUMBER; ++z) {
            if (const chem::MetalSite* site = sites->table.site(z)) {
                require(in_bounds(site->vdw_radius), "a metal-site radius out of bounds");
                ++listed;
            }
        }
        require(listed == sites->table.size() && listed > 0, "a metal-site table that miscounts its metals");
    }

    const auto ionic = decode<chem::IonicRadii>(text);
    if (ionic) {
        std::size_t covered = 0;
        for (std::size_t z = 0; z <= core::Element::MAX_ATOMIC_NUMBER; ++z) {
            const auto rows = ionic->table.rows(z);
            if (!rows.empty()) {
                require(rows.data() == ionic->table.rows().data() + covered, "ionic rows not grouped by element");
            }
            for (const chem::IonicRadius& row : rows) {
                require(std::isfinite(row.effective) && std::isfinite(row.crystal),
                        "an ionic radius that is not finite");
            }
            covered += rows.size();
        }
        require(covered == ionic->table.rows().size() && covered > 0, "ionic rows outside every element's range");
    }

    if (sites) {
        chem::RadiusPolicy policy;
        policy.metals.sites = sites;
        policy.metals.ionic = ionic;
        policy.fallback = ionic ? chem::MetalFallback::Ionic : chem::MetalFallback::Vdw;
        for (std::uint8_t z = 0; z <= core::Element::MAX_ATOMIC_NUMBER; ++z) {
            if (const auto r = policy.radius(core::Element(z)))
                require(std::isfinite(*r), "a policy radius not finite");
        }
        (void)chem::AppliedRadiusPolicy::of(policy).text();
    }
}

}  // namespace radii

// Component dictionaries and embedded component definitions over arbitrary
// bytes: the lazy provider (every indexed block looked up twice, with the
// same answer both times), the eager provider (its components must match the
// lazy provider's where the parser sees the blocks the index found), and the embedded definitions of the
// parsed text (a provider that is made must lower every definition it has).
// Every component handed out must keep the model's invariants.
namespace components {

namespace {

using namespace korvalin;
using fuzz::require;

void check_component(const chem::Component& component) {
    std::set<std::string_view> ids;
    for (const chem::ComponentAtom& atom : component.atom_list())
        require(ids.insert(atom.atom_id).second, "a component with a repeated atom id");
    std::set<std::pair<std::string_view, std::string_view>> pairs;
    for (const chem::ComponentBond& bond : component.bond_list()) {
        require(ids.contains(bond.atom_id_1) && ids.contains(bond.atom_id_2), "a bond to an unknown atom");
        require(bond.atom_id_1 != bond.atom_id_2, "a bond from an atom to itself");
        require(pairs
                    .emplace(std::min<std::string_view>(bond.atom_id_1, bond.atom_id_2),
                             std::max<std::string_view>(bond.atom_id_1, bond.atom_id_2))
                    .second,
                "two bonds between one pair of atoms");
        require((bond.order == chem::BondOrder::Aromatic) == bond.aromatic, "aromatic order without the flag");
    }
    for (const auto* coordinates : {component.ideal_coordinates.get(), component.model_coordinates.get()}) {
        require(coordinates == nullptr || coordinates->size() == component.atom_list().size(),
                "coordinates that do not match the atoms");
    }
}

// The kind of an answer: a component, none, or a finding's code.
std::string outcome(const chem::ComponentAnswer& answer) {
    if (!answer) {
        fuzz::render_all(std::span<const core::Diagnostic>(&answer.error(), 1), "");
        return core::to_string(answer.error().code);
    }
    if (!*answer) return "none";
    check_component(**answer);
    return "component " + (*answer)->id;
}

}  // namespace

void run(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const auto lazy = chem::LazyCifProvider::create(
        core::InputBuffer::from_vector(std::vector<std::uint8_t>(data, data + size)), "fuzz");
    std::vector<std::string> names;
    for (const chem::BlockStart& start : chem::block_starts(text)) {
        require(start.offset + 5 + start.name.size() <= text.size(), "a block name past the end");
        names.emplace_back(start.name);
    }
    require(lazy->block_count() <= names.size(), "more blocks indexed than found");
    names.emplace_back("ALA");
    for (const std::string& name : names) {
        const std::string first = outcome(lazy->get(name));
        require(outcome(lazy->get(name)) == first, "a lazy lookup changed its answer");
    }

    // The index does not lex: where the parser sees other blocks (a quoted
    // value over several lines, a header not in the first column), the lazy
    // blocks differ from the eager ones and are not compared.
    auto parsed = cif::parse(text);
    bool same_blocks = parsed.has_value() && parsed->value.blocks.size() + 1 == names.size();
    for (std::size_t i = 0; same_blocks && i + 1 < names.size(); ++i)
        same_blocks = parsed->value.blocks[i].name() == names[i];

    auto eager = chem::read_ccd(core::InputBuffer::from_vector(std::vector<std::uint8_t>(data, data + size)), "fuzz");
    if (eager) {
        for (const auto& [id, component] : eager->provider->components()) {
            check_component(*component);
            require(component->id == id, "an eager component under another id");
        }
        for (const std::string& name : names) {
            if (!same_blocks) break;
            const chem::ComponentAnswer answer = lazy->get(name);
            if (answer && *answer) {
                const chem::ComponentAnswer same = eager->provider->get(name);
                require(same && *same && (*same)->atom_list().size() == (*answer)->atom_list().size() &&
                            (*same)->bond_list().size() == (*answer)->bond_list().size() &&
                            (*same)->kind == (*answer)->kind,
                        "the eager and lazy providers disagree");
            }
        }
    }

    if (!parsed) return;
    auto embedded = chem::EmbeddedProvider::take_from(parsed->value, "embedded");
    if (!embedded) {
        require(!embedded.error().empty(), "a refusal without findings");
        fuzz::render_all(embedded.error(), "");
        return;
    }
    for (const chem::embedded::Source& source : (*embedded)->sources()) {
        for (const chem::embedded::Entry& entry : source.entries()) {
            const chem::ComponentAnswer answer = (*embedded)->get(entry.id.view());
            require(answer.has_value() && *answer != nullptr, "an accepted definition does not lower");
            check_component(**answer);
            require((*embedded)->get(entry.id.view())->get() == answer->get(), "a definition lowered twice");
        }
    }
}

}  // namespace components

// Reference-data texts over arbitrary bytes: the manifest loader in both
// syntaxes (an accepted manifest holds only entries that pass their checks,
// under distinct names), the stored-table reader, and the two row converters,
// whose rows must read back as exactly as many rows once rendered.
namespace reference_data {

namespace {

using namespace korvalin;
using namespace korvalin::engine::data;
using fuzz::require;

const Entry& sample_entry() {
    static const Entry entry = [] {
        Entry e;
        e.name = "fuzz";
        e.version = "1";
        e.url = "https://example.org/fuzz";
        e.licence = "CC0-1.0";
        e.sha256 = std::string(64, 'F');
        e.extension = "rows";
        return e;
    }();
    return entry;
}

void check_manifest(std::string_view path, std::string_view text) {
    auto manifest = Manifest::parse(path, text);
    if (!manifest) {
        require(manifest.error().message().starts_with("manifest "), "a manifest error without its prefix");
        return;
    }
    std::set<std::string_view> names;
    for (const Entry& entry : manifest->entries()) {
        require(!entry_fault(entry).has_value(), "an accepted entry that fails its checks");
        require(names.insert(entry.name).second, "an accepted manifest with a repeated name");
        require(manifest->entry(entry.name).value() == &entry, "a lookup that finds another entry");
    }
}

// Rendered rows without a colon read back one for one.
void check_rows(const std::vector<std::string>& rows) {
    auto stored = read_back(table_text(sample_entry(), rows));
    require(stored.has_value(), "rendered rows that do not read back");
    require(stored->rows == rows.size(), "rendered rows counted differently");
    require(stored->identity.name == "fuzz" && stored->source_sha256 == std::string(64, 'f'),
            "a rendered header read back differently");
}

}  // namespace

void run(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    check_manifest("fuzz.toml", text);
    check_manifest("fuzz.json", text);
    fuzz::check_motif_document(fx::read_toml_document(text));

    if (auto stored = read_back(text)) {
        for (std::string_view value : {stored->identity.name, stored->identity.version, stored->identity.licence})
            require(!value.empty(), "a stored header without a value");
    } else {
        require(!stored.error().message.empty(), "a read-back error without a message");
    }

    const std::vector<std::string> tsv = tab_rows(text);
    const std::vector<std::string> bare = bare_rows(text);
    require(bare.size() <= tsv.size(), "more bare rows than rows");
    check_rows(bare);

    if (auto rows = stereo_chemical_props(text)) {
        std::vector<std::string> plain;
        for (const std::string& row : *rows) {
            require(row.starts_with("bond\t") || row.starts_with("angle\t"), "a parameter row of no section");
            if (row.find(':') == std::string::npos) plain.push_back(row);
        }
        check_rows(plain);
    }
}

}  // namespace reference_data

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    radii::run(data, size);
    components::run(data, size);
    reference_data::run(data, size);
    return 0;
}
