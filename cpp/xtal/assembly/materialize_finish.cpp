// The second half of a materialisation: coordinates of further models,
// annotations, bonds and models of the copied structure.

#include <algorithm>
#include <array>
#include <bit>
#include <map>
#include <numeric>
#include <ranges>
#include <type_traits>

#include "core/annotation/atom_annotations.hpp"
#include "core/structure/model_values.hpp"
#include "core/topology/child_ranges.hpp"
#include "core/util/numeric_buffer.hpp"
#include "xtal/assembly/materialize.hpp"

namespace korvalin::xtal {
namespace {

core::Diagnostic finish_invariant() { return core::Diagnostic(core::Code::error(9001)); }

core::Diagnostic column_too_long() {
    return finish_invariant().with_context("cause", "annotation column exceeds its supported capacity");
}

using TransformWords = std::array<std::uint64_t, 12>;

TransformWords words_of(const geom::Rigid& t) {
    TransformWords w{};
    for (int i = 0; i < 9; ++i) w[i] = std::bit_cast<std::uint64_t>(t.rotation[i]);
    for (int i = 0; i < 3; ++i) w[9 + i] = std::bit_cast<std::uint64_t>(t.translation[i]);
    return w;
}

core::Vec3f finish_moved(const geom::Rigid& t, const core::Vec3f& p) {
    const geom::Vec3 q = t.apply(geom::widen(p));
    return {static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2])};
}

// The 64 bits of a bit vector's words from bit `from` on (bits past the
// words read as zero).
std::uint64_t bits_at(std::span<const std::uint64_t> words, std::uint64_t from) noexcept {
    const std::size_t w = static_cast<std::size_t>(from / 64);
    const unsigned offset = static_cast<unsigned>(from % 64);
    std::uint64_t bits = w < words.size() ? words[w] >> offset : 0;
    if (offset != 0 && w + 1 < words.size()) bits |= words[w + 1] << (64 - offset);
    return bits;
}

// Sets the `count` low bits of `bits` (the others zero) into `words` from
// bit `at` on.
void put_bits(std::vector<std::uint64_t>& words, std::uint64_t at, std::uint64_t bits, unsigned count) noexcept {
    const std::size_t w = static_cast<std::size_t>(at / 64);
    const unsigned offset = static_cast<unsigned>(at % 64);
    words[w] |= bits << offset;
    if (offset != 0 && offset + count > 64) words[w + 1] |= bits >> (64 - offset);
}

// The column gathered through the copy spans: the target rows of each span,
// in order, take its source rows.
template <typename Column>
std::expected<Column, core::Diagnostic> gather(const Column& column, std::span<const CopySpan> spans,
                                               std::uint64_t rows) {
    Column out;
    // Spans that tile the source's rows in order copy the whole column: its
    // values are shared.
    std::uint64_t next = 0;
    bool whole = rows == column.values.size() && rows <= column.validity.size();
    for (const CopySpan& span : spans) {
        whole = whole && span.source_start == next;
        next = span.source_end;
    }
    if (whole && next == rows) {
        out.values = column.values;
    } else {
        std::vector<typename Column::Stored> values;
        try {
            values.reserve(static_cast<std::size_t>(rows));
        } catch (const std::exception&) {
            return std::unexpected(capacity("annotation rows"));
        }
        for (const CopySpan& span : spans) {
            if (span.source_end <= span.source_start) continue;
            if (span.source_end > column.values.size() || span.source_end > column.validity.size()) {
                return std::unexpected(finish_invariant());
            }
            values.insert(values.end(), column.values.begin() + span.source_start,
                          column.values.begin() + span.source_end);
        }
        out.values = core::SharedVec<typename Column::Stored>(std::move(values));
    }
    if (rows > 0xFFFF'FFFFu) return std::unexpected(column_too_long());
    const auto length = static_cast<std::uint32_t>(rows);
    if (column.validity.is_all_present()) {
        out.validity = core::ValidityMask::all_present(length);
        return out;
    }
    // The presence bits copied 64 at a time, span by span: a row is present
    // where the source row is, unknown where the source row is unknown and
    // not present; a mask whose rows are all present takes the all-present
    // form.
    const std::size_t words = (std::size_t{length} + 63) / 64;
    std::vector<std::uint64_t> present(words, 0), unknown(words, 0);
    const std::span<const std::uint64_t> source_present = column.validity.present_bits().words();
    const std::span<const std::uint64_t> source_unknown = column.validity.unknown_bits().words();
    bool all = true;
    std::uint64_t at = 0;
    for (const CopySpan& span : spans) {
        for (std::uint64_t k = span.source_start; k < span.source_end; k += 64) {
            const auto n = static_cast<unsigned>(std::min<std::uint64_t>(64, span.source_end - k));
            const std::uint64_t mask = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
            const std::uint64_t p = bits_at(source_present, k) & mask;
            const std::uint64_t u = bits_at(source_unknown, k) & mask & ~p;
            all = all && p == mask;
            put_bits(present, at, p, n);
            put_bits(unknown, at, u, n);
            at += n;
        }
    }
    out.validity = all ? core::ValidityMask::all_present(length)
                       : core::ValidityMask::masked(
                             core::BitVec::from_words(core::SharedVec<std::uint64_t>(std::move(present)), length),
                             core::BitVec::from_words(core::SharedVec<std::uint64_t>(std::move(unknown)), length));
    return out;
}

// The row of a start-and-count table whose range holds x, as
// core::find_containing gives it (kNoRow for none), with the last answer
// kept: bonds come in atom order, so consecutive lookups mostly land in the
// same row or the next.
class ContainingRow {
public:
    static constexpr std::uint32_t kNoRow = 0xFFFF'FFFFu;

    ContainingRow(std::span<const std::uint32_t> first, std::span<const std::uint32_t> count) noexcept
        : first_(first), count_(count) {}

    std::uint32_t operator()(std::uint32_t x) noexcept {
        if (last_ != kNoRow) {
            // The row of the last answer, or one of its neighbours.
            if (holds(last_, x)) return last_;
            if (last_ + 1 < first_.size() && holds(last_ + 1, x)) return ++last_;
            if (last_ > 0 && holds(last_ - 1, x)) return --last_;
        }
        last_ = core::find_containing(first_, count_, x).value_or(kNoRow);
        return last_;
    }

private:
    // Whether the search for x ends at row r: the last row starting at or
    // before x, whose range holds x.
    bool holds(std::uint32_t r, std::uint32_t x) const noexcept {
        if (r >= first_.size() || r >= count_.size()) return false;
        const std::uint64_t end = std::uint64_t{first_[r]} + count_[r];
        return end <= 0xFFFF'FFFFu && first_[r] <= x && x < end && (r + 1 >= first_.size() || first_[r + 1] > x);
    }

    std::span<const std::uint32_t> first_;
    std::span<const std::uint32_t> count_;
    std::uint32_t last_ = kNoRow;
};

// The first atom of every chain and the end of the last, when the residues
// tile the atoms from the first on and the chains tile the residues; none
// otherwise, or when the atoms pass 32 bits.
std::optional<std::vector<std::uint32_t>> chain_atom_starts(const core::StructureData& source) {
    const auto atom_starts = source.topology.residues.first_atom.span();
    const auto atom_counts = source.topology.residues.atom_count.span();
    const auto residue_starts = source.topology.chains.first_residue.span();
    const auto residue_counts = source.topology.chains.residue_count.span();
    if (atom_starts.size() != atom_counts.size() || residue_starts.size() != residue_counts.size()) {
        return std::nullopt;
    }
    std::uint64_t residue = 0;
    for (std::size_t c = 0; c < residue_starts.size(); ++c) {
        if (residue_starts[c] != residue || residue + residue_counts[c] > atom_starts.size()) return std::nullopt;
        residue += residue_counts[c];
    }
    if (residue != atom_starts.size()) return std::nullopt;
    std::uint64_t atom = 0;
    for (std::size_t r = 0; r < atom_starts.size(); ++r) {
        if (atom_starts[r] != atom) return std::nullopt;
        atom += atom_counts[r];
    }
    if (atom > 0xFFFF'FFFFu) return std::nullopt;
    std::vector<std::uint32_t> starts;
    starts.reserve(residue_starts.size() + 1);
    for (std::size_t c = 0; c < residue_starts.size(); ++c) {
        starts.push_back(residue_starts[c] < atom_starts.size() ? atom_starts[residue_starts[c]]
                                                                : static_cast<std::uint32_t>(atom));
    }
    starts.push_back(static_cast<std::uint32_t>(atom));
    return starts;
}

// The source chain of each end of a bond: the chain holding the residue
// holding the atom (kNoRow for none), as the two searches give it. When
// the residues tile the atoms from the first on, and the chains tile the
// residues, every atom's chain is written out once; otherwise each end
// keeps its own pair of remembering searches.
class BondChains {
public:
    explicit BondChains(const core::StructureData& source)
        : residue_a_(source.topology.residues.first_atom.span(), source.topology.residues.atom_count.span()),
          residue_b_(source.topology.residues.first_atom.span(), source.topology.residues.atom_count.span()),
          chain_a_(source.topology.chains.first_residue.span(), source.topology.chains.residue_count.span()),
          chain_b_(source.topology.chains.first_residue.span(), source.topology.chains.residue_count.span()) {
        const auto starts = chain_atom_starts(source);
        if (!starts) return;
        // Both tables tile: each atom lies in exactly one residue and chain.
        chains_.resize(starts->back());
        for (std::size_t c = 0; c + 1 < starts->size(); ++c) {
            std::fill_n(chains_.begin() + (*starts)[c], (*starts)[c + 1] - (*starts)[c], static_cast<std::uint32_t>(c));
        }
        tiled_ = true;
    }

    std::uint32_t first(core::AtomIndex atom) noexcept { return of(atom.value(), residue_a_, chain_a_); }
    std::uint32_t second(core::AtomIndex atom) noexcept { return of(atom.value(), residue_b_, chain_b_); }

private:
    std::uint32_t of(std::uint32_t atom, ContainingRow& residues, ContainingRow& chains) noexcept {
        if (tiled_) return atom < chains_.size() ? chains_[atom] : ContainingRow::kNoRow;
        const std::uint32_t residue = residues(atom);
        return residue == ContainingRow::kNoRow ? ContainingRow::kNoRow : chains(residue);
    }

    ContainingRow residue_a_, residue_b_, chain_a_, chain_b_;
    core::Buffer<std::uint32_t> chains_;
    bool tiled_ = false;
};

// Whether a bond table is what copying it onto the same atoms gives: its
// columns of one length, every atom below `atoms`, the pairs smaller atom
// first, strictly ascending.
bool shares_whole(const core::BondTable& table, std::uint32_t atoms) {
    const std::size_t rows = table.atom_a().size();
    if (table.atom_b().size() != rows || table.order().size() != rows || table.provenance().size() != rows ||
        table.kind().size() != rows) {
        return false;
    }
    const std::span<const core::AtomIndex> a = table.atom_a().span();
    const std::span<const core::AtomIndex> b = table.atom_b().span();
    if (rows == 0) return true;
    // Without a branch per bond: the pairs as 64-bit keys, each above the
    // one before.
    std::uint32_t bad = b[0] < a[0] || b[0].value() >= atoms;
    for (std::size_t i = 1; i < rows; ++i) {
        const std::uint64_t before = std::uint64_t{a[i - 1].value()} << 32 | b[i - 1].value();
        const std::uint64_t pair = std::uint64_t{a[i].value()} << 32 | b[i].value();
        bad |= static_cast<std::uint32_t>(b[i] < a[i]) | static_cast<std::uint32_t>(b[i].value() >= atoms) |
               static_cast<std::uint32_t>(pair <= before);
    }
    return bad == 0;
}

}  // namespace

namespace {

enum class Remap : std::uint8_t { Done, OutsideSpan, Overflow };

// The target atoms of bond ends a and b copied by two spans: each end moved
// from its span's source range to the copy.
inline Remap remap_atoms(std::uint32_t a, std::uint32_t b, const CopySpan& first, const CopySpan& second,
                         std::uint32_t& ta, std::uint32_t& tb) noexcept {
    if (a < first.source_start || a >= first.source_end || b < second.source_start || b >= second.source_end) {
        return Remap::OutsideSpan;
    }
    if (__builtin_add_overflow(a - first.source_start, first.target_start, &ta) ||
        __builtin_add_overflow(b - second.source_start, second.target_start, &tb)) {
        return Remap::Overflow;
    }
    return Remap::Done;
}

core::Diagnostic remap_failure(Remap failure) {
    return failure == Remap::OutsideSpan ? finish_invariant() : capacity("atoms");
}

// Copied bonds written straight into the columns of the table they make,
// finished as the builder finishes the same records pushed in the same
// order: taken as they are when they come sorted, sorted otherwise.
class BondColumns {
public:
    void reserve(std::size_t n) {
        atom_a_.reserve(n);
        atom_b_.reserve(n);
        order_.reserve(n);
        provenance_.reserve(n);
        kind_.reserve(n);
    }
    // Bonds whose ends move by one offset: the ends a[k] + shift and
    // b[k] + shift (in 32 bits; the caller checked they fit) with the
    // values of the same rows.
    void append_shifted(std::span<const core::AtomIndex> a, std::span<const core::AtomIndex> b,
                        std::span<const core::BondOrder> order, std::span<const core::BondProvenance> provenance,
                        std::span<const core::OptionalSymbol> kind, std::uint32_t shift) {
        const std::size_t at = atom_a_.size();
        const std::size_t n = a.size();
        atom_a_.insert(atom_a_.end(), a.begin(), a.end());
        atom_b_.insert(atom_b_.end(), b.begin(), b.end());
        if (shift != 0) {
            core::AtomIndex* first = atom_a_.data() + at;
            core::AtomIndex* second = atom_b_.data() + at;
            for (std::size_t k = 0; k < n; ++k) first[k] = core::AtomIndex(first[k].value() + shift);
            for (std::size_t k = 0; k < n; ++k) second[k] = core::AtomIndex(second[k].value() + shift);
        }
        order_.insert(order_.end(), order.begin(), order.end());
        provenance_.insert(provenance_.end(), provenance.begin(), provenance.end());
        kind_.insert(kind_.end(), kind.begin(), kind.end());
    }
    // A bond between target atoms a <= b with the source row's values.
    void push(std::uint32_t a, std::uint32_t b, const core::BondTable& source, std::size_t row) {
        atom_a_.push_back(core::AtomIndex(a));
        atom_b_.push_back(core::AtomIndex(b));
        order_.push_back(source.order()[row]);
        provenance_.push_back(source.provenance()[row]);
        kind_.push_back(source.kind()[row]);
    }
    // Bonds between target atoms (pairs: the smaller atom in the high half)
    // with the values of the source rows, one bond per pair.
    void assign(std::span<const std::uint64_t> pairs, std::span<const std::uint32_t> rows,
                const core::BondTable& source) {
        const std::size_t n = pairs.size();
        atom_a_.resize(n);
        atom_b_.resize(n);
        order_.resize(n);
        provenance_.resize(n);
        kind_.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            atom_a_[i] = core::AtomIndex(static_cast<std::uint32_t>(pairs[i] >> 32));
            atom_b_[i] = core::AtomIndex(static_cast<std::uint32_t>(pairs[i]));
        }
        const auto gather = [&](const auto& column, auto& out) {
            const auto values = column.span();
            for (std::size_t i = 0; i < n; ++i) out[i] = values[rows[i]];
        };
        gather(source.order(), order_);
        gather(source.provenance(), provenance_);
        gather(source.kind(), kind_);
    }
    core::BondTable finish(bool available) && {
        if (auto table =
                core::BondTableBuilder::from_sorted_columns(atom_a_, atom_b_, order_, provenance_, kind_, available)) {
            return std::move(*table);
        }
        core::BondTableBuilder builder;
        builder.records.reserve(atom_a_.size());
        for (std::size_t i = 0; i < atom_a_.size(); ++i) {
            builder.records.push_back(core::BondRecord{atom_a_[i], atom_b_[i], kind_[i], order_[i], provenance_[i]});
        }
        return std::move(builder).finish_with_availability(available);
    }

private:
    std::vector<core::AtomIndex> atom_a_;
    std::vector<core::AtomIndex> atom_b_;
    std::vector<core::BondOrder> order_;
    std::vector<core::BondProvenance> provenance_;
    std::vector<core::OptionalSymbol> kind_;
};

}  // namespace

namespace {

constexpr std::uint32_t kNotCopied = 0xFFFF'FFFFu;

// The copy of every source atom (kNotCopied for a chain without one), when
// the chains tile the atoms and each copied chain's span holds the whole
// chain; none otherwise.
std::optional<core::Buffer<std::uint32_t>> copied_atoms(const core::StructureData& source,
                                                        std::span<const CopySpan> spans,
                                                        std::span<const std::uint32_t> span_of,
                                                        std::vector<std::uint32_t>& chain_starts) {
    auto starts = chain_atom_starts(source);
    if (!starts || starts->size() != span_of.size() + 1) return std::nullopt;
    // Every entry is written below.
    core::Buffer<std::uint32_t> targets(starts->back());
    for (std::size_t c = 0; c < span_of.size(); ++c) {
        const std::uint32_t first = (*starts)[c];
        const std::uint32_t end = (*starts)[c + 1];
        auto out = targets.begin() + first;
        if (span_of[c] == kNotCopied) {
            std::fill(out, targets.begin() + end, kNotCopied);
            continue;
        }
        const CopySpan& span = spans[span_of[c]];
        if (span.source_start != first || span.source_end != end ||
            std::uint64_t{span.target_start} + (end - first) >= kNotCopied) {
            return std::nullopt;
        }
        std::iota(out, targets.begin() + end, span.target_start);
    }
    chain_starts = std::move(*starts);
    return targets;
}

// Bonds copied when every copied chain has one copy, all under one
// transform: a bond is kept when both its chains are copied, each end moved
// by its chain's copy, in bond order (sorted at the end only when the copies
// do not keep the chains' order). The chains of every bond are looked up,
// as for any copy.
std::expected<core::BondTable, core::Diagnostic> copy_bonds_once(
    const core::StructureData& source, std::span<const CopySpan> spans,
    const std::map<std::uint32_t, std::vector<std::size_t>>& chain_spans) {
    std::vector<std::uint32_t> span_of(source.topology.chains.size(), kNotCopied);
    for (const auto& [chain, list] : chain_spans) {
        if (chain < span_of.size()) span_of[chain] = static_cast<std::uint32_t>(list.front());
    }
    const core::BondTable& table = source.bonds;
    const std::size_t count = std::min({table.atom_a().size(), table.atom_b().size(), table.order().size(),
                                        table.provenance().size(), table.kind().size()});
    const std::span<const core::AtomIndex> atom_a = table.atom_a().span();
    const std::span<const core::AtomIndex> atom_b = table.atom_b().span();
    BondColumns bonds;
    std::vector<std::uint32_t> starts;
    if (auto targets = copied_atoms(source, spans, span_of, starts)) {
        // Each source atom's copy written out once: a look-up per bond end.
        const std::size_t atoms = targets->size();
        const std::uint32_t* target = targets->data();
        // Every end within the atoms, and the rows in order of their first
        // atom: then the bonds whose first atom lies in a chain without copy
        // are passed over a chain at a time, found by bisection. Two plain
        // passes, which vectorise.
        std::uint32_t top = 0;
        std::uint32_t descents = 0;
        for (std::size_t i = 0; i < count; ++i) top = std::max(top, std::max(atom_a[i].value(), atom_b[i].value()));
        for (std::size_t i = 1; i < count; ++i) {
            descents |= static_cast<std::uint32_t>(atom_a[i].value() < atom_a[i - 1].value());
        }
        if (count > 0 && top >= atoms) return std::unexpected(finish_invariant());
        if (descents == 0) {
            const auto by_first = [](core::AtomIndex bond_atom, std::uint32_t atom) {
                return bond_atom.value() < atom;
            };
            // The rows of each copied chain, whose first atom it holds.
            struct Rows {
                std::size_t chain, from, to;
            };
            std::vector<Rows> runs;
            std::size_t most = 0;
            for (std::size_t c = 0; c < span_of.size(); ++c) {
                if (span_of[c] == kNotCopied) continue;
                const auto from = std::lower_bound(atom_a.begin(), atom_a.begin() + count, starts[c], by_first);
                const auto to = std::lower_bound(from, atom_a.begin() + count, starts[c + 1], by_first);
                runs.push_back({c, static_cast<std::size_t>(from - atom_a.begin()),
                                static_cast<std::size_t>(to - atom_a.begin())});
                most += runs.back().to - runs.back().from;
            }
            bonds.reserve(most);
            const std::span<const core::BondOrder> orders = table.order().span();
            const std::span<const core::BondProvenance> provenances = table.provenance().span();
            const std::span<const core::OptionalSymbol> kinds = table.kind().span();
            for (const Rows& run : runs) {
                // Rows whose second atom lies in the same chain, after the
                // first, move by the chain's one shift: copied a stretch at
                // a time. The others go one by one, kept when the other
                // chain has a copy.
                const std::uint32_t first = starts[run.chain];
                const std::uint32_t end = starts[run.chain + 1];
                const std::uint32_t shift = target[first] - first;
                for (std::size_t i = run.from; i < run.to;) {
                    std::size_t j = i;
                    while (j < run.to && atom_b[j].value() >= atom_a[j].value() && atom_b[j].value() < end) ++j;
                    if (j > i) {
                        bonds.append_shifted(atom_a.subspan(i, j - i), atom_b.subspan(i, j - i),
                                             orders.subspan(i, j - i), provenances.subspan(i, j - i),
                                             kinds.subspan(i, j - i), shift);
                        i = j;
                        continue;
                    }
                    const std::uint32_t ta = target[atom_a[i].value()];
                    const std::uint32_t tb = target[atom_b[i].value()];
                    if (tb != kNotCopied) bonds.push(std::min(ta, tb), std::max(ta, tb), table, i);
                    ++i;
                }
            }
            return std::move(bonds).finish(table.available());
        }
        // Entries past the kept ones are never read.
        core::Buffer<std::uint64_t> pairs(count);
        core::Buffer<std::uint32_t> rows(count);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t a = atom_a[i].value();
            const std::uint32_t b = atom_b[i].value();
            if (a >= atoms || b >= atoms) return std::unexpected(finish_invariant());
            const std::uint32_t ta = target[a];
            const std::uint32_t tb = target[b];
            // Every bond is written; the next overwrites one not kept.
            pairs[kept] = tb < ta ? std::uint64_t{tb} << 32 | ta : std::uint64_t{ta} << 32 | tb;
            rows[kept] = static_cast<std::uint32_t>(i);
            kept += static_cast<std::size_t>((ta != kNotCopied) & (tb != kNotCopied));
        }
        bonds.assign(std::span(pairs).first(kept), std::span(rows).first(kept), table);
        return std::move(bonds).finish(table.available());
    }
    BondChains chains_of(source);
    bonds.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t ca = chains_of.first(atom_a[i]);
        const std::uint32_t cb = chains_of.second(atom_b[i]);
        if (ca == ContainingRow::kNoRow || cb == ContainingRow::kNoRow) return std::unexpected(finish_invariant());
        const std::uint32_t sa = ca < span_of.size() ? span_of[ca] : kNotCopied;
        const std::uint32_t sb = cb < span_of.size() ? span_of[cb] : kNotCopied;
        if (sa == kNotCopied || sb == kNotCopied) continue;
        std::uint32_t ta = 0;
        std::uint32_t tb = 0;
        const Remap done = remap_atoms(atom_a[i].value(), atom_b[i].value(), spans[sa], spans[sb], ta, tb);
        if (done != Remap::Done) return std::unexpected(remap_failure(done));
        if (tb < ta) std::swap(ta, tb);
        bonds.push(ta, tb, table, i);
    }
    return std::move(bonds).finish(table.available());
}

}  // namespace

namespace {

// Bonds copied when no transform places a chain twice: each span (one copy
// of one chain) receives, in order, the bonds inside its chain, moved by
// one offset and so in order, then the bonds to the other chains of its
// group whose smaller atom it holds; spans come in target order, so the
// bonds come out sorted, each span's sorted where bonds between chains
// joined it.
std::expected<core::BondTable, core::Diagnostic> copy_bonds_by_span(
    const core::StructureData& source, std::span<const CopySpan> spans,
    std::span<const std::map<std::uint32_t, std::vector<std::size_t>>* const> groups) {
    const core::BondTable& table = source.bonds;
    const std::size_t count = std::min({table.atom_a().size(), table.atom_b().size(), table.order().size(),
                                        table.provenance().size(), table.kind().size()});
    const std::span<const core::AtomIndex> atom_a = table.atom_a().span();
    const std::span<const core::AtomIndex> atom_b = table.atom_b().span();
    const std::size_t chains = source.topology.chains.size();

    // The bonds inside each chain, in table order, and those between chains.
    BondChains chains_of(source);
    std::vector<std::uint32_t> inside_start(chains + 1, 0);
    std::vector<std::uint32_t> chain_of_bond(count);
    struct Between {
        std::uint32_t bond, first, second;
    };
    std::vector<Between> between;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t ca = chains_of.first(atom_a[i]);
        const std::uint32_t cb = chains_of.second(atom_b[i]);
        if (ca == ContainingRow::kNoRow || cb == ContainingRow::kNoRow) return std::unexpected(finish_invariant());
        chain_of_bond[i] = ca == cb ? ca : ContainingRow::kNoRow;
        if (ca == cb) {
            ++inside_start[ca + 1];
        } else {
            between.push_back({static_cast<std::uint32_t>(i), ca, cb});
        }
    }
    for (std::size_t c = 0; c < chains; ++c) inside_start[c + 1] += inside_start[c];
    std::vector<std::uint32_t> inside(inside_start.back());
    {
        std::vector<std::uint32_t> at(inside_start.begin(), inside_start.end() - 1);
        for (std::size_t i = 0; i < count; ++i) {
            if (chain_of_bond[i] != ContainingRow::kNoRow)
                inside[at[chain_of_bond[i]]++] = static_cast<std::uint32_t>(i);
        }
    }
    // The ends of the bonds inside each chain, smaller first, and the
    // smallest and largest atom they reach in each chain.
    std::vector<std::uint32_t> inside_smaller(inside.size());
    std::vector<std::uint32_t> inside_larger(inside.size());
    std::vector<std::uint32_t> inner_low(chains, 0xFFFF'FFFFu);
    std::vector<std::uint32_t> inner_high(chains, 0);
    for (std::size_t c = 0; c < chains; ++c) {
        for (std::uint32_t k = inside_start[c]; k < inside_start[c + 1]; ++k) {
            const std::uint32_t a = atom_a[inside[k]].value();
            const std::uint32_t b = atom_b[inside[k]].value();
            inside_smaller[k] = std::min(a, b);
            inside_larger[k] = std::max(a, b);
            inner_low[c] = std::min(inner_low[c], inside_smaller[k]);
            inner_high[c] = std::max(inner_high[c], inside_larger[k]);
        }
    }
    // The bonds between chains that each span holds the smaller atom of.
    struct Homed {
        std::uint32_t bond, first_span, second_span;
    };
    std::vector<std::vector<Homed>> homed(spans.size());
    for (const auto* group : groups) {
        for (const Between& b : between) {
            const auto first = group->find(b.first);
            const auto second = group->find(b.second);
            if (first == group->end() || second == group->end()) continue;
            const auto s = static_cast<std::uint32_t>(first->second.front());
            const auto t = static_cast<std::uint32_t>(second->second.front());
            homed[spans[s].target_start <= spans[t].target_start ? s : t].push_back({b.bond, s, t});
        }
    }

    std::size_t total = 0;
    for (std::size_t s = 0; s < spans.size(); ++s) {
        const std::uint32_t c = spans[s].source_chain;
        total += (c < chains ? inside_start[c + 1] - inside_start[c] : 0) + homed[s].size();
    }
    // The bonds inside each chain as their copies take them: smaller end
    // first, with the values of their rows.
    const std::span<const core::BondOrder> orders = table.order().span();
    const std::span<const core::BondProvenance> provenances = table.provenance().span();
    const std::span<const core::OptionalSymbol> kinds = table.kind().span();
    std::vector<core::AtomIndex> inner_a(inside.size());
    std::vector<core::AtomIndex> inner_b(inside.size());
    std::vector<core::BondOrder> inner_order(inside.size());
    std::vector<core::BondProvenance> inner_provenance(inside.size());
    std::vector<core::OptionalSymbol> inner_kind(inside.size());
    for (std::size_t k = 0; k < inside.size(); ++k) {
        inner_a[k] = core::AtomIndex(inside_smaller[k]);
        inner_b[k] = core::AtomIndex(inside_larger[k]);
        inner_order[k] = orders[inside[k]];
        inner_provenance[k] = provenances[inside[k]];
        inner_kind[k] = kinds[inside[k]];
    }

    BondColumns bonds;
    bonds.reserve(total);
    struct Copied {
        std::uint64_t pair;
        std::uint32_t bond;
    };
    const auto copy = [&](std::uint32_t i, const CopySpan& first, const CopySpan& second,
                          Copied& out) -> std::optional<Remap> {
        std::uint32_t ta = 0;
        std::uint32_t tb = 0;
        const Remap done = remap_atoms(atom_a[i].value(), atom_b[i].value(), first, second, ta, tb);
        if (done != Remap::Done) return done;
        if (tb < ta) std::swap(ta, tb);
        out = Copied{std::uint64_t{ta} << 32 | tb, i};
        return std::nullopt;
    };
    const auto push = [&](const Copied& c) {
        bonds.push(static_cast<std::uint32_t>(c.pair >> 32), static_cast<std::uint32_t>(c.pair), table, c.bond);
    };
    std::vector<Copied> joined;
    for (std::size_t s = 0; s < spans.size(); ++s) {
        // The bonds to other chains, sorted (equal pairs in table order) and
        // merged in after the bonds inside the chain, which come in order.
        joined.clear();
        for (const Homed& h : homed[s]) {
            Copied c{};
            if (auto failed = copy(h.bond, spans[h.first_span], spans[h.second_span], c)) {
                return std::unexpected(remap_failure(*failed));
            }
            joined.push_back(c);
        }
        std::stable_sort(joined.begin(), joined.end(),
                         [](const Copied& x, const Copied& y) { return x.pair < y.pair; });
        std::size_t next = 0;
        const std::uint32_t c = spans[s].source_chain;
        const CopySpan& span = spans[s];
        if (c < chains && inner_low[c] >= span.source_start && inner_high[c] < span.source_end &&
            std::uint64_t{span.target_start} + (span.source_end - span.source_start) <= 0xFFFF'FFFFu) {
            // The bonds inside the chain all within the span: each end moves
            // by one offset, which keeps their order; those to other chains
            // go in after the inner bonds whose pairs are not above theirs.
            const std::uint32_t shift = span.target_start - span.source_start;
            const std::uint32_t first = inside_start[c];
            const std::uint32_t end = inside_start[c + 1];
            const auto inner_pair = [&](std::uint32_t k) {
                return std::uint64_t{inside_smaller[k] + shift} << 32 | (inside_larger[k] + shift);
            };
            std::uint32_t done = first;
            const auto inner_up_to = [&](std::uint32_t upto) {
                const std::size_t n = upto - done;
                bonds.append_shifted(std::span(inner_a).subspan(done, n), std::span(inner_b).subspan(done, n),
                                     std::span(inner_order).subspan(done, n),
                                     std::span(inner_provenance).subspan(done, n),
                                     std::span(inner_kind).subspan(done, n), shift);
                done = upto;
            };
            for (const Copied& j : joined) {
                std::uint32_t lo = done;
                std::uint32_t hi = end;
                while (lo < hi) {
                    const std::uint32_t mid = lo + (hi - lo) / 2;
                    if (inner_pair(mid) <= j.pair) {
                        lo = mid + 1;
                    } else {
                        hi = mid;
                    }
                }
                inner_up_to(lo);
                push(j);
            }
            inner_up_to(end);
            continue;
        }
        if (c < chains) {
            for (std::uint32_t k = inside_start[c]; k < inside_start[c + 1]; ++k) {
                Copied inner{};
                if (auto failed = copy(inside[k], spans[s], spans[s], inner)) {
                    return std::unexpected(remap_failure(*failed));
                }
                while (next < joined.size() && joined[next].pair < inner.pair) push(joined[next++]);
                push(inner);
            }
        }
        while (next < joined.size()) push(joined[next++]);
    }
    return std::move(bonds).finish(table.available());
}

}  // namespace

std::expected<core::BondRecord, core::Diagnostic> remap_bond(const core::BondRecord& bond, const CopySpan& first,
                                                             const CopySpan& second) {
    std::uint32_t ta = 0;
    std::uint32_t tb = 0;
    const Remap done = remap_atoms(bond.atom_a.value(), bond.atom_b.value(), first, second, ta, tb);
    if (done != Remap::Done) return std::unexpected(remap_failure(done));
    core::BondRecord out = bond;
    out.atom_a = core::AtomIndex(ta);
    out.atom_b = core::AtomIndex(tb);
    return out;
}

std::expected<void, core::Diagnostic> Materializer::finish_coordinates() {
    core::CoordinateBlock first = core::CoordinateBlock::from_positions(positions_);
    const core::Structure& structure = view_->structure();
    const core::CoordinateStore& store = structure.data().coordinates;
    const std::size_t models = store.model_count();
    if (store.is_shared() || models == 1) {
        target_.coordinates = core::CoordinateStore::shared(std::move(first));
        return {};
    }
    if (models == 0) return std::unexpected(finish_invariant());
    std::vector<core::CoordinateBlock> blocks;
    try {
        blocks.reserve(models);
    } catch (const std::exception&) {
        return std::unexpected(capacity("models"));
    }
    blocks.push_back(std::move(first));
    const std::size_t atoms = instance_ids_.size();
    for (std::size_t k = 1; k < models; ++k) {
        if (k > 0xFFFF'FFFFu) return std::unexpected(capacity("models"));
        const auto positions = structure.model_positions(static_cast<std::uint32_t>(k));
        if (!positions) return std::unexpected(finish_invariant());
        core::CoordinateBlock block = core::CoordinateBlock::with_capacity(atoms);
        for (const CopySpan& span : spans_) {
            for (std::uint32_t a = span.source_start; a < span.source_end; ++a) {
                if (a >= positions->size()) return std::unexpected(finish_invariant());
                block.push(finish_moved(span.rigid, (*positions)[a]));
            }
        }
        blocks.push_back(std::move(block));
    }
    // Each copy of an atom keeps the model's own occupancy and B-factor.
    std::vector<std::uint32_t> source;
    if (store.has_model_values()) {
        source.reserve(atoms);
        for (const CopySpan& span : spans_) {
            for (std::uint32_t a = span.source_start; a < span.source_end; ++a) source.push_back(a);
        }
    }
    target_.coordinates = core::CoordinateStore::per_model(std::move(blocks), core::gather_model_values(store, source));
    return {};
}

std::expected<void, core::Diagnostic> Materializer::copy_annotations() {
    const core::AtomAnnotations& annotations = view_->structure().data().annotations;
    for (const auto& [name, annotation] : annotations) {
        std::expected<core::AtomAnnotation, core::Diagnostic> column = std::visit(
            [&](const auto& c) -> std::expected<core::AtomAnnotation, core::Diagnostic> {
                auto gathered = gather(c, spans_, instance_ids_.size());
                if (!gathered) return std::unexpected(std::move(gathered.error()));
                return core::AtomAnnotation(std::move(*gathered));
            },
            annotation.column());
        if (!column) return std::unexpected(std::move(column.error()));
        target_.annotations.insert(name, std::move(*column));
    }
    if (instance_ids_.size() > 0xFFFF'FFFFu) return std::unexpected(column_too_long());
    core::IntegerColumn ids;
    ids.validity = core::ValidityMask::all_present(static_cast<std::uint32_t>(instance_ids_.size()));
    ids.values = core::SharedVec<std::int64_t>(std::move(instance_ids_));
    target_.annotations.insert(kInstanceIdAnnotation, core::AtomAnnotation(std::move(ids)));
    return {};
}

std::expected<void, core::Diagnostic> Materializer::copy_bonds() {
    const core::StructureData& source = view_->structure().data();
    // Spans grouped by bit-identical transforms, groups in the order of
    // their transform words; in each group the spans of every source chain.
    using ChainSpans = std::map<std::uint32_t, std::vector<std::size_t>>;
    std::map<TransformWords, ChainSpans> by_words;
    for (std::size_t s = 0; s < spans_.size(); ++s) {
        by_words[words_of(spans_[s].rigid)][spans_[s].source_chain].push_back(s);
    }
    std::vector<const ChainSpans*> groups;
    groups.reserve(by_words.size());
    for (const auto& entry : by_words) groups.push_back(&entry.second);

    const core::BondTable& table = source.bonds;
    if (whole_source_ && by_words.size() == 1 && shares_whole(table, source.atom_count())) {
        // One transform over the source's own rows: every bond is copied onto
        // the same atoms, so the copy is the source's table.
        target_.bonds = table;
        return {};
    }
    if (groups.size() == 1 &&
        std::ranges::all_of(*groups.front(), [](const auto& entry) { return entry.second.size() == 1; })) {
        auto copied = copy_bonds_once(source, spans_, *groups.front());
        if (!copied) return std::unexpected(std::move(copied.error()));
        target_.bonds = std::move(*copied);
        return {};
    }
    const bool once_per_group = std::ranges::all_of(groups, [](const ChainSpans* group) {
        return std::ranges::all_of(*group, [](const auto& entry) { return entry.second.size() == 1; });
    });
    if (once_per_group && groups.size() * source.topology.chains.size() <= (std::size_t{1} << 24)) {
        auto copied = copy_bonds_by_span(source, spans_, groups);
        if (!copied) return std::unexpected(std::move(copied.error()));
        target_.bonds = std::move(*copied);
        return {};
    }

    // The groups holding both chains of a pair (smaller chain first).
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::size_t>> pair_groups;
    struct SpanPair {
        std::size_t first;
        std::size_t second;
    };
    // The chains of the last bond, in its order: bonds come in atom order,
    // so most bonds join the same chains as the one before.
    bool has_last = false;
    std::pair<std::uint32_t, std::uint32_t> last_pair;

    const std::size_t count = std::min({table.atom_a().size(), table.atom_b().size(), table.order().size(),
                                        table.provenance().size(), table.kind().size()});
    const std::span<const core::AtomIndex> atom_a = table.atom_a().span();
    const std::span<const core::AtomIndex> atom_b = table.atom_b().span();
    const std::span<const core::OptionalSymbol> kinds = table.kind().span();
    const std::span<const core::BondOrder> orders = table.order().span();
    const std::span<const core::BondProvenance> provenances = table.provenance().span();
    BondChains chains_of(source);
    // The span pairs that receive each bond, one list per pair of chains in
    // the bond's order, found once per run of bonds between the same chains.
    std::vector<std::uint32_t> list_of(count);
    std::vector<std::vector<SpanPair>> lists;
    for (std::size_t i = 0; i < count && !groups.empty(); ++i) {
        const std::uint32_t ca = chains_of.first(atom_a[i]);
        const std::uint32_t cb = chains_of.second(atom_b[i]);
        if (ca == ContainingRow::kNoRow || cb == ContainingRow::kNoRow) return std::unexpected(finish_invariant());
        if (!has_last || last_pair != std::pair(ca, cb)) {
            const auto key = std::minmax(ca, cb);
            auto cached = pair_groups.find(key);
            if (cached == pair_groups.end()) {
                std::vector<std::size_t> holding;
                for (std::size_t g = 0; g < groups.size(); ++g) {
                    if (groups[g]->contains(ca) && groups[g]->contains(cb)) holding.push_back(g);
                }
                cached = pair_groups.emplace(key, std::move(holding)).first;
            }
            has_last = true;
            last_pair = std::pair(ca, cb);
            // A bond inside a chain stays in each copy; one between chains
            // joins every pair of their copies in a group.
            std::vector<SpanPair>& pairs = lists.emplace_back();
            for (const std::size_t g : cached->second) {
                const std::vector<std::size_t>& first = groups[g]->at(ca);
                const std::vector<std::size_t>& second = groups[g]->at(cb);
                if (ca == cb) {
                    for (const std::size_t s : first) pairs.push_back({s, s});
                    continue;
                }
                for (const std::size_t s : first) {
                    for (const std::size_t t : second) pairs.push_back({s, t});
                }
            }
        }
        list_of[i] = static_cast<std::uint32_t>(lists.size() - 1);
    }
    // Every copy of every bond, in bond order and span-pair order, with the
    // span whose target range holds its smaller atom: the spans run in
    // target order, so bonds placed span by span, each span's sorted, are
    // sorted as a whole. A first pass counts (and meets any failure), a
    // second places.
    const auto each_copy = [&](auto&& visit) -> std::expected<void, core::Diagnostic> {
        for (std::size_t i = 0; i < count && !groups.empty(); ++i) {
            const std::uint32_t a = atom_a[i].value(), b = atom_b[i].value();
            for (const SpanPair& pair : lists[list_of[i]]) {
                std::uint32_t ta = 0;
                std::uint32_t tb = 0;
                const Remap done = remap_atoms(a, b, spans_[pair.first], spans_[pair.second], ta, tb);
                if (done != Remap::Done) return std::unexpected(remap_failure(done));
                // Smaller atom first; its span is the bond's home.
                if (tb < ta) {
                    visit(i, tb, ta, pair.second);
                } else {
                    visit(i, ta, tb, pair.first);
                }
            }
        }
        return {};
    };
    std::vector<std::size_t> starts(spans_.size() + 1, 0);
    if (auto counted =
            each_copy([&](std::size_t, std::uint32_t, std::uint32_t, std::size_t home) { ++starts[home + 1]; });
        !counted) {
        return std::unexpected(std::move(counted.error()));
    }
    for (std::size_t k = 0; k < spans_.size(); ++k) starts[k + 1] += starts[k];
    core::BondTableBuilder bonds;
    bonds.records.resize(starts.back());
    std::vector<std::size_t> at(starts.begin(), starts.end() - 1);
    // Field by field: a record copied whole goes through memory in pieces
    // that stall the next read.
    (void)each_copy([&](std::size_t i, std::uint32_t first, std::uint32_t second, std::size_t home) {
        core::BondRecord& out = bonds.records[at[home]++];
        out.atom_a = core::AtomIndex(first);
        out.atom_b = core::AtomIndex(second);
        out.kind = kinds[i];
        out.order = orders[i];
        out.provenance = provenances[i];
    });
    const auto by_pair = [](const core::BondRecord& x, const core::BondRecord& y) {
        return x.atom_a != y.atom_a ? x.atom_a < y.atom_a : x.atom_b < y.atom_b;
    };
    for (std::size_t k = 0; k < spans_.size(); ++k) {
        const auto first = bonds.records.begin() + static_cast<std::ptrdiff_t>(starts[k]);
        const auto last = bonds.records.begin() + static_cast<std::ptrdiff_t>(starts[k + 1]);
        if (!std::is_sorted(first, last, by_pair)) std::stable_sort(first, last, by_pair);
    }
    target_.bonds = std::move(bonds).finish_with_availability(table.available());
    return {};
}

std::expected<void, core::Diagnostic> Materializer::add_models() {
    const core::StructureData& source = view_->structure().data();
    const std::size_t chains = target_.topology.chains.size();
    if (chains > 0xFFFF'FFFFu - 1) return std::unexpected(capacity("chains"));
    const core::CoordinateStore& store = source.coordinates;
    const std::size_t models = store.is_shared() ? 1 : store.model_count();
    for (std::size_t k = 0; k < models; ++k) {
        if (k > 0xFFFF'FFFFu - 1) return std::unexpected(capacity("models"));
        if (k >= source.topology.models.number.size()) {
            return std::unexpected(core::Diagnostic(core::Code::error(4105))
                                       .with_context("model", k)
                                       .with_context("required", "explicit source model number"));
        }
        auto pushed =
            target_.topology.models.push(source.topology.models.number[k], 0, static_cast<std::uint32_t>(chains));
        if (!pushed) return std::unexpected(capacity("models").with_context("cause", pushed.error().message()));
    }
    return {};
}

}  // namespace korvalin::xtal
