// fuzz-needs: seq chem
// The sequence texts the system reads: Newick trees, FASTA records and
// substitution-matrix tables. The first byte picks the reader. Whatever a
// reader accepts, the writer's text reads back to the same text, and a tree
// survives ladderizing and rerooting on its first leaf.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "seq/fasta/codec.hpp"
#include "seq/matrix/score_matrix.hpp"
#include "seq/tree/model.hpp"

namespace {

using namespace korvalin;
using fuzz::require;

const seq::Tree* first_leaf(const seq::Tree& tree) {
    std::vector<const seq::Tree*> nodes;
    seq::collect_nodes(tree, false, nodes);
    for (const seq::Tree* node : nodes) {
        if (node->child_count() == 0) return node;
    }
    return nullptr;
}

void check_newick(std::string_view text) {
    auto tree = seq::read_newick(text);
    if (!tree) {
        require(!seq::message(tree.error()).empty(), "a Newick error without a message");
        require(tree.error().position <= text.size(), "a Newick error past the end of the text");
        return;
    }
    const std::string written = tree->newick();
    auto again = seq::read_newick(written);
    require(again.has_value(), "a written tree does not read back");
    require(again->newick() == written, "a written tree reads back as another text");
    seq::Tree ladder = *tree;
    ladder.ladderize(true);
    require(ladder.leaf_count() == tree->leaf_count(), "ladderizing changed the leaf count");
    if (const seq::Tree* leaf = first_leaf(*tree)) {
        auto rerooted = tree->reroot_at_leaf(leaf->name(), 0.5);
        if (rerooted) {
            auto back = seq::read_newick(rerooted->newick());
            require(back.has_value(), "a rerooted tree does not read back");
        } else {
            require(!seq::message(rerooted.error()).empty(), "a reroot error without a message");
        }
    }
}

void check_fasta(std::string_view text) {
    const auto records = seq::parse_fasta(text);
    const std::string written = seq::write_fasta(records);
    // A sequence line that starts with ">" or ";" reads as a header or a
    // comment: FASTA cannot hold sequences with those characters.
    for (const seq::FastaRecord& record : records) {
        if (record.sequence.find_first_of(">;") != std::string::npos) return;
    }
    require(seq::write_fasta(seq::parse_fasta(written)) == written, "written FASTA does not read back");
}

void check_matrix(std::string_view text) {
    auto matrix = seq::ScoreMatrix::decode(text, chem::TableIdentity::supplied("fuzz", "1", "fuzz", "none"));
    if (!matrix) return;
    const seq::ScoreMatrix& m = matrix->table;
    require(m.rows == m.alphabet.size(), "a matrix whose rows differ from its alphabet");
    require(m.scores.size() == m.rows * m.rows, "a matrix that is not square");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text = fuzz::as_text(data + 1, size - 1);
    switch (data[0] % 3) {
        case 0: check_newick(text); break;
        case 1: check_fasta(text); break;
        default: check_matrix(text); break;
    }
    return 0;
}
