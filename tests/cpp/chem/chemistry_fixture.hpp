#pragma once
// Helpers of the component-chemistry and carbohydrate tests: component
// definitions written as C++ values, providers over them (one that counts its
// lookups, one that fails for an identifier), and bond tables.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chem/provider/memory_provider.hpp"
#include "core/bond/bond_table.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::chem::testing {

struct DefAtom {
    std::string id;
    std::string element = "C";
    std::int8_t charge = 0;
    bool aromatic = false;
    bool leaving = false;
    AtomStereo stereo = AtomStereo::None;
    core::Vec3f xyz{0, 0, 0};  // the ideal coordinates
};

struct DefBond {
    std::string a;
    std::string b;
    BondOrder order = BondOrder::Single;
};

// A definition; `coordinates` false leaves both coordinate sets out.
inline ComponentRef definition(std::string id, ComponentKind kind, const std::vector<DefAtom>& atoms,
                               const std::vector<DefBond>& bonds = {}, bool coordinates = true) {
    auto c = std::make_shared<Component>();
    c->id = std::move(id);
    c->kind = kind;
    std::vector<ComponentAtom> list;
    ComponentCoordinates xyz;
    for (const DefAtom& a : atoms) {
        ComponentAtom atom;
        atom.atom_id = a.id;
        atom.element = core::Element::from_symbol(a.element).value_or(core::Element::unknown());
        atom.formal_charge = a.charge;
        atom.aromatic = a.aromatic;
        atom.leaving = a.leaving;
        atom.stereo = a.stereo;
        list.push_back(std::move(atom));
        xyz.push_back(a.xyz);
    }
    std::vector<ComponentBond> bond_list;
    for (const DefBond& b : bonds) {
        ComponentBond bond;
        bond.atom_id_1 = b.a;
        bond.atom_id_2 = b.b;
        bond.order = b.order;
        bond.aromatic = b.order == BondOrder::Aromatic;
        bond_list.push_back(std::move(bond));
    }
    c->atoms = std::make_shared<const std::vector<ComponentAtom>>(std::move(list));
    c->bonds = std::make_shared<const std::vector<ComponentBond>>(std::move(bond_list));
    if (coordinates) c->ideal_coordinates = std::make_shared<const ComponentCoordinates>(std::move(xyz));
    return c;
}

inline std::shared_ptr<const MemoryProvider> provider_of(const std::vector<ComponentRef>& components,
                                                         std::string version = "test-1") {
    ComponentMap map;
    for (const ComponentRef& c : components) map.emplace(c->id, c);
    return std::make_shared<const MemoryProvider>(std::move(version), std::move(map));
}

// A provider that counts how often each identifier is asked for, and fails
// for one identifier when told to.
class CountingProvider : public ComponentProvider {
public:
    CountingProvider(std::shared_ptr<const ComponentProvider> inner, std::string failing = {})
        : inner_(std::move(inner)), failing_(std::move(failing)) {}

    ComponentAnswer get(std::string_view id) const override {
        {
            std::lock_guard lock(mutex_);
            ++asked_[std::string(id)];
        }
        if (!failing_.empty() && id == failing_) {
            return std::unexpected(core::Diagnostic(core::Code::error(2201)).with_message("broken definition"));
        }
        return inner_->get(id);
    }
    std::string_view version() const override { return inner_->version(); }

    std::map<std::string, int> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    std::shared_ptr<const ComponentProvider> inner_;
    std::string failing_;
    mutable std::mutex mutex_;
    mutable std::map<std::string, int> asked_;
};

struct BondRow {
    std::uint32_t a;
    std::uint32_t b;
    core::BondOrder order = core::BondOrder::Single;
    core::BondProvenance provenance = core::BondProvenance::File;
    std::string kind = {};
};

// A bond table of these bonds (kinds interned into `data`).
inline void set_bonds(core::StructureData& data, const std::vector<BondRow>& bonds) {
    core::BondTableBuilder builder;
    for (const BondRow& b : bonds) {
        core::OptionalSymbol kind;
        if (!b.kind.empty()) kind = core::OptionalSymbol(*data.symbols.intern(b.kind));
        builder.push(core::BondRecord{core::AtomIndex(b.a), core::AtomIndex(b.b), kind, b.order, b.provenance});
    }
    data.bonds = std::move(builder).finish_with_availability(true);
}

// The bonds of a table as (first, second, order, provenance) tuples.
inline std::vector<std::tuple<std::uint32_t, std::uint32_t, int, int>> bond_tuples(const core::BondTable& table) {
    std::vector<std::tuple<std::uint32_t, std::uint32_t, int, int>> out;
    for (const core::BondRecord& r : table.rows()) {
        out.emplace_back(r.atom_a.value(), r.atom_b.value(), static_cast<int>(r.order), static_cast<int>(r.provenance));
    }
    return out;
}

// "W3302 left residue=0 right residue=1 reason=too far": a finding's kind,
// number and context items in order.
inline std::string describe(const core::Diagnostic& d) {
    std::string text = d.code.is_warning() ? "W" : "E";
    text += std::to_string(d.code.number);
    for (const auto& item : d.context) text.append(" ").append(item.label).append("=").append(item.value);
    return text;
}

inline std::vector<std::string> describe_all(const std::vector<core::Diagnostic>& findings) {
    std::vector<std::string> out;
    for (const auto& d : findings) out.push_back(describe(d));
    return out;
}

}  // namespace korvalin::chem::testing
