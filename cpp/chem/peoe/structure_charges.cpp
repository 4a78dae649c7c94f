// Structure partial charges: file charges, or PEOE over the residues'
// component definitions joined by the structure's bonds.

#include "chem/peoe/structure_charges.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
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
        case BondOrder::Aromatic: return 2;
        case BondOrder::Triple:
        case BondOrder::Quadruple: return 3;
        default: return 1;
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

// A component definition with its atom names resolved to atom numbers: the
// atom of each name (the later of two equal names), the bonds as pairs of
// atom numbers, the bonds at each atom, and the first fault that stops its
// PEOE inputs (a repeated atom name, a bond naming no atom, a bond from an
// atom to itself), in the order the inputs meet them. The names point into
// the definition, which must outlive every use.
struct ResolvedComponent {
    struct Bond {
        std::uint32_t a;
        std::uint32_t b;
        BondOrder order;
    };
    const Component* definition = nullptr;
    // (name, atom) sorted by name and then atom: the last entry of a run of
    // equal names is the atom the name stands for.
    std::vector<std::pair<std::string_view, std::uint32_t>> names;
    std::optional<PeoeError> fault;
    std::vector<Bond> bonds;                           // when there is no fault
    std::vector<std::vector<std::uint32_t>> bonds_at;  // bond numbers at each atom, in bond order

    // The atom a name stands for (the later of two equal names).
    std::optional<std::uint32_t> atom_named(std::string_view name) const {
        auto it = std::upper_bound(names.begin(), names.end(), name,
                                   [](std::string_view x, const auto& entry) { return x < entry.first; });
        if (it == names.begin() || std::prev(it)->first != name) return std::nullopt;
        return std::prev(it)->second;
    }
};

ResolvedComponent resolve(const Component& def) {
    ResolvedComponent out;
    out.definition = &def;
    const auto atoms = def.atom_list();
    out.names.reserve(atoms.size());
    for (std::size_t k = 0; k < atoms.size(); ++k)
        out.names.emplace_back(atoms[k].atom_id, static_cast<std::uint32_t>(k));
    std::sort(out.names.begin(), out.names.end());
    // The first repeated name in atom order: the smallest second member of
    // a run of equal names.
    std::uint32_t repeated = static_cast<std::uint32_t>(-1);
    for (std::size_t k = 1; k < out.names.size(); ++k) {
        if (out.names[k].first == out.names[k - 1].first && (k < 2 || out.names[k - 2].first != out.names[k].first)) {
            repeated = std::min(repeated, out.names[k].second);
        }
    }
    if (repeated != static_cast<std::uint32_t>(-1)) {
        PeoeError e;
        e.kind = PeoeError::Kind::DuplicateAtomName;
        e.atom_name = atoms[repeated].atom_id;
        out.fault = std::move(e);
        return out;
    }
    out.bonds_at.resize(atoms.size());
    for (const ComponentBond& bond : def.bond_list()) {
        const std::optional<std::uint32_t> a = out.atom_named(bond.atom_id_1);
        const std::optional<std::uint32_t> b = a ? out.atom_named(bond.atom_id_2) : std::nullopt;
        if (!b) {
            PeoeError e;
            e.kind = PeoeError::Kind::UnknownBondAtom;
            e.atom_name = a ? bond.atom_id_2 : bond.atom_id_1;
            out.fault = std::move(e);
            return out;
        }
        if (*a == *b) {
            PeoeError e;
            e.kind = PeoeError::Kind::SelfBond;
            e.atom = *a;
            out.fault = std::move(e);
            return out;
        }
        const auto number = static_cast<std::uint32_t>(out.bonds.size());
        out.bonds.push_back({*a, *b, bond.order});
        out.bonds_at[*a].push_back(number);
        out.bonds_at[*b].push_back(number);
    }
    return out;
}

// Spreads the formal charge of each charged resonance group over its
// equivalent atoms, so that atoms the resonance forms exchange start alike
// whichever of them the definition put the charge or the double bond on: the
// terminal oxygens of a carboxylate, nitro, sulfonate or phosphate group (an
// oxygen bonded to its centre alone) and the nitrogens of an amidinium or
// guanidinium carbon that are bonded otherwise only to as many hydrogens as
// one another. A group is two or more such atoms on one centre whose bonds
// to it are written with different orders (or which carry different
// charges); each takes the group's charge divided evenly and the parameter
// row of its doubly bonded form (RDKit types such conjugated atoms sp2 too).
// `charges` and `rows` run over the retained atoms in definition order;
// `number` gives an atom's place among them.
void spread_resonance_charges(const ResolvedComponent& component, const std::vector<bool>& kept_atom,
                              const std::vector<std::size_t>& number, std::vector<double>& charges,
                              std::vector<std::uint8_t>& rows) {
    const auto atoms = component.definition->atom_list();
    const auto element = [&](std::uint32_t k) { return atoms[k].element.atomic_number(); };
    // The kept bonds at each atom: (partner, order).
    std::vector<std::vector<std::pair<std::uint32_t, BondOrder>>> partners(atoms.size());
    for (const ResolvedComponent::Bond& bond : component.bonds) {
        if (!kept_atom[bond.a] || !kept_atom[bond.b]) continue;
        partners[bond.a].emplace_back(bond.b, bond.order);
        partners[bond.b].emplace_back(bond.a, bond.order);
    }
    // A terminal atom of a group on `centre`: the hydrogens beside the bond,
    // or none when the atom is no such terminal atom.
    const auto terminal = [&](std::uint32_t atom, std::uint32_t centre) -> std::optional<std::size_t> {
        std::size_t hydrogens = 0;
        for (const auto& [other, order] : partners[atom]) {
            if (other == centre) continue;
            if (element(other) != 1) return std::nullopt;
            ++hydrogens;
        }
        if (element(atom) == 8 && hydrogens != 0) return std::nullopt;
        return hydrogens;
    };
    std::vector<std::uint32_t> group;
    for (std::uint32_t centre = 0; centre < atoms.size(); ++centre) {
        if (!kept_atom[centre]) continue;
        const std::uint8_t z = element(centre);
        if (z != 6 && z != 7 && z != 15 && z != 16) continue;
        for (const std::uint8_t member : {std::uint8_t{8}, std::uint8_t{7}}) {
            if (member == 7 && z != 6) continue;
            // Nitrogens of different hydrogen counts make no group.
            std::optional<std::size_t> hydrogens;
            group.clear();
            std::vector<BondOrder> orders;
            for (const auto& [atom, order] : partners[centre]) {
                if (element(atom) != member) continue;
                if (order != BondOrder::Single && order != BondOrder::Double && order != BondOrder::Aromatic) continue;
                const auto h = terminal(atom, centre);
                if (!h) continue;
                if (hydrogens && *hydrogens != *h) {
                    group.clear();  // nitrogens of different kinds: not one group
                    break;
                }
                hydrogens = h;
                group.push_back(atom);
                orders.push_back(order);
            }
            if (group.size() < 2) continue;
            bool differ = false;
            double total = 0.0;
            for (std::size_t k = 0; k < group.size(); ++k) {
                const double charge = charges[number[group[k]]];
                total += charge;
                differ |= orders[k] != orders.front() || charge != charges[number[group.front()]];
            }
            if (!differ) continue;
            const double share = total / static_cast<double>(group.size());
            for (const std::uint32_t atom : group) {
                charges[number[atom]] = share;
                rows[number[atom]] = *peoe_parameter_row(member, false, 2, 0);
            }
        }
    }
}

// The PEOE atoms and bonds of the retained atoms of a component without
// fault (every atom when `retained` is empty).
std::expected<std::pair<std::vector<PeoeAtom>, std::vector<PeoeBond>>, PeoeError> inputs_of(
    const ResolvedComponent& component, const std::vector<bool>& retained) {
    const auto atoms = component.definition->atom_list();
    const auto keep = [&](std::size_t k) { return retained.empty() || (k < retained.size() && retained[k]); };
    std::vector<std::size_t> number(atoms.size(), 0);
    std::size_t count = 0;
    for (std::size_t k = 0; k < atoms.size(); ++k) {
        if (keep(k)) number[k] = count++;
    }
    struct Typing {
        bool aromatic = false;
        unsigned multiplicity = 1;
        std::size_t oxygens = 0;
    };
    std::vector<Typing> typing(atoms.size());
    std::vector<PeoeBond> bonds;
    for (const ResolvedComponent::Bond& bond : component.bonds) {
        if (!keep(bond.a) || !keep(bond.b)) continue;
        for (const auto& [self, partner] : {std::pair{bond.a, bond.b}, std::pair{bond.b, bond.a}}) {
            Typing& t = typing[self];
            t.aromatic = t.aromatic || bond.order == BondOrder::Aromatic;
            t.multiplicity = std::max(t.multiplicity, multiplicity(bond.order));
            t.oxygens += atoms[partner].element.atomic_number() == 8 ? 1 : 0;
        }
        bonds.push_back({number[bond.a], number[bond.b]});
    }
    std::vector<double> charges;
    std::vector<std::uint8_t> rows;
    charges.reserve(count);
    rows.reserve(count);
    for (std::size_t k = 0; k < atoms.size(); ++k) {
        if (!keep(k)) continue;
        const Typing& t = typing[k];
        const auto row = peoe_parameter_row(atoms[k].element.atomic_number(), atoms[k].aromatic || t.aromatic,
                                            t.multiplicity, t.oxygens);
        if (!row) {
            PeoeError e;
            e.kind = PeoeError::Kind::UnsupportedAtom;
            e.atom = k;
            e.element = atoms[k].element;
            e.environment = kUnparameterised;
            return std::unexpected(std::move(e));
        }
        charges.push_back(static_cast<double>(atoms[k].formal_charge));
        rows.push_back(*row);
    }
    std::vector<bool> kept_atom(atoms.size());
    for (std::size_t k = 0; k < atoms.size(); ++k) kept_atom[k] = keep(k);
    spread_resonance_charges(component, kept_atom, number, charges, rows);
    std::vector<PeoeAtom> out;
    out.reserve(count);
    for (std::size_t k = 0; k < charges.size(); ++k) out.push_back({charges[k], rows[k]});
    return std::pair{std::move(out), std::move(bonds)};
}

// Resolved components kept across calls, by the identity of the shared
// definition (a dictionary kept between calls hands out the same ones): an
// entry holds only a weak reference, so a definition that is dropped is
// never matched again (its control block, and so its identity, stays
// reserved while the entry lives) and the entry is pruned later.
class ResolvedComponents {
public:
    std::shared_ptr<const ResolvedComponent> get(const ComponentRef& definition) {
        if (definition.use_count() == 0) return std::make_shared<const ResolvedComponent>(resolve(*definition));
        const Key key{definition, definition.get()};
        {
            const std::lock_guard guard(lock_);
            if (const auto it = entries_.find(key); it != entries_.end()) return it->second;
        }
        auto made = std::make_shared<const ResolvedComponent>(resolve(*definition));
        const std::lock_guard guard(lock_);
        if (entries_.size() >= kEntries) {
            std::erase_if(entries_, [](const auto& entry) { return entry.first.owner.expired(); });
            if (entries_.size() >= kEntries) entries_.clear();
        }
        entries_.emplace(key, made);
        return made;
    }

    static ResolvedComponents& shared() {
        static ResolvedComponents instance;
        return instance;
    }

private:
    static constexpr std::size_t kEntries = 4096;
    // The owner and the object: one owner may hand out several definitions.
    struct Key {
        std::weak_ptr<const Component> owner;
        const Component* object;
    };
    struct KeyOrder {
        bool operator()(const Key& x, const Key& y) const noexcept {
            if (x.owner.owner_before(y.owner)) return true;
            if (y.owner.owner_before(x.owner)) return false;
            return std::less<const Component*>{}(x.object, y.object);
        }
    };
    std::mutex lock_;
    std::map<Key, std::shared_ptr<const ResolvedComponent>, KeyOrder> entries_;
};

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
        auto found = lookup(name);
        if (!found) return std::unexpected(std::move(found.error()));
        const ResolvedComponent& component = *(*found)->resolved;
        const Component& def = *(*found)->definition;
        const auto atoms = def.atom_list();

        // The structure atom present under each component atom's name.
        const core::ChildRange range = residue.atom_range();
        present_.assign(atoms.size(), kNoAtom);
        for (std::uint32_t i = range.first; i < range.end; ++i) {
            const core::AtomRef atom(data_, core::AtomIndex(i));
            const auto atom_name = atom.name();
            if (!atom_name) return error(Kind::UnknownAtom, def.id, "");
            const std::optional<std::uint32_t> k = component.atom_named(*atom_name);
            if (k && present_[*k] != kNoAtom) return error(Kind::AmbiguousAtom, def.id, std::string(*atom_name));
            const auto element = atom.element();
            if (!k || !element || atoms[*k].element != *element) {
                return error(Kind::UnknownAtom, def.id, std::string(*atom_name));
            }
            present_[*k] = i;
        }

        // Present atoms bonded to an atom of another residue.
        linked_.assign(atoms.size(), 0);
        const core::BondAdjacency& adjacency = data_.bonds.adjacency(data_.atom_count());
        for (std::size_t k = 0; k < atoms.size(); ++k) {
            if (present_[k] == kNoAtom) continue;
            for (const core::AtomIndex other : adjacency.neighbours(present_[k])) {
                const std::uint32_t o = other.value();
                if (o < residue_of_.size() && residue_of_[o] != kNoResidue && residue_of_[o] != r) linked_[k] = 1;
            }
        }

        if (component.fault) return peoe_error(*component.fault);
        retain(component);
        auto inputs = inputs_of(component, retained_);
        if (!inputs) return peoe_error(std::move(inputs.error()));

        const std::size_t base = atoms_.size();
        std::size_t k = 0;
        for (std::size_t c = 0; c < atoms.size(); ++c) {
            if (!retained_[c]) continue;
            if (present_[c] != kNoAtom) {
                slots_[present_[c]] = base + k;
                owners_.push_back(present_[c]);
            } else if (atoms[c].element.atomic_number() == 1) {
                std::uint32_t owner = kNoAtom;
                std::size_t partners = 0;
                for (const std::uint32_t b : component.bonds_at[c]) {
                    const ResolvedComponent::Bond& bond = component.bonds[b];
                    const std::uint32_t other = bond.a == c ? bond.b : bond.a;
                    if (present_[other] == kNoAtom) continue;
                    ++partners;
                    owner = present_[other];
                }
                if (partners != 1) return error(Kind::MissingAtom, def.id, atoms[c].atom_id);
                owners_.push_back(owner);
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
    static constexpr std::uint32_t kNoAtom = 0xFFFFFFFFU;

    struct Known {
        ComponentRef definition;
        std::shared_ptr<const ResolvedComponent> resolved;
    };

    std::expected<const Known*, PartialChargeError> lookup(const std::string& name) {
        if (const auto it = cache_.find(name); it != cache_.end()) return &it->second;
        auto answer = provider_.get(name);
        if (!answer) {
            PartialChargeError e;
            e.kind = Kind::Provider;
            e.diagnostic = std::move(answer.error());
            return std::unexpected(std::move(e));
        }
        if (!*answer) return error(Kind::UnknownComponent, name);
        auto resolved = ResolvedComponents::shared().get(*answer);
        return &cache_.emplace(name, Known{*answer, std::move(resolved)}).first->second;
    }

    // Drops the leaving atoms next to a link and the hydrogens and leaving
    // atoms that hang only on dropped atoms; present atoms always stay.
    // Passes over the bonds, each both ways, until one changes nothing.
    void retain(const ResolvedComponent& component) {
        const auto atoms = component.definition->atom_list();
        retained_.assign(atoms.size(), true);
        bool changed = !component.bonds.empty();
        while (changed) {
            changed = false;
            for (const ResolvedComponent::Bond& bond : component.bonds) {
                for (const auto& [x, y] : {std::pair{bond.a, bond.b}, std::pair{bond.b, bond.a}}) {
                    if (!retained_[x] || present_[x] != kNoAtom) continue;
                    const ComponentAtom& ax = atoms[x];
                    const bool drop = (ax.leaving && linked_[y]) ||
                                      (!retained_[y] && (ax.leaving || ax.element.atomic_number() == 1));
                    if (drop) {
                        retained_[x] = false;
                        changed = true;
                    }
                }
            }
        }
    }

    const core::StructureData& data_;
    const ComponentProvider& provider_;
    std::vector<std::optional<std::size_t>> slots_;
    std::vector<std::uint32_t> residue_of_;
    std::vector<PeoeAtom> atoms_;
    std::vector<PeoeBond> bonds_;
    std::vector<std::uint32_t> owners_;
    std::map<std::string, Known, std::less<>> cache_;
    // Per residue, by component atom number.
    std::vector<std::uint32_t> present_;
    std::vector<std::uint8_t> linked_;
    std::vector<bool> retained_;
};

}  // namespace

std::expected<std::pair<std::vector<PeoeAtom>, std::vector<PeoeBond>>, PeoeError> component_inputs_retained(
    const Component& component, const std::vector<bool>& retained) {
    const ResolvedComponent resolved = resolve(component);
    if (resolved.fault) return std::unexpected(*resolved.fault);
    return inputs_of(resolved, retained);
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
        case Kind::Provider: return "Provider(" + (diagnostic ? diagnostic->to_string() : std::string()) + ")";
        case Kind::UnknownComponent: return "UnknownComponent(" + quoted(component) + ")";
        case Kind::UnknownAtom: return atom_variant("UnknownAtom");
        case Kind::MissingAtom: return atom_variant("MissingAtom");
        case Kind::AmbiguousAtom: return atom_variant("AmbiguousAtom");
        case Kind::MissingTopology: return "MissingTopology";
        case Kind::InvalidFileCharges: return "InvalidFileCharges";
        case Kind::Peoe: return "Peoe(" + peoe.to_string() + ")";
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
