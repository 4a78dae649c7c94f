// Biological assemblies from REMARK 350: biomolecules, their chain groups and
// BIOMT operators.

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "pdb/fixed/fields.hpp"
#include "pdb/header/records.hpp"

namespace korvalin::pdb::header {
namespace {

// An unsigned decimal with an optional leading "+", within 32 bits.
std::optional<std::uint32_t> parse_unsigned(std::string_view text) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // The value fits in 32 bits before this step, so the sum cannot overflow 64 bits;
        // 4294967296 is refused at its last digit.
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFF'FFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// The first `out.size()` words of `text`, split at ASCII white space; false
// when it has fewer.
template <std::size_t N>
bool first_words(std::string_view text, std::array<std::string_view, N>& out) noexcept {
    // Words after the first N are ignored, and on false the words found so far stay in the array.
    std::size_t i = 0;
    for (std::size_t k = 0; k < N; ++k) {
        while (i < text.size() && fixed::is_ascii_space(static_cast<unsigned char>(text[i]))) ++i;
        if (i == text.size()) return false;
        std::size_t j = i;
        while (j < text.size() && !fixed::is_ascii_space(static_cast<unsigned char>(text[j]))) ++j;
        out[k] = text.substr(i, j - i);
        i = j;
    }
    return true;
}

}  // namespace

// Works as a small state machine over the lines in file order. A BIOMOLECULE line opens a
// molecule, a chain line opens or extends a group in the last molecule, and a BIOMT row goes to
// the last group of the last molecule. Chain lines and rows that come before anything can hold
// them are dropped.
std::vector<Biomolecule> PdbHeaders::biomolecules() const {
    std::vector<Biomolecule> out;
    bool after_chain_line = false;
    // Only the stretch of REMARK 350 records the text noted can hold them.
    const PdbHeaderText::Span span = text_.remark350_span();
    for (std::size_t i = span.first; i < span.end; ++i) {
        if (text_.key(i) != PdbHeaderText::name_key("REMARK")) continue;
        const std::string_view line = text_.line(i);
        // Columns 8-10 hold exactly "350" for the field to read so.
        if (line.size() < 10 || line[7] != '3' || line[8] != '5' || line[9] != '0') continue;
        if (fixed::field(line, 8, 10) != "350") continue;
        const std::string_view text = fixed::trim(line.size() >= 11 ? line.substr(10) : std::string_view());

        constexpr std::string_view kBiomolecule = "BIOMOLECULE:";
        if (text.size() >= kBiomolecule.size() && text.starts_with(kBiomolecule)) {
            if (auto number = parse_unsigned(fixed::trim(text.substr(kBiomolecule.size())))) {
                out.push_back(Biomolecule{*number, {}});
            }
            after_chain_line = false;
            continue;
        }

        constexpr std::string_view kChains = "CHAINS:";
        // Both the opening words and "CHAINS:" are needed, so a line that merely begins with "AND"
        // is not taken for a list of chains.
        const bool chain_line = text.starts_with("APPLY THE FOLLOWING TO") || text.starts_with("AND");
        const std::size_t chains_at = chain_line ? text.find(kChains) : std::string_view::npos;
        if (chains_at != std::string_view::npos) {
            std::vector<std::string> pieces;
            std::string_view rest = text.substr(chains_at + kChains.size());
            while (true) {
                const std::size_t comma = rest.find(',');
                // " A, B," gives A and B: the blank piece after the trailing comma is skipped, and
                // a missing comma makes substr take the rest.
                const std::string_view piece = fixed::trim(rest.substr(0, comma));
                if (!piece.empty()) pieces.emplace_back(piece);
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
            if (!pieces.empty()) {
                if (out.empty()) continue;
                Biomolecule& molecule = out.back();
                // An AND line extends the group while no BIOMT row has come since the last chain
                // line. After a row it opens a new group, so that its chains do not gain the
                // operators already read. Lines of no known kind leave the flag as it is.
                if (after_chain_line && text.starts_with("AND") && !molecule.groups.empty()) {
                    auto& chains = molecule.groups.back().chains;
                    chains.insert(chains.end(), pieces.begin(), pieces.end());
                } else {
                    molecule.groups.push_back(BiomtGroup{std::move(pieces), {}});
                }
                after_chain_line = true;
                continue;
            }
        }

        // An operator line's first word starts the text.
        if (!text.starts_with("BIOMT")) continue;
        // "BIOMT2 1 0.0 1.0 0.0 5.5" has row 2 and serial 1, so {0, 1, 0} and 5.5 are stored at
        // index 1 of that operator.
        std::array<std::string_view, 6> parts;
        if (!first_words(text, parts) || parts[0].size() <= 5 || !parts[0].starts_with("BIOMT")) continue;
        const auto row = parse_unsigned(parts[0].substr(5));
        const auto serial = parse_unsigned(parts[1]);
        const auto a = fixed::parse_decimal(parts[2]);
        const auto b = fixed::parse_decimal(parts[3]);
        const auto c = fixed::parse_decimal(parts[4]);
        const auto t = fixed::parse_decimal(parts[5]);
        // A row is taken whole or not at all. The range test also guards the array index below,
        // which is the row less one.
        if (!row || *row < 1 || *row > 3 || !serial || !a || !b || !c || !t) continue;
        if (!out.empty() && !out.back().groups.empty()) {
            auto& operators = out.back().groups.back().operators;
            // Rows of one operator share a serial, so a new serial starts the next operator. A new
            // group starts with no operators, so it gets its own serial 1 even when the group
            // before it ended with that number.
            if (operators.empty() || operators.back().serial != *serial) {
                Biomt fresh;
                fresh.serial = *serial;
                operators.push_back(fresh);
            }
            Biomt& op = operators.back();
            op.rotation[*row - 1] = {*a, *b, *c};
            op.translation[*row - 1] = *t;
        }
        after_chain_line = false;
    }
    return out;
}

}  // namespace korvalin::pdb::header
