/*
 * Turns helix, turn and strand rows into one code per residue. `SecondaryPlan` does the work that
 * depends only on the block in its constructor: `conf_code` classifies each struct_conf row, and
 * the ranges are grouped by chain label with one entry per pair of ends. `apply` then matches
 * those ranges against a model's residue numbers and writes them in row order, so where ranges
 * overlap the later row wins. It changes nothing in the plan, which can therefore serve one model
 * after another. `assign_range` writes a single range by scanning the chains directly, under the
 * same rules for its ends.
 */
#include "cif/lower/secondary.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "cif/lower/readings.hpp"

namespace korvalin::cif::lower {

using core::SecondaryStructure;

std::optional<SecondaryStructure> conf_code(std::string_view type, std::optional<std::int64_t> helix_class) noexcept {
    // Every accepted type begins with the four letters TURN or HELX, so a shorter one cannot
    // match.
    if (type.size() < 4) return std::nullopt;
    // A type longer than 16 bytes leaves `upper` empty. It then matches none of the full names
    // below, the longest of which has 12 letters, but the prefix tests still read `type` itself.
    std::array<char, 16> buf{};
    std::string_view upper;
    if (type.size() <= buf.size()) {
        for (std::size_t i = 0; i < type.size(); ++i) {
            const char c = type[i];
            buf[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        }
        upper = std::string_view(buf.data(), type.size());
    }
    auto starts = [&](std::string_view prefix) { return equals_ignoring_case(type.substr(0, prefix.size()), prefix); };
    if (starts("TURN")) return SecondaryStructure::Turn;
    // Only this general helix type consults the class number; without one it counts as an alpha
    // helix.
    if (upper == "HELX_P") {
        if (!helix_class) return SecondaryStructure::AlphaHelix;
        // Indexed by class minus one: class 1 is alpha, 3 pi, 5 three-ten and 10 polyproline.
        static constexpr std::array<SecondaryStructure, 10> kClasses = {
            SecondaryStructure::AlphaHelix, SecondaryStructure::OtherHelix,    SecondaryStructure::PiHelix,
            SecondaryStructure::OtherHelix, SecondaryStructure::ThreeTenHelix, SecondaryStructure::OtherHelix,
            SecondaryStructure::OtherHelix, SecondaryStructure::OtherHelix,    SecondaryStructure::OtherHelix,
            SecondaryStructure::PolyProline};
        // This test must come before the lookup, since class 0 or 11 would index outside the
        // table.
        if (*helix_class < 1 || *helix_class > 10) return SecondaryStructure::OtherHelix;
        return kClasses[static_cast<std::size_t>(*helix_class - 1)];
    }
    if (upper == "HELX_RH_AL_P") return SecondaryStructure::AlphaHelix;
    if (upper == "HELX_RH_3T_P") return SecondaryStructure::ThreeTenHelix;
    if (upper == "HELX_RH_PI_P") return SecondaryStructure::PiHelix;
    if (upper == "HELX_LH_PP_P") return SecondaryStructure::PolyProline;
    // Must follow the full names, which share this prefix and would otherwise all end up as
    // OtherHelix.
    if (starts("HELX")) return SecondaryStructure::OtherHelix;
    return std::nullopt;
}

void assign_range(const core::StructureData& data, std::span<SecondaryStructure> codes, SecondaryStructure code,
                  std::optional<std::string_view> begin_chain, std::optional<std::int32_t> begin_seq,
                  std::optional<std::string_view> end_chain, std::optional<std::int32_t> end_seq) {
    if (!begin_chain || !begin_seq || !end_chain || !end_seq || *begin_chain != *end_chain) return;
    const auto& chains = data.topology.chains;
    const auto& residues = data.topology.residues;
    for (std::size_t c = 0; c < chains.size(); ++c) {
        // A label that resolves to no text compares unequal and the chain is passed over.
        if (data.symbols.resolve(chains.label[c]) != std::optional<std::string_view>(*begin_chain)) continue;
        auto range = chains.residues(core::ChainIndex(static_cast<std::uint32_t>(c)));
        if (!range) continue;
        std::optional<std::uint32_t> begin;
        std::optional<std::uint32_t> end;
        // A number met twice makes the end undecidable: with residues numbered 5, 5, 6 a range
        // from 5 to 6 writes nothing on this chain, while other chains of the label are still
        // tried.
        bool ambiguous = false;
        for (std::uint32_t r = range->first; r < range->end && r < residues.size(); ++r) {
            const std::int32_t seq = residues.number[r];
            if (seq == core::NO_SEQUENCE_NUMBER) continue;
            if (seq == *begin_seq) {
                if (begin) ambiguous = true;
                begin = r;
            }
            if (seq == *end_seq) {
                if (end) ambiguous = true;
                end = r;
            }
        }
        // The ends are compared by residue position, not by number, so a range whose last residue
        // is stored before its first is passed over.
        if (!begin || !end || ambiguous || *end >= codes.size() || *end < *begin) continue;
        // The end is included, and residues without a number that lie between the ends get the
        // code too.
        for (std::uint32_t r = *begin; r <= *end; ++r) codes[r] = code;
    }
}

SecondaryPlan::SecondaryPlan(const DataBlock& block) {
    // Both chain identifiers are alive when they are compared, so each needs its own buffer; with
    // a shared one the second could overwrite the first.
    std::string scratch_begin;
    std::string scratch_end;
    std::uint32_t order = 0;
    // The range ends of a category, its columns found once.
    struct Ends {
        const Column* begin_chain;
        const Column* begin_seq;
        const Column* end_chain;
        const Column* end_seq;
    };
    const auto ends_of = [](const Category* category) {
        return Ends{column_of(category, "beg_label_asym_id"), column_of(category, "beg_label_seq_id"),
                    column_of(category, "end_label_asym_id"), column_of(category, "end_label_seq_id")};
    };
    // Files one row under its chain label, or ignores it when an end is incomplete or the ends
    // name different chains. Ignored rows take no `order` number.
    auto add = [&](const Ends& ends, std::size_t r, SecondaryStructure code) {
        auto begin_chain = identifier_in(ends.begin_chain, r, scratch_begin);
        auto begin_seq = int32_in(ends.begin_seq, r);
        auto end_chain = identifier_in(ends.end_chain, r, scratch_end);
        auto end_seq = int32_in(ends.end_seq, r);
        if (!begin_chain || !begin_seq || !end_chain || !end_seq || *begin_chain != *end_chain) return;
        const std::uint32_t label = labels_.add(*begin_chain);
        // The label's number is the index into `chains_`. The list must grow before the reference
        // below is taken, because growing it may move the chains.
        if (label >= chains_.size()) chains_.resize(std::size_t{label} + 1);
        Chain& chain = chains_[label];
        const Range range{code, *begin_seq, *end_seq, order++};
        // A repeated pair of ends overwrites the earlier range in its old slot but brings a newer
        // `order`. Rows 10-20, 12-15, 10-20 leave slot 0 with order 2 and slot 1 with order 1.
        auto [it, added] = chain.by_ends.try_emplace(ends_key(range.begin, range.end),
                                                     static_cast<std::uint32_t>(chain.ranges.size()));
        if (added) chain.ranges.push_back(range);
        else chain.ranges[it->second] = range;
    };
    if (const Category* conf = block.find("struct_conf")) {
        const Ends ends = ends_of(conf);
        const Column* types = conf->column("conf_type_id");
        const Column* classes = conf->column("pdbx_PDB_helix_class");
        for (std::size_t r = 0, rows = conf->row_count(); r < rows; ++r) {
            auto type = text_in(types, r);
            if (!type) continue;
            if (auto code = conf_code(*type, integer_in(classes, r))) add(ends, r, *code);
        }
    }
    if (const Category* sheet = block.find("struct_sheet_range")) {
        // Strands are added after all struct_conf rows, so they get higher order numbers and
        // overwrite helices and turns they overlap.
        const Ends ends = ends_of(sheet);
        for (std::size_t r = 0, rows = sheet->row_count(); r < rows; ++r) add(ends, r, SecondaryStructure::Strand);
    }
    // Each chain's ranges in the order of their (last) rows.
    for (Chain& chain : chains_) {
        // Needed because a replaced range sits in an older slot than its row deserves. Sorting
        // moves the ranges, so the loop below points `by_ends` at the new positions.
        std::sort(chain.ranges.begin(), chain.ranges.end(),
                  [](const Range& a, const Range& b) { return a.order < b.order; });
        for (std::size_t i = 0; i < chain.ranges.size(); ++i)
            chain.by_ends[ends_key(chain.ranges[i].begin, chain.ranges[i].end)] = static_cast<std::uint32_t>(i);
    }
}

void SecondaryPlan::apply(core::StructureData& data) const {
    // Starting from Unknown means that a residue no range covers loses any code the model had
    // before.
    std::vector<SecondaryStructure> codes(data.topology.residues.size(), SecondaryStructure::Unknown);
    const auto& chains = data.topology.chains;
    const auto& residues = data.topology.residues;
    // A range applies to every chain of its label, each on its own residues,
    // the rows in order; its ends must each be found once and in order.
    // The chain's residues by number: the first residue of each number, and
    // whether another residue has the same number; sorted by number.
    struct Where {
        std::int32_t number = 0;
        std::uint32_t residue = 0;
        bool ambiguous = false;
    };
    std::vector<Where> by_number;
    const auto find = [&](std::int32_t number) -> const Where* {
        auto it = std::lower_bound(by_number.begin(), by_number.end(), number,
                                   [](const Where& w, std::int32_t n) { return w.number < n; });
        return it != by_number.end() && it->number == number ? &*it : nullptr;
    };
    // A range found applicable, with the residues of its two ends.
    struct Applicable {
        std::uint32_t range = 0;
        std::uint32_t first = 0;
        std::uint32_t last = 0;
    };
    std::vector<Applicable> applicable;
    for (std::size_t c = 0; c < chains.size() && !chains_.empty(); ++c) {
        auto label = data.symbols.resolve(chains.label[c]);
        if (!label) continue;
        auto found = labels_.find(*label);
        if (!found) continue;
        const Chain& plan = chains_[*found];
        auto range = chains.residues(core::ChainIndex(static_cast<std::uint32_t>(c)));
        if (!range) continue;
        by_number.clear();
        for (std::uint32_t r = range->first; r < range->end && r < residues.size(); ++r) {
            const std::int32_t seq = residues.number[r];
            if (seq == core::NO_SEQUENCE_NUMBER) continue;
            by_number.push_back(Where{seq, r, false});
        }
        // Residues in order, so the first of equal numbers stays first (a
        // chain numbered in order is sorted already).
        const auto by_value = [](const Where& a, const Where& b) { return a.number < b.number; };
        if (!std::is_sorted(by_number.begin(), by_number.end(), by_value))
            std::stable_sort(by_number.begin(), by_number.end(), by_value);
        // Merges equal numbers in place: 5, 5, 6 becomes 5 (ambiguous) and 6. `kept` does not pass
        // `i`, so no unread entry is overwritten.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < by_number.size(); ++i) {
            if (kept != 0 && by_number[kept - 1].number == by_number[i].number) {
                by_number[kept - 1].ambiguous = true;
            } else {
                by_number[kept++] = by_number[i];
            }
        }
        by_number.resize(kept);
        // The ranges whose ends are both found once: from the chain's ranges,
        // or from the pairs of its residue numbers when there are fewer.
        applicable.clear();
        // Accepts range `k` only if both ends are present, unambiguous and in residue order. The
        // binary search in `find` relies on `by_number` being sorted and merged by now.
        auto consider = [&](std::uint32_t k) {
            const Range& ss = plan.ranges[k];
            const Where* begin = find(ss.begin);
            const Where* end = find(ss.end);
            if (begin == nullptr || end == nullptr || begin->ambiguous || end->ambiguous) return;
            const std::uint32_t first = begin->residue;
            const std::uint32_t last = end->residue;
            if (last >= codes.size() || last < first) return;
            applicable.push_back(Applicable{k, first, last});
        };
        // Takes the cheaper way: with 3 distinct numbers there are 9 pairs, so up to 9 ranges are
        // tried directly and from 10 on the pairs are looked up. A chain without numbered residues
        // has no pairs and gets no ranges.
        if (plan.ranges.size() <= by_number.size() * by_number.size()) {
            for (std::uint32_t k = 0; k < plan.ranges.size(); ++k) consider(k);
        } else {
            for (const Where& b : by_number)
                for (const Where& e : by_number)
                    if (auto it = plan.by_ends.find(ends_key(b.number, e.number)); it != plan.by_ends.end())
                        consider(it->second);
            // The pairs were visited by residue number, so the ranges must be put back in row
            // order before they are written. No range appears twice, since the numbers are
            // distinct.
            std::sort(applicable.begin(), applicable.end(),
                      [](const Applicable& a, const Applicable& b) { return a.range < b.range; });
        }
        // Later rows write over earlier ones: a helix on 1-10 followed by a strand on 4-6 leaves 4
        // to 6 as strand and the rest as helix.
        for (const Applicable& a : applicable) {
            const SecondaryStructure code = plan.ranges[a.range].code;
            for (std::uint32_t r = a.first; r <= a.last; ++r) codes[r] = code;
        }
    }
    // Built before `codes` is moved away below. Only residues that a range wrote are marked as
    // coming from the file; the others stay Unassigned.
    std::vector<core::SecondarySource> sources(codes.size(), core::SecondarySource::Unassigned);
    for (std::size_t i = 0; i < codes.size(); ++i)
        if (codes[i] != SecondaryStructure::Unknown) sources[i] = core::SecondarySource::File;
    data.secondary = core::SecondaryTable(core::SharedVec<SecondaryStructure>(std::move(codes)),
                                          core::SharedVec<core::SecondarySource>(std::move(sources)));
}

}  // namespace korvalin::cif::lower
