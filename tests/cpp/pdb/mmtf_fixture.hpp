/*
 * Builds small MMTF files in memory and turns the outcome of reading them into text a test can
 * compare. Groups and chains go into make_file, which derives the counts and encodes the columns;
 * a test may then overwrite single fields to make the file inconsistent. Reading first serialises
 * the file, so the schema encoding and the reader are exercised together.
 */
#pragma once
// Small MMTF files built field by field, read and summarised in tests.

#include <cstdint>
#include <string>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/io/read_options.hpp"
#include "pdb/mmtf/codec.hpp"
#include "pdb/mmtf/reader.hpp"
#include "pdb/mmtf/schema.hpp"

namespace korvalin::pdb::mmtf::testing {

// "E1401 message | label=value ...".
inline std::string summary(const core::Diagnostic& d) {
    // The first nine characters of the code's text are cut off, which leaves expectations starting
    // at the E; a shorter text would make substr throw.
    std::string text = core::to_string(d.code).substr(9) + " " + std::string(d.message());
    if (!d.context.empty()) text += " |";
    for (const auto& item : d.context) text += " " + item.label + "=" + item.value;
    return text;
}

inline std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

template <typename T>
T ok(std::expected<T, core::Diagnostic> value) {
    // Throwing ends the test with the diagnostic as its message, so a fixture that cannot be
    // encoded is not mistaken for a reader failure.
    if (!value) throw std::runtime_error(summary(value.error()));
    return std::move(*value);
}

inline schema::Group group(std::string name, std::vector<std::string> atoms, std::vector<std::string> elements,
                           std::vector<std::int32_t> bonds = {}) {
    schema::Group g;
    // The atom count has to be taken before the names are moved away on the next line.
    g.formal_charges.assign(atoms.size(), 0);
    g.atom_names = std::move(atoms);
    g.elements = std::move(elements);
    g.bond_atoms = std::move(bonds);
    // Bonds are a flat list of atom index pairs, so {0, 1, 0, 2} gets two orders, each 1. The size
    // is read from the member because the parameter has been moved from.
    g.bond_orders.assign(g.bond_atoms.size() / 2, 1);
    g.group_name = std::move(name);
    g.single_letter_code = "?";
    g.chem_comp_type = "other";
    return g;
}

inline schema::Group water() { return group("HOH", {"O", "H1", "H2"}, {"O", "H", "H"}, {0, 1, 0, 2}); }
inline schema::Group glycine() { return group("GLY", {"N", "CA", "C", "O"}, {"N", "C", "C", "O"}, {0, 1, 1, 2, 2, 3}); }

struct Chain {
    std::string id;
    std::vector<std::int32_t> groups;  // group types
};

// A file of the given models (each a list of chains); atom i sits at
// (i, i + 0.5, -i); residues number 1, 2, ... per chain; one polymer entity
// holds every chain.
inline schema::File make_file(std::vector<schema::Group> groups, const std::vector<std::vector<Chain>>& models) {
    schema::File f;
    f.mmtf_version = "1.0.0";
    f.mmtf_producer = "test";
    std::vector<float> x, y, z;
    std::vector<std::int32_t> ids, types;
    std::vector<std::string> chain_ids;
    for (const auto& model : models) {
        f.chains_per_model.push_back(static_cast<std::int32_t>(model.size()));
        for (const Chain& c : model) {
            chain_ids.push_back(c.id);
            f.groups_per_chain.push_back(static_cast<std::int32_t>(c.groups.size()));
            for (std::size_t k = 0; k < c.groups.size(); ++k) {
                // Restarts at 1 in each chain, as k counts the groups of this chain only.
                ids.push_back(static_cast<std::int32_t>(k + 1));
                types.push_back(c.groups[k]);
                // A group type is an index into the groups argument and is not checked here; one
                // past the end is undefined behaviour.
                for (std::size_t a = 0; a < groups[c.groups[k]].atom_names.size(); ++a) {
                    // Counts on through all chains and models: the second model of a one-water
                    // file starts at atom 3, at (3, 3.5, -3).
                    const auto i = static_cast<float>(x.size());
                    x.push_back(i);
                    y.push_back(i + 0.5f);
                    z.push_back(-i);
                }
            }
        }
    }
    f.num_atoms = static_cast<std::int32_t>(x.size());
    f.num_groups = static_cast<std::int32_t>(ids.size());
    f.num_chains = static_cast<std::int32_t>(chain_ids.size());
    f.num_models = static_cast<std::int32_t>(models.size());
    // Moved only now, since the loops above look up atom names in it.
    f.group_list = std::move(groups);
    f.x_coord_list = ok(codec::encode_f32(x));
    f.y_coord_list = ok(codec::encode_f32(y));
    f.z_coord_list = ok(codec::encode_f32(z));
    f.group_id_list = ok(codec::encode_i32(ids));
    f.group_type_list = ok(codec::encode_i32(types));
    // An identifier longer than four bytes cannot be encoded, and ok() throws for it.
    f.chain_id_list = ok(codec::encode_strings(chain_ids));
    schema::Entity entity;
    entity.type = "polymer";
    // Every chain index is listed once, in all models; tests that want other entities change this
    // list afterwards.
    for (std::int32_t c = 0; c < f.num_chains; ++c) entity.chain_indices.push_back(c);
    f.entity_list = std::vector<schema::Entity>{entity};
    return f;
}

inline std::string encoded(const schema::File& f) {
    std::string out;
    schema::encode(out, f);
    return out;
}

inline std::expected<core::ReadOutcome, core::Findings> read(const schema::File& f,
                                                             const core::ReadOptions& options = {}) {
    const std::string text = encoded(f);
    return reader::read_mmtf_bytes(bytes(text), options);
}

// The one finding of a failed read, summarised.
inline std::string failure(const schema::File& f, const core::ReadOptions& options = {}) {
    auto r = read(f, options);
    // Success has a fixed text as well, so one table can hold accepted and refused files side by
    // side.
    if (r) return "read succeeded";
    if (r.error().diagnostics.size() != 1) return "findings: " + std::to_string(r.error().diagnostics.size());
    return summary(r.error().diagnostics.front());
}

}  // namespace korvalin::pdb::mmtf::testing
