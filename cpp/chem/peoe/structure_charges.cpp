// Structure partial charges: file charges, or PEOE over the residues'
// component definitions joined by the structure's bonds.

#include "chem/peoe/structure_charges.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>

#include "core/contract/policy_fields.hpp"
#include "core/structure/handles.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::chem::peoe {
namespace {

using Kind = PartialChargeError::Kind;

std::unexpected<PartialChargeError> error(Kind kind, std::string component = {}, std::string atom = {}) {
    PartialChargeError e;
    e.kind = kind;
    e.component = std::move(component);
    e.atom = std::move(atom);
    return std::unexpected(std::move(e));
}

std::unexpected<PartialChargeError> peoe_error(PeoeError p) {
    PartialChargeError e;
    e.kind = Kind::Peoe;
    e.peoe = std::move(p);
    return std::unexpected(std::move(e));
}

unsigned multiplicity(BondOrder order) noexcept {
    switch (order) {
        case BondOrder::Double:
        case BondOrder::Aromatic:
            return 2;
        case BondOrder::Triple:
        case BondOrder::Quadruple:
            return 3;
        default:
            return 1;
    }
}

std::optional<std::expected<StructureCharges, PartialChargeError>> file_charges(const core::StructureData& data) {
    const core::AtomAnnotation* column = data.annotations.get("charge");
    if (column == nullptr) return std::nullopt;
    const auto* reals = column->get_if<core::RealColumn>();
    const std::uint32_t n = data.atom_count();
    if (reals == nullptr || reals->row_count() != n || reals->values.size() != n) {
        return error(Kind::InvalidFileCharges);
    }
    StructureCharges result;
    result.values.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        const auto v = reals->value(i);
        if (!v || !std::isfinite(*v)) return error(Kind::InvalidFileCharges);
        result.values.push_back(*v);
    }
    return result;
}

class ChargeGraph {
public:
    ChargeGraph(const core::StructureData& data, const ComponentProvider& provider)
        : data_(data), provider_(provider), slots_(data.atom_count()) {
        const std::uint32_t n = data.atom_count();
        residue_of_.assign(n, kNoResidue);
        for (std::uint32_t i = 0; i < n; ++i) {
            const auto residue = core::AtomRef(data, core::AtomIndex(i)).residue();
            if (residue) residue_of_[i] = residue->index().value();
        }
    }

    std::expected<void, PartialChargeError> add_residue(std::uint32_t r) {
        const core::ResidueRef residue(data_, core::ResidueIndex(r));
        const std::string name(residue.name().value_or(""));
        auto component = lookup(name);
        if (!component) return std::unexpected(std::move(component.error()));
        const Component& def = **component;
        const auto atoms = def.atom_list();

        // Component atom names, the later of two equal names winning.
        std::map<std::string_view, std::size_t> by_name;
        for (std::size_t k = 0; k < atoms.size(); ++k) by_name[atoms[k].atom_id] = k;

        const core::ChildRange range = residue.atom_range();
        std::map<std::string_view, std::uint32_t> present;
        for (std::uint32_t i = range.first; i < range.end; ++i) {
            const core::AtomRef atom(data_, core::AtomIndex(i));
            const auto atom_name = atom.name();
            if (!atom_name) return error(Kind::UnknownAtom, def.id, "");
            if (present.contains(*atom_name)) return error(Kind::AmbiguousAtom, def.id, std::string(*atom_name));
            const auto it = by_name.find(*atom_name);
            const auto element = atom.element();
            if (it == by_name.end() || !element || atoms[it->second].element != *element) {
                return error(Kind::UnknownAtom, def.id, std::string(*atom_name));
            }
            present.emplace(*atom_name, i);
        }

        // Residue atoms bonded to an atom of another residue.
        std::map<std::string_view, bool> linked;
        const core::BondAdjacency& adjacency = data_.bonds.adjacency(data_.atom_count());
        for (const auto& [atom_name, i] : present) {
            for (const core::AtomIndex other : adjacency.neighbours(i)) {
                const std::uint32_t o = other.value();
                if (o < residue_of_.size() && residue_of_[o] != kNoResidue && residue_of_[o] != r) linked[atom_name] = true;
            }
        }

        const std::vector<bool> retained = retained_atoms(def, by_name, present, linked);
        auto inputs = component_inputs_retained(def, retained);
        if (!inputs) return peoe_error(std::move(inputs.error()));

        const std::size_t base = atoms_.size();
        std::size_t k = 0;
        for (std::size_t c = 0; c < atoms.size(); ++c) {
            if (!retained[c]) continue;
            const auto here = present.find(atoms[c].atom_id);
            if (here != present.end()) {
                slots_[here->second] = base + k;
                owners_.push_back(here->second);
            } else if (atoms[c].element.atomic_number() == 1) {
                std::optional<std::uint32_t> owner;
                std::size_t partners = 0;
                for (const ComponentBond& bond : def.bond_list()) {
                    std::string_view other;
                    if (bond.atom_id_1 == atoms[c].atom_id) other = bond.atom_id_2;
                    else if (bond.atom_id_2 == atoms[c].atom_id) other = bond.atom_id_1;
                    else continue;
                    const auto p = present.find(other);
                    if (p == present.end()) continue;
                    ++partners;
                    owner = p->second;
                }
                if (partners != 1) return error(Kind::MissingAtom, def.id, atoms[c].atom_id);
                owners_.push_back(*owner);
            } else {
                return error(Kind::MissingAtom, def.id, atoms[c].atom_id);
            }
            ++k;
        }
        atoms_.insert(atoms_.end(), inputs->first.begin(), inputs->first.end());
        for (const PeoeBond& b : inputs->second) {
            bonds_.push_back({std::min(b.first, b.second) + base, std::max(b.first, b.second) + base});
        }
        return {};
    }

    std::expected<void, PartialChargeError> add_structure_bonds() {
        const core::BondTable& table = data_.bonds;
        for (std::size_t j = 0; j < table.size(); ++j) {
            const core::BondRecord row = table.row(j);
            const std::uint32_t a = row.atom_a.value();
            const std::uint32_t b = row.atom_b.value();
            if (a >= slots_.size() || b >= slots_.size() || !slots_[a] || !slots_[b]) {
                return error(Kind::MissingTopology);
            }
            bonds_.push_back({std::min(*slots_[a], *slots_[b]), std::max(*slots_[a], *slots_[b])});
        }
        std::sort(bonds_.begin(), bonds_.end(), [](const PeoeBond& x, const PeoeBond& y) {
            return x.first != y.first ? x.first < y.first : x.second < y.second;
        });
        bonds_.erase(std::unique(bonds_.begin(), bonds_.end(),
                                 [](const PeoeBond& x, const PeoeBond& y) {
                                     return x.first == y.first && x.second == y.second;
                                 }),
                     bonds_.end());
        return {};
    }

    std::expected<std::vector<double>, PartialChargeError> charges(const PeoeOptions& options) const {
        auto computed = peoe_charges(atoms_, bonds_, options);
        if (!computed) return peoe_error(std::move(computed.error()));
        std::vector<double> values(slots_.size(), 0.0);
        for (std::size_t p = 0; p < computed->size(); ++p) values[owners_[p]] += (*computed)[p];
        return values;
    }

private:
    static constexpr std::uint32_t kNoResidue = 0xFFFFFFFFU;

    std::expected<ComponentRef, PartialChargeError> lookup(const std::string& name) {
        if (const auto it = cache_.find(name); it != cache_.end()) return it->second;
        auto answer = provider_.get(name);
        if (!answer) {
            PartialChargeError e;
            e.kind = Kind::Provider;
            e.diagnostic = std::move(answer.error());
            return std::unexpected(std::move(e));
        }
        if (!*answer) return error(Kind::UnknownComponent, name);
        cache_.emplace(name, *answer);
        return *answer;
    }

    // Drops the leaving atoms next to a link and the hydrogens and leaving
    // atoms that hang only on dropped atoms; present atoms always stay.
    static std::vector<bool> retained_atoms(const Component& def, const std::map<std::string_view, std::size_t>& by_name,
                                            const std::map<std::string_view, std::uint32_t>& present,
                                            const std::map<std::string_view, bool>& linked) {
        const auto atoms = def.atom_list();
        std::vector<bool> retained(atoms.size(), true);
        if (def.bond_list().empty()) return retained;
        bool changed = true;
        while (changed) {
            changed = false;
            for (const ComponentBond& bond : def.bond_list()) {
                const std::string_view ends[2] = {bond.atom_id_1, bond.atom_id_2};
                for (int d = 0; d < 2; ++d) {
                    const auto x = by_name.find(ends[d]);
                    const auto y = by_name.find(ends[1 - d]);
                    if (x == by_name.end() || y == by_name.end()) continue;
                    if (!retained[x->second] || present.contains(ends[d])) continue;
                    const ComponentAtom& ax = atoms[x->second];
                    const bool drop = (ax.leaving && linked.contains(ends[1 - d])) ||
                                      (!retained[y->second] && (ax.leaving || ax.element.atomic_number() == 1));
                    if (drop) {
                        retained[x->second] = false;
                        changed = true;
                    }
                }
            }
        }
        return retained;
    }

    const core::StructureData& data_;
    const ComponentProvider& provider_;
    std::vector<std::optional<std::size_t>> slots_;
    std::vector<std::uint32_t> residue_of_;
    std::vector<PeoeAtom> atoms_;
    std::vector<PeoeBond> bonds_;
    std::vector<std::uint32_t> owners_;
    std::map<std::string, ComponentRef, std::less<>> cache_;
};

}  // namespace

std::expected<std::pair<std::vector<PeoeAtom>, std::vector<PeoeBond>>, PeoeError> component_inputs_retained(
    const Component& component, const std::vector<bool>& retained) {
    const auto atoms = component.atom_list();
    const auto keep = [&](std::size_t k) { return retained.empty() || (k < retained.size() && retained[k]); };
    std::map<std::string_view, std::size_t> index;
    for (std::size_t k = 0; k < atoms.size(); ++k) {
        if (!index.emplace(atoms[k].atom_id, k).second) {
            PeoeError e;
            e.kind = PeoeError::Kind::DuplicateAtomName;
            e.atom_name = atoms[k].atom_id;
            return std::unexpected(std::move(e));
        }
    }
    std::vector<std::size_t> number(atoms.size(), 0);
    std::size_t count = 0;
    for (std::size_t k = 0; k < atoms.size(); ++k) {
        if (keep(k)) number[k] = count++;
    }
    struct Kept {
        std::size_t partner;
        BondOrder order;
    };
    std::vector<std::vector<Kept>> kept(atoms.size());
    std::vector<PeoeBond> bonds;
    for (const ComponentBond& bond : component.bond_list()) {
        const auto a = index.find(bond.atom_id_1);
        if (a == index.end()) {
            PeoeError e;
            e.kind = PeoeError::Kind::UnknownBondAtom;
            e.atom_name = bond.atom_id_1;
            return std::unexpected(std::move(e));
        }
        const auto b = index.find(bond.atom_id_2);
        if (b == index.end()) {
            PeoeError e;
            e.kind = PeoeError::Kind::UnknownBondAtom;
            e.atom_name = bond.atom_id_2;
            return std::unexpected(std::move(e));
        }
        if (a->second == b->second) {
            PeoeError e;
            e.kind = PeoeError::Kind::SelfBond;
            e.atom = a->second;
            return std::unexpected(std::move(e));
        }
        if (!keep(a->second) || !keep(b->second)) continue;
        kept[a->second].push_back({b->second, bond.order});
        kept[b->second].push_back({a->second, bond.order});
        bonds.push_back({number[a->second], number[b->second]});
    }
    std::vector<PeoeAtom> out;
    out.reserve(count);
    for (std::size_t k = 0; k < atoms.size(); ++k) {
        if (!keep(k)) continue;
        bool aromatic = atoms[k].aromatic;
        unsigned m = 1;
        std::size_t oxygens = 0;
        for (const Kept& e : kept[k]) {
            aromatic = aromatic || e.order == BondOrder::Aromatic;
            m = std::max(m, multiplicity(e.order));
            oxygens += atoms[e.partner].element.atomic_number() == 8 ? 1 : 0;
        }
        const auto row = peoe_parameter_row(atoms[k].element.atomic_number(), aromatic, m, oxygens);
        if (!row) {
            PeoeError e;
            e.kind = PeoeError::Kind::UnsupportedAtom;
            e.atom = k;
            e.element = atoms[k].element;
            e.environment = kUnparameterised;
            return std::unexpected(std::move(e));
        }
        out.push_back({static_cast<double>(atoms[k].formal_charge), *row});
    }
    return std::pair{std::move(out), std::move(bonds)};
}

std::expected<StructureCharges, PartialChargeError> partial_charges(const core::Structure& structure,
                                                                    const ComponentProvider& provider,
                                                                    const PeoeOptions& options) {
    const core::StructureData& data = structure.data();
    if (auto from_file = file_charges(data)) return std::move(*from_file);
    if (!data.bonds.available()) return error(Kind::MissingTopology);
    ChargeGraph graph(data, provider);
    const auto residues = static_cast<std::uint32_t>(data.topology.residues.size());
    for (std::uint32_t r = 0; r < residues; ++r) {
        if (auto added = graph.add_residue(r); !added) return std::unexpected(std::move(added.error()));
    }
    if (auto linked = graph.add_structure_bonds(); !linked) return std::unexpected(std::move(linked.error()));
    auto values = graph.charges(options);
    if (!values) return std::unexpected(std::move(values.error()));
    return StructureCharges{std::move(*values), ChargeOrigin{false, std::string(provider.version()), options}};
}

std::string PartialChargeError::to_string() const {
    const auto quoted = [](std::string_view text) {
        std::string out;
        core::contract::append_debug_quoted(out, text);
        return out;
    };
    const auto atom_variant = [&](std::string_view name) {
        return std::string(name) + " { component: " + quoted(component) + ", atom: " + quoted(atom) + " }";
    };
    switch (kind) {
        case Kind::Provider:
            return "Provider(" + (diagnostic ? diagnostic->to_string() : std::string()) + ")";
        case Kind::UnknownComponent:
            return "UnknownComponent(" + quoted(component) + ")";
        case Kind::UnknownAtom:
            return atom_variant("UnknownAtom");
        case Kind::MissingAtom:
            return atom_variant("MissingAtom");
        case Kind::AmbiguousAtom:
            return atom_variant("AmbiguousAtom");
        case Kind::MissingTopology:
            return "MissingTopology";
        case Kind::InvalidFileCharges:
            return "InvalidFileCharges";
        case Kind::Peoe:
            return "Peoe(" + peoe.to_string() + ")";
    }
    return {};
}

std::string PartialChargeError::describe() const {
    switch (kind) {
        case Kind::Provider:
            return "the component dictionary could not be read: " +
                   (diagnostic ? diagnostic->to_string() : std::string());
        case Kind::UnknownComponent:
            return "component " + single_quoted(component) +
                   " has no definition; pass a dictionary that defines it as components=";
        case Kind::UnknownAtom:
            if (atom.empty()) return "an atom of component " + single_quoted(component) + " has no name";
            return "atom " + single_quoted(atom) + " of component " + single_quoted(component) +
                   " is not in its definition, or has another element there";
        case Kind::MissingAtom:
            return "component " + single_quoted(component) + " lacks atom " + single_quoted(atom) +
                   " of its definition";
        case Kind::AmbiguousAtom:
            return "atom " + single_quoted(atom) + " appears twice in one residue of component " +
                   single_quoted(component);
        case Kind::MissingTopology:
            return "the structure has no bond table, or a bond reaches an atom that has no component definition";
        case Kind::InvalidFileCharges: return "the file's partial-charge column is incomplete or not finite";
        case Kind::Peoe: return peoe.describe();
    }
    return {};
}

}  // namespace korvalin::chem::peoe
