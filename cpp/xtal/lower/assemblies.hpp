#pragma once
// Biological assemblies as a file declares them (pdbx_struct_oper_list,
// pdbx_struct_assembly, pdbx_struct_assembly_gen), validated but not
// expanded, and their lowering from a parsed mmCIF document.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cif/document/document.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/extensions.hpp"
#include "xtal/expression/oper_expression.hpp"
#include "xtal/lower/category_transform.hpp"

namespace korvalin::xtal {

// An operator expression applied to chains (label_asym_id values, in the
// order written, never empty).
struct Generator {
    OperExpression expression;
    std::vector<std::string> chains;
};

// A generator as written: its expression text and chains.
struct WrittenGenerator {
    std::string expression;
    std::vector<std::string> chains;
};

struct AssemblyDef {
    std::string id;  // not blank
    std::optional<std::string> details;
    std::optional<std::string> method_details;
    std::optional<std::uint32_t> oligomeric_count;
    std::vector<Generator> generators;  // in the order of their rows
    // An assembly one of whose expressions passes DEFAULT_INSTANCE_LIMIT
    // keeps every generator as written (and none in `generators`): it stays
    // listed, and a view asked for under a larger limit parses them then.
    std::vector<WrittenGenerator> unparsed = {};
};

// An operator with its transform: finite numbers, and a matrix that passed
// `valid_rotation`.
struct Operator {
    std::string id;
    AffineTransform transform;
};

class AssemblySet final : public core::ExtensionValue {
public:
    static constexpr std::string_view kExtensionKey = "korvalin.xtal.assemblies.v1";

    std::map<std::string, AssemblyDef> assemblies;  // by id, byte order
    std::map<std::string, Operator> operators;      // by id, byte order
};

// Lowers the first data block's assembly categories. Operators, then
// assemblies, then generators: each category has all its rows examined, and
// the first category with findings ends the lowering with all of them in row
// order. No data block gives an empty set.
//   E6012 ("category", "item", "row"[, "value"]): a blank required value, a
//         transform item not a finite number, a matrix that is not a
//         rotation ("matrix"), a duplicate id, a bad oligomeric_count, an
//         empty asym_id_list
//   E6010 (the parser's items, then "row"): a malformed expression; one
//         past the instance limit (E6011) is no finding: its assembly keeps
//         its generators unparsed
//   E6013 ("assembly", "row"): a generator of an undefined assembly
std::expected<AssemblySet, core::Findings> lower_assemblies(const cif::Document& document);

}  // namespace korvalin::xtal
