/*
 * Matches the structure's attached list of incomplete residues against its current residue rows
 * and turns the totals into a warning. List and rows meet through a text key made of chain,
 * number, insertion code and name, so a match needs both sides to spell all four alike. The atom
 * selection only decides which residue rows take part, and the structure is only read. The
 * diagnostic is built from the count alone and needs no access to the structure.
 */
#include "core/structure/absent_atoms.hpp"

#include <algorithm>
#include <unordered_map>

#include "core/structure/handles.hpp"

namespace korvalin::core {

namespace {

constexpr std::size_t kSamples = 8;

std::string text_of(const StructureData& data, SymbolId id) {
    if (id == NO_SYMBOL) return {};
    const std::optional<std::string_view> text = data.symbols.resolve(id);
    return text ? std::string(*text) : std::string();
}

// One key text for a residue name: the four parts joined by a byte no
// identifier holds.
std::string joined(const AbsentResidue& r) {
    // Without separators chain "A" with number 11 and chain "A1" with number 1 would both start
    // with "A11".
    std::string key = r.chain;
    key.push_back('\x1f');
    key.append(std::to_string(r.number)).push_back('\x1f');
    key.append(r.insertion).push_back('\x1f');
    key.append(r.name);
    return key;
}

// A blank chain prints as "-", and the count stands in for unknown atom names: number 12, LYS,
// count 3 and no chain gives "- 12 LYS (3)".
std::string sample_of(const AbsentResidue& r) {
    std::string text = r.chain.empty() ? std::string("-") : r.chain;
    text.append(" ").append(std::to_string(r.number)).append(r.insertion).append(" ").append(r.name);
    if (!r.atoms.empty()) {
        text.append(" (").append(r.atoms).append(")");
    } else {
        text.append(" (").append(std::to_string(r.count)).append(")");
    }
    return text;
}

}  // namespace

AbsentResidue absent_residue_key(const StructureData& data, ResidueIndex residue) {
    const ResidueTable& residues = data.topology.residues;
    const ChainTable& chains = data.topology.chains;
    AbsentResidue out;
    const std::size_t row = residue.index();
    // When no chain contains the row, the chain text stays empty, and the key can only match a
    // list entry whose chain is empty too.
    if (const std::optional<ChainIndex> chain = chains.containing(residue)) {
        out.chain = text_of(data, chains.auth_label_or_label(chain->index()));
    }
    out.number = residues.auth_number_or_label(row);
    if (const std::optional<std::string_view> code = ResidueRef(data, residue).ins_code()) {
        out.insertion = std::string(*code);
        // mmCIF writes "?" for an unknown and "." for an inapplicable value. Both become the empty
        // text that stands for no insertion code, or the key would miss its list entry.
        if (out.insertion == "?" || out.insertion == ".") out.insertion.clear();
    }
    out.name = text_of(data, residues.auth_name_or_label(row));
    return out;
}

std::optional<AbsentCount> absent_heavy_atoms(const StructureData& data,
                                              std::optional<std::span<const std::uint64_t>> analysed) {
    const std::shared_ptr<const AbsentAtoms> list = data.extensions.get<AbsentAtoms>();
    // No list gives none, meaning nothing is known. An empty list gives a count of zero that still
    // names its source.
    if (!list) return std::nullopt;
    AbsentCount out;
    out.source = list->source();
    if (list->residues().empty()) return out;
    std::unordered_map<std::string, const AbsentResidue*> by_key;
    by_key.reserve(list->residues().size());
    for (const AbsentResidue& r : list->residues()) {
        // Entries with a zero count are left out so that they do not raise the residue total. Of
        // entries with the same key the first wins. The map points into the list, which the shared
        // pointer keeps alive.
        if (r.count > 0) by_key.emplace(joined(r), &r);
    }
    const std::uint32_t n = data.atom_count();
    std::vector<std::uint8_t> kept;
    if (analysed) {
        // One flag per atom row makes repeated rows harmless; rows past the atom count are
        // ignored.
        kept.assign(n, 0);
        for (const std::uint64_t row : *analysed) {
            if (row < n) kept[row] = 1;
        }
    }
    const ResidueTable& residues = data.topology.residues;
    for (std::size_t r = 0; r < residues.size() && r <= 0xFFFF'FFFFu; ++r) {
        const ResidueIndex residue(static_cast<std::uint32_t>(r));
        const std::optional<ChildRange> atoms = residues.atoms(residue);
        if (!atoms || atoms->first >= atoms->end) continue;
        if (analysed) {
            bool any = false;
            // One analysed atom is enough to include the residue, and its full absent count is
            // then added.
            for (std::uint32_t a = atoms->first; a < atoms->end && a < n && !any; ++a) any = kept[a] != 0;
            if (!any) continue;
        }
        const auto found = by_key.find(joined(absent_residue_key(data, residue)));
        if (found == by_key.end()) continue;
        // Rows are counted, not distinct keys: two rows sharing a key whose count is 3 add 6 atoms
        // and 2 residues.
        out.atoms += found->second->count;
        ++out.residues;
        if (out.samples.size() < kSamples) out.samples.push_back(sample_of(*found->second));
    }
    return out;
}

Diagnostic absent_atoms_finding(const AbsentCount& count) {
    std::string message = "the model lacks " + std::to_string(count.atoms) +
                          (count.atoms == 1 ? " heavy atom" : " heavy atoms") + " in " +
                          std::to_string(count.residues) + (count.residues == 1 ? " residue" : " residues") +
                          " of the analysed atoms (by " + count.source +
                          "), counted as missing under the policy's missing_atoms decision: ";
    std::string samples;
    for (std::size_t i = 0; i < count.samples.size(); ++i) {
        if (i != 0) samples.append(", ");
        samples.append(count.samples[i]);
    }
    // The totals cover every matching residue while the samples stop at eight, so 11 residues end
    // in ", +3 more".
    if (count.residues > count.samples.size()) {
        samples.append(", +").append(std::to_string(count.residues - count.samples.size())).append(" more");
    }
    message += samples;
    return Diagnostic(Code::warning(3301))
        .with_message(std::move(message))
        .with_field("missing_atoms")
        .with_context("missing atoms", count.atoms)
        .with_context("residues", count.residues)
        .with_context("sample", std::move(samples));
}

}  // namespace korvalin::core
