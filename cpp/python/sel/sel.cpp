// The `sel` submodule: ready-made queries built without parsing text.
#include <iterator>
#include <string>
#include <vector>

#include <nanobind/nanobind.h>

#include "python/common/arguments.hpp"
#include "python/bindings.hpp"
#include "python/root/selection.hpp"
#include "query/api/column_builder.hpp"
#include "query/language/vocabulary.hpp"

namespace nb = nanobind;

namespace korvalin::python {
namespace {

using query::MacroKind;

struct Named {
    const char* function;
    MacroKind macro;
};

// In registration order, after all() and none().
constexpr Named k_macros[] = {
    {"protein", MacroKind::Protein},
    {"backbone", MacroKind::Backbone},
    {"sidechain", MacroKind::Sidechain},
    {"nucleic", MacroKind::Nucleic},
    {"nucleic_backbone", MacroKind::NucleicBackbone},
    {"nucleic_base", MacroKind::NucleicBase},
    {"nucleic_sugar", MacroKind::NucleicSugar},
    {"water", MacroKind::Water},
    {"ions", MacroKind::Ion},
    {"lipids", MacroKind::Lipid},
    {"glycans", MacroKind::Saccharide},
    {"hetero", MacroKind::Hetero},
    {"hydrogen", MacroKind::Hydrogen},
    {"polar_hydrogen", MacroKind::PolarHydrogen},
    {"nonpolar_hydrogen", MacroKind::NonpolarHydrogen},
    {"heavy", MacroKind::Heavy},
    {"polymer", MacroKind::Polymer},
    {"ligands", MacroKind::Ligand},
    {"aromatic", MacroKind::Aromatic},
    {"helix", MacroKind::Helix},
    {"strand", MacroKind::Strand},
    {"sheet", MacroKind::Sheet},
    {"alpha_helix", MacroKind::AlphaHelix},
    {"helix_310", MacroKind::Helix310},
    {"pi_helix", MacroKind::PiHelix},
    {"polyproline", MacroKind::Polyproline},
    {"bridge", MacroKind::Bridge},
    {"turn", MacroKind::Turn},
    {"bend", MacroKind::Bend},
    {"coil", MacroKind::Coil},
};

nb::object column(const query::ColumnBuilder& builder, nb::handle value) {
    return selection::wrap_query(builder.query(arguments::text(value, "value")));
}

query::Query within(nb::handle radius, nb::handle target) {
    const auto r = static_cast<float>(arguments::real(radius, "radius"));
    query::Query copy = selection::query_argument(target, "target");
    return std::move(copy).within(r);
}

}  // namespace

void bind_sel(nb::module_& m) {
    m.def(
        "all", [] { return selection::wrap_query(query::Query("all", query::Expr(query::node::All{}), {})); },
        nb::sig("def all()"));
    m.def(
        "none", [] { return selection::wrap_query(query::Query("none", query::Expr(query::node::Nothing{}), {})); },
        nb::sig("def none()"));
    // The binding keeps a pointer to each signature: the texts live for the process.
    static std::vector<std::string> signatures;
    signatures.reserve(std::size(k_macros));
    for (const Named& named : k_macros) {
        const MacroKind macro = named.macro;
        const std::string& signature = signatures.emplace_back(std::string("def ") + named.function + "()");
        m.def(
            named.function,
            [macro] {
                return selection::wrap_query(
                    query::Query(std::string(query::macro_keyword(macro)), query::Expr(query::node::Macro{macro}), {}));
            },
            nb::sig(signature.c_str()));
    }
    m.def(
        "chain", [](nb::handle value) { return column(query::kChainBuilder, value); }, nb::arg("value").none(),
        nb::sig("def chain(value)"));
    m.def(
        "residue", [](nb::handle value) { return column(query::kResidueNameBuilder, value); }, nb::arg("value").none(),
        nb::sig("def residue(value)"));
    m.def(
        "atom", [](nb::handle value) { return column(query::kAtomNameBuilder, value); }, nb::arg("value").none(),
        nb::sig("def atom(value)"));
    m.def(
        "within", [](nb::handle radius, nb::handle target) { return selection::wrap_query(within(radius, target)); },
        nb::arg("radius").none(), nb::arg("target").none(), nb::sig("def within(radius, target)"));
    m.def(
        "residues_within",
        [](nb::handle radius, nb::handle target) { return selection::wrap_query(within(radius, target).by_residue()); },
        nb::arg("radius").none(), nb::arg("target").none(), nb::sig("def residues_within(radius, target)"));
}

}  // namespace korvalin::python
