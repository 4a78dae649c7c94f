#include "pdb/writer/options.hpp"

#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::pdb::writer {

std::string_view to_string(IdNamespace ns) noexcept { return ns == IdNamespace::Auth ? "auth" : "label"; }

std::string_view PdbOptions::label_for(std::string_view name) const noexcept {
    if (chain_map.empty()) return name;
    const auto it = chain_map.find(name);
    return it == chain_map.end() ? name : std::string_view(it->second);
}

namespace {

// Whether every residue has an author number. A chain without an author name
// takes its label name under the automatic choice (MMTF files may carry
// author numbers and label chains only).
bool has_author_identity(const core::StructureData& data) noexcept {
    const auto& residues = data.topology.residues;
    for (std::size_t r = 0; r < residues.size(); ++r) {
        if (r >= residues.auth_number.size() || residues.auth_number[r] == core::NO_SEQUENCE_NUMBER) return false;
    }
    return true;
}

// Whether every chain (of every model of a ragged ensemble) has a name in
// the namespace.
bool every_chain_named(const core::Structure& structure, IdNamespace ns) noexcept {
    auto named = [ns](const core::StructureData& data) {
        const auto& chains = data.topology.chains;
        const auto& column = ns == IdNamespace::Auth ? chains.auth_label : chains.label;
        for (std::size_t c = 0; c < chains.size(); ++c) {
            if (c >= column.size() || !data.symbols.resolve(column[c])) return false;
        }
        return true;
    };
    if (!named(structure.data())) return false;
    for (const core::Structure& model : structure.ragged_models()) {
        if (!named(model.data())) return false;
    }
    return true;
}

}  // namespace

IdNamespace automatic_namespace(const core::Structure& structure) noexcept {
    if (!has_author_identity(structure.data())) return IdNamespace::Label;
    for (const core::Structure& model : structure.ragged_models()) {
        if (!has_author_identity(model.data())) return IdNamespace::Label;
    }
    return IdNamespace::Auth;
}

std::expected<void, std::string> set_namespace(PdbOptions& options, std::string_view word,
                                               const core::Structure& structure) {
    options.name_fallback = false;
    options.chain_namespace.reset();
    if (word == "auth") {
        options.id_namespace = IdNamespace::Auth;
        return {};
    }
    if (word == "label") {
        options.id_namespace = IdNamespace::Label;
        return {};
    }
    if (word == "auto") {
        options.id_namespace = automatic_namespace(structure);
        options.name_fallback = true;
        // One namespace for every chain: the author chains wherever every
        // chain has one (an entry without author numbers, as PyMOL writes
        // them, still names its ligands and waters by their author chains);
        // else a structure whose waters or ligands lack author chains writes
        // every chain under its label.
        const IdNamespace other = options.id_namespace == IdNamespace::Auth ? IdNamespace::Label : IdNamespace::Auth;
        if (options.id_namespace == IdNamespace::Label && every_chain_named(structure, IdNamespace::Auth)) {
            options.chain_namespace = IdNamespace::Auth;
        } else if (!every_chain_named(structure, options.id_namespace) && every_chain_named(structure, other)) {
            options.chain_namespace = other;
        }
        return {};
    }
    std::string message = "namespace must be 'auto', 'auth' or 'label', not '";
    for (const char ch : word) {
        if (ch == '\'' || ch == '\\') message.push_back('\\');
        message.push_back(ch);
    }
    message.push_back('\'');
    return std::unexpected(std::move(message));
}

}  // namespace korvalin::pdb::writer
