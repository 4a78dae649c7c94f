/*
 * Exercises Newick reading and writing, the tree model and the two tree builders, neighbour
 * joining and UPGMA, with tables of inputs and exact expected text. Trees are mostly built through
 * read() and compared through newick(), so a fault in the reader or the writer can surface in the
 * tests of ladderizing, rerooting and building as well. The builders are also checked by property:
 * random tree metrics go in and their path lengths must come out, and UPGMA must match a plain
 * scan written here. Random generators have fixed seeds, so a failing round repeats. Refusals are
 * compared by kind, position, precedence and message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "seq/diagnostics.hpp"
#include "seq/nj/algorithm.hpp"
#include "seq/tree/model.hpp"
#include "seq/upgma/algorithm.hpp"

namespace korvalin::seq {
namespace {

// Parses text that a test expects to be good. A failure is recorded with the parser's message and
// the one-leaf tree "?" is returned, so the caller can go on without touching an empty result.
// EXPECT_ is needed here because the ASSERT_ macros return without a value and do not compile in a
// function that returns a Tree.
Tree read(std::string_view text) {
    auto tree = read_newick(text);
    EXPECT_TRUE(tree) << text << ": " << (tree ? "" : message(tree.error()));
    return tree ? std::move(*tree) : Tree("?");
}

// The two overloads cover the optional of neighbour joining and the expected of UPGMA. A refusal
// becomes the text "no tree", so one string column in a table can hold accepted and refused inputs
// alike.
std::string newick_of(const std::optional<Tree>& tree) { return tree ? tree->newick() : "no tree"; }
std::string newick_of(const std::expected<Tree, DistanceMatrixError>& tree) {
    return tree ? tree->newick() : "no tree";
}

TEST(Newick, ReadsAndWritesBack) {
    struct Case {
        const char* text;
        const char* written;
    };
    // The written form is normalised, not an echo of the input: a missing semicolon is added, a
    // name with a blank gains quotes, and lengths lose their exponents. 1e999 is beyond a double
    // and becomes inf, 1e-999 becomes 0, and the sign of -0.0 is kept. The byte 0xff is not valid
    // UTF-8 and comes back as the replacement character.
    for (const Case& c : {
             Case{"(A:1,B:2);", "(A:1,B:2);"},
             Case{"(A:1,B:2)", "(A:1,B:2);"},
             Case{"A;", "A;"},
             Case{"A", "A;"},
             Case{"(A B:1,C:2);", "('A B':1,C:2);"},
             Case{"(A:-1.5e0,B:+.5);", "(A:-1.5,B:0.5);"},
             Case{"(A:1e999,B:1);", "(A:inf,B:1);"},
             Case{"(A:-1e999,B:1e-999);", "(A:-inf,B:0);"},
             Case{"(A:1e-7,B:1e21);", "(A:0.0000001,B:1000000000000000000000);"},
             Case{"(A:-0.0,B:5.);", "(A:-0,B:5);"},
             Case{"((A:1,'B[x]':2):3,\xce\xb1\xff:4);", "((A:1,'B[x]':2):3,\xce\xb1\xef\xbf\xbd:4);"},
             // Line ends and blanks around the tree and between its parts.
             Case{"(A:1,B:2);\n", "(A:1,B:2);"},
             Case{" \t(A:1,B:2) ;\r\n", "(A:1,B:2);"},
             Case{"((A:1,\n  B:2):3,\r\n C : 4 );\n", "((A:1,B:2):3,C:4);"},
             Case{"A\n", "A;"},
             // Internal labels (support values), polytomies, missing lengths.
             Case{"((A:1,B:2)95:3,C:4);", "((A:1,B:2)95:3,C:4);"},
             Case{"((A,B)0.97,(C,D)1.0)root;", "((A,B)0.97,(C,D)1.0)root;"},
             Case{"(A:1,B:2)X;", "(A:1,B:2)X;"},
             Case{"(A:1,B:2,C:3);", "(A:1,B:2,C:3);"},
             Case{"(A,B,(C,D,E,F));", "(A,B,(C,D,E,F));"},
             Case{"(A:1,B,C:0.5);", "(A:1,B,C:0.5);"},
             // The words written for lengths that are not finite.
             Case{"(A:NaN,B:inf,C:-inf,D:+Infinity,E:nan);", "(A:NaN,B:inf,C:-inf,D:inf,E:NaN);"},
         }) {
        EXPECT_EQ(read(c.text).newick(), c.written) << c.text;
    }
    // Branch lengths are asked of the parent by child index, so length(1) is the 2 on the branch
    // above B.
    const Tree pair = read("(A:1,B:2);");
    ASSERT_FALSE(pair.is_leaf());
    EXPECT_EQ(pair.child(0).name(), "A");
    EXPECT_EQ(pair.length(1), 2.0);
    EXPECT_EQ(read("A").leaf_count(), 1u);
    // The constructor takes a name as it is, without parsing it. The comma in "B,C" therefore has
    // to be quoted on writing, or the text would read back as two leaves.
    EXPECT_EQ(Tree(Tree("A"), std::nan(""), Tree("B,C"), 1).newick(), "(A:NaN,'B,C':1);");

    const Tree labelled = read("((A,B)95:3,C:4,D:5)top;");
    EXPECT_EQ(labelled.name(), "top");
    ASSERT_EQ(labelled.child_count(), 3u);
    EXPECT_EQ(labelled.child(0).name(), "95");
    // has_length(0) on the clade "95" asks about the branch above A, which the text leaves out.
    // The clade's own length, 3, belongs to the root.
    EXPECT_FALSE(labelled.child(0).has_length(0));
    EXPECT_TRUE(labelled.has_length(2));
    EXPECT_EQ(labelled.length(2), 5.0);
    EXPECT_EQ(labelled.leaf_count(), 4u);
    EXPECT_EQ(leaf_names(labelled), (std::vector<std::string_view>{"A", "B", "C", "D"}));
    // Labels, arity and missing lengths take part in equality.
    EXPECT_EQ(labelled, read(labelled.newick()));
    // One pair of texts for each property that must break equality: a different label, a different
    // nesting of the same leaves, and a missing length against a length of 0.
    EXPECT_FALSE(read("((A,B)95,C);") == read("((A,B)96,C);"));
    EXPECT_FALSE(read("(A,B,C);") == read("((A,B),C);"));
    EXPECT_FALSE(read("(A,B:0);") == read("(A:0,B:0);"));
}

TEST(Newick, QuotedNamesCommentsAndTheRootLength) {
    // Quoted names keep their blanks, commas and doubled quotes and are
    // written back quoted; comments go; the root's length is handed back.
    std::optional<double> root;
    const auto quoted = read_newick("('a,b':1,'it''s' [a comment],c:2[&&NHX:S=x])'root label':0.5;", &root);
    ASSERT_TRUE(quoted);
    EXPECT_EQ(leaf_names(*quoted), (std::vector<std::string_view>{"a,b", "it's", "c"}));
    EXPECT_EQ(quoted->name(), "root label");
    ASSERT_TRUE(root);
    EXPECT_EQ(*root, 0.5);
    // The root's 0.5 is missing from the written text, and the tree read back from that text is
    // still equal: the length above the root is not part of the tree and reaches the caller
    // through the second argument alone.
    EXPECT_EQ(quoted->newick(), "('a,b':1,'it''s',c:2)'root label';");
    EXPECT_EQ(read(quoted->newick()), *quoted);
    // root still holds 0.5 from the call above, so this also checks that a text without a root
    // length empties the optional instead of leaving the old value there.
    EXPECT_TRUE(read_newick("[&R] (A,B);", &root));
    EXPECT_FALSE(root);
    // At the very start of the text the byte-order mark is dropped and does not become part of a
    // name.
    EXPECT_EQ(read("\xEF\xBB\xBF(A,B);").newick(), "(A,B);");
    // Further in, a byte-order mark is a name's, and is written quoted so
    // that it reads back (two tabs and U+FEFF, a fuzz finding: the name was
    // written bare at the start of the text and read back without it).
    for (const char* text : {"\t\xEF\xBB\xBF",
                             "\t\xEF\xBB\xBF"
                             "a;",
                             "(\xEF\xBB\xBF"
                             "a,b)\xEF\xBB\xBF;"}) {
        const Tree tree = read(text);
        EXPECT_EQ(read(tree.newick()), tree) << tree.newick();
    }
    // The literals are split after \xBF because a hex escape takes in as many hex digits as
    // follow, and the letter a is one. Joined, "\xBFa" would be a single escape too large for a
    // char.
    EXPECT_EQ(read("\t\xEF\xBB\xBF"
                   "a;")
                  .newick(),
              "'\xEF\xBB\xBF"
              "a';");
    // A length after a lone leaf is a root length. read() passes no place for it, so it is dropped
    // and the name alone remains.
    EXPECT_EQ(read("A:1;").name(), "A");
    // One line of one bare name is a one-leaf tree, blanks and all; a quoted
    // name may hold line ends.
    EXPECT_EQ(read("A B\n").name(), "A B");
    EXPECT_EQ(read(">a\n").name(), ">a");
    EXPECT_EQ(leaf_names(read("('A\nB',C);")), (std::vector<std::string_view>{"A\nB", "C"}));
}

TEST(Newick, ErrorsSayWhatWasExpected) {
    using Kind = NewickError::Kind;
    struct Case {
        const char* text;
        Kind kind;
        std::size_t position;
        const char* message;
    };
    // Positions are byte offsets into the text as given, so skipped blanks, comments and a
    // byte-order mark count. In "(A:1,  );" the missing name is reported at 7, the closing
    // parenthesis, not at 5 where the blanks begin. A bad length is reported where it starts, and
    // an unclosed quote at its opening quote rather than at the end of the text. The second tree
    // is at 16: 11 bytes of first line, then 5 for "[&R] ".
    for (const Case& c : {
             Case{"", Kind::EmptyLeafName, 0,
                  "leaf has no name at byte 0; a tree must be binary or wider, with named leaves"},
             Case{"(:1,B:2);", Kind::EmptyLeafName, 1,
                  "leaf has no name at byte 1; a tree must be binary or wider, with named leaves"},
             Case{"(A:1,);", Kind::EmptyLeafName, 5,
                  "leaf has no name at byte 5; a tree must be binary or wider, with named leaves"},
             Case{"(A:1,  );", Kind::EmptyLeafName, 7,
                  "leaf has no name at byte 7; a tree must be binary or wider, with named leaves"},
             Case{"(A);", Kind::UnexpectedCharacter, 2,
                  "unexpected character at byte 2, expected ',' and a second child; a tree must be binary or wider, "
                  "with named leaves"},
             Case{"(A(B,C));", Kind::UnexpectedCharacter, 2,
                  "unexpected character at byte 2, expected ':', ',' or ')'"},
             Case{"(A:1 B,C);", Kind::UnexpectedCharacter, 5, "unexpected character at byte 5, expected ',' or ')'"},
             Case{"(A:1,B:2);;", Kind::UnexpectedCharacter, 10,
                  "unexpected character at byte 10, expected the end of the text"},
             Case{"(A:1,B:2); x", Kind::UnexpectedCharacter, 11,
                  "unexpected character at byte 11, expected the end of the text"},
             Case{"(A:1,B:2);\n[&R] (C:1,D:2);", Kind::SecondTree, 16,
                  "a second tree follows at byte 16; one tree is read per call"},
             Case{"(A:1,B:2):3:4;", Kind::UnexpectedCharacter, 11,
                  "unexpected character at byte 11, expected ';' or the end of the text"},
             Case{"('A:1,B:2);", Kind::UnexpectedEnd, 1,
                  "the string ended in the middle of a tree, expected a closing quote"},
             Case{"(A:1,B:2", Kind::UnexpectedEnd, 8, "the string ended in the middle of a tree, expected ',' or ')'"},
             Case{"(A", Kind::UnexpectedEnd, 2, "the string ended in the middle of a tree, expected ':', ',' or ')'"},
             Case{"(A:x,B:2);", Kind::InvalidLength, 3, "branch length is not a number at byte 3"},
             Case{"(A:1.2.3,B:2);", Kind::InvalidLength, 3, "branch length is not a number at byte 3"},
             Case{"(A:+-1,B:2);", Kind::InvalidLength, 3, "branch length is not a number at byte 3"},
             Case{"(A:1e,B:2);", Kind::InvalidLength, 3, "branch length is not a number at byte 3"},
             Case{"(A:,B:2);", Kind::InvalidLength, 3, "branch length is not a number at byte 3"},
             Case{"(A:1,B: infinite);", Kind::InvalidLength, 8, "branch length is not a number at byte 8"},
             // A bare name is one line: several lines without punctuation are
             // another file's text, not a one-leaf tree.
             Case{"A\nB;", Kind::NameSpansLines, 1, "an unquoted name runs over the line end at byte 1"},
             Case{"(A:1,B\r\nC:2);", Kind::NameSpansLines, 6, "an unquoted name runs over the line end at byte 6"},
             Case{"(A,B)x\ny;", Kind::NameSpansLines, 6, "an unquoted name runs over the line end at byte 6"},
             Case{" 2 4\nA ACGT\nB ACGA\n", Kind::NameSpansLines, 4,
                  "an unquoted name runs over the line end at byte 4"},
             Case{">s1 a protein\nMKV\n", Kind::NameSpansLines, 13,
                  "an unquoted name runs over the line end at byte 13; the text starts with '>' as FASTA does, and "
                  "is not Newick"},
             Case{">sp|P1|X (fragment)\nMKV\n", Kind::UnexpectedCharacter, 9,
                  "unexpected character at byte 9, expected ';' or the end of the text; the text starts with '>' as "
                  "FASTA does, and is not Newick"},
             Case{"# STOCKHOLM 1.0\n\nHBB_HUMAN   .\n//\n", Kind::NameSpansLines, 15,
                  "an unquoted name runs over the line end at byte 15; the text is a Stockholm alignment, not Newick"},
             Case{"\xEF\xBB\xBF  #nexus\nbegin trees;", Kind::NameSpansLines, 11,
                  "an unquoted name runs over the line end at byte 11; the text is NEXUS, and NEXUS is not read"},
             Case{"# a comment\n(A,B);", Kind::UnexpectedCharacter, 12,
                  "unexpected character at byte 12, expected ';' or the end of the text; the text starts with '#' "
                  "as Stockholm and NEXUS files do, and is not Newick"},
         }) {
        const auto tree = read_newick(c.text);
        // ASSERT_ ends the test here, since error() may not be read from a result that holds a
        // tree.
        ASSERT_FALSE(tree) << c.text;
        EXPECT_EQ(tree.error().kind, c.kind) << c.text;
        EXPECT_EQ(tree.error().position, c.position) << c.text;
        EXPECT_EQ(message(tree.error()), c.message);
        const core::Diagnostic diagnostic = to_diagnostic(tree.error());
        // Newick errors and reroot errors share this code, so the code by itself does not tell
        // them apart; the message does.
        EXPECT_EQ(diagnostic.code, core::Code::error(2101));
        EXPECT_EQ(diagnostic.severity, core::Severity::Invalidating);
        EXPECT_EQ(diagnostic.message(), c.message);
        // The help is the tree's own.
        ASSERT_EQ(diagnostic.context.size(), 1u);
        EXPECT_EQ(diagnostic.context[0].label, "remedy");
        EXPECT_EQ(diagnostic.context[0].value.find("alphabet"), std::string::npos) << c.text;
        EXPECT_FALSE(diagnostic.context[0].value.empty()) << c.text;
    }
}

TEST(Newick, DeepTextsAndTreesNeedNoCallStack) {
    // One call frame per level would need 100,000 frames at this depth, so a recursive version of
    // an operation used below is likely to overflow the stack and crash rather than fail an
    // expectation.
    constexpr std::size_t kDepth = 100'000;
    // A text nested 100,000 deep reads; a caterpillar of 100,000 leaves is
    // written, counted, walked, ladderized, copied and destroyed.
    std::string text(kDepth, '(');
    text += "L";
    // Closes one level per round around what stands before it. Two rounds would give
    // "((L:1,x:2):1,x:2);", so the leaves are L and one x per level, kDepth + 1 in total. The
    // lengths are already in written form, which lets the text be compared directly with newick().
    for (std::size_t k = 0; k < kDepth; ++k) text += ":1,x:2)";
    text += ";";
    const Tree deep = read(text);
    EXPECT_EQ(deep.leaf_count(), kDepth + 1);
    EXPECT_EQ(deep.newick(), text);

    Tree caterpillar("leaf0");
    // The tree so far is moved into the new root. Copying it in each round would make the loop
    // quadratic in the number of leaves.
    for (std::size_t k = 1; k < kDepth; ++k)
        caterpillar = Tree(std::move(caterpillar), 1.0, Tree("leaf" + std::to_string(k)), 2.0);
    std::string written;
    caterpillar.write(written);
    EXPECT_EQ(caterpillar.leaf_count(), kDepth);
    std::vector<const Tree*> nodes;
    collect_nodes(caterpillar, true, nodes);
    // A binary tree with n leaves has n - 1 inner nodes, hence 2n - 1 nodes in all.
    EXPECT_EQ(nodes.size(), 2 * kDepth - 1);
    Tree copy = caterpillar;
    EXPECT_EQ(copy, caterpillar);
    copy.ladderize(true);
    // Descending order puts the larger clade first, so child 0 is the rest of the caterpillar.
    // Ascending order, next, brings the single leaf to the front.
    EXPECT_EQ(copy.child(0).leaf_count(), kDepth - 1);
    copy.ladderize(false);
    EXPECT_TRUE(copy.child(0).is_leaf());
    EXPECT_EQ(minimum_leaf_name(copy), "leaf0");
    // After the ascending ladderize, child 1 is the large clade. It is owned by the tree being
    // assigned to, so the assignment has to take the subtree's contents out before it releases the
    // old root.
    copy = std::move(copy.child(1));  // a subtree moved over its own root
    EXPECT_EQ(copy.leaf_count(), kDepth - 1);

    // Nested as deep with three children a level and no lengths, and a root
    // of as many children.
    std::string polytomies(kDepth, '(');
    polytomies += "L";
    for (std::size_t k = 0; k < kDepth; ++k) polytomies += ",x,y)";
    polytomies += ";";
    Tree triple = read(polytomies);
    // Each level adds the leaves x and y, and the innermost one also holds L: 2 * kDepth + 1.
    EXPECT_EQ(triple.leaf_count(), 2 * kDepth + 1);
    EXPECT_EQ(triple.newick(), polytomies);
    Tree triple_copy = triple;
    EXPECT_EQ(triple_copy, triple);
    // Ascending order puts the two single leaves before the nested clade, and x comes before y by
    // name.
    triple_copy.ladderize(false);
    EXPECT_EQ(triple_copy.child(0).name(), "x");
    std::string wide = "(";
    // The root's children are t0,t1,... with a comma before each but the first. This tests width
    // instead of depth: one node with 100,000 children.
    for (std::size_t k = 0; k < kDepth; ++k) wide += (k ? ",t" : "t") + std::to_string(k);
    wide += ");";
    const Tree flat = read(wide);
    EXPECT_EQ(flat.child_count(), kDepth);
    EXPECT_EQ(flat.newick(), wide);
}

TEST(Tree, WalksListLeavesLeftToRight) {
    const Tree tree = read("((A:1,B:2):3,C:4);");
    EXPECT_EQ(leaf_names(tree), (std::vector<std::string_view>{"A", "B", "C"}));
    // The walk yields pointers into the tree, so nodes are compared by address. With false a
    // parent comes before its children, with true after them: A, B, their clade, C, root. That is
    // why post[2] is child 0.
    std::vector<const Tree*> pre, post;
    collect_nodes(tree, false, pre);
    collect_nodes(tree, true, post);
    ASSERT_EQ(post.size(), 5u);
    EXPECT_EQ(pre.front(), &tree);
    EXPECT_EQ(post.back(), &tree);
    EXPECT_EQ(post[0]->name(), "A");
    EXPECT_EQ(post[2], &tree.child(0));
    // Names compare by character code, so capital B is smaller than a, and a name that occurs
    // twice does no harm.
    EXPECT_EQ(minimum_leaf_name(read("((b:1,B:1):1,(a:1,B:1):1);")), "B");
}

TEST(Tree, Ladderize) {
    struct Case {
        const char* text;
        bool descending;
        const char* expected;
    };
    // The flag turns round the order by size but not the order by name among equals: "(B:1,A:2);"
    // gives A first both ways. In the four-child case the sizes are 1, 2, 1 and 3; descending
    // gives 3, 2, 1, 1, with C still before D. Two leaves both named A keep their order, which a
    // sort that is not stable could change.
    for (const Case& c : {
             Case{"((A:1,B:2):3,C:4);", false, "(C:4,(A:1,B:2):3);"},
             Case{"((A:1,B:2):3,C:4);", true, "((A:1,B:2):3,C:4);"},
             Case{"(B:1,A:2);", false, "(A:2,B:1);"},
             Case{"(B:1,A:2);", true, "(A:2,B:1);"},
             // Equal clades go by their smallest names, decided below first.
             Case{"((D:1,C:2):3,(B:4,E:5):6);", false, "((B:4,E:5):6,(C:2,D:1):3);"},
             Case{"(A:1,A:2);", false, "(A:1,A:2);"},
             // Several children: by size, then by smallest name, stably;
             // labels and missing lengths move with their clades.
             Case{"(C,(B,A)x:2,D:1,(G,E,F));", false, "(C,D:1,(A,B)x:2,(E,F,G));"},
             Case{"(C,(B,A)x:2,D:1,(G,E,F));", true, "((E,F,G),(A,B)x:2,C,D:1);"},
             // A clade of several children inside a pair that is exchanged.
             Case{"((C,B,A):1,(E,D):2);", false, "((D,E):2,(A,B,C):1);"},
         }) {
        Tree tree = read(c.text);
        tree.ladderize(c.descending);
        EXPECT_EQ(tree.newick(), c.expected) << c.text << (c.descending ? " descending" : " ascending");
    }
}

TEST(Tree, RerootOnALeafBranch) {
    struct Case {
        const char* text;
        const char* leaf;
        double fraction;
        const char* expected;
    };
    // The fraction is the share of the leaf's branch that stays on the leaf's side. In the first
    // case A's branch of 1 splits into 0.25 and 0.75, and the old root, left with one child,
    // vanishes: its branches 3 and 4 join into C:7. In "(A:1,B:2);" the joined branch is the
    // leaf's own, so 3 is split into 1.5 and 1.5. A leaf branch with no length stays without one
    // on both sides of the new root.
    for (const Case& c : {
             Case{"((A:1,B:2):3,C:4);", "A", 0.25, "(A:0.25,(B:2,C:7):0.75);"},
             Case{"((A:1,B:2):3,C:4);", "C", 0.5, "(C:3.5,(A:1,B:2):3.5);"},
             Case{"((A:1,B:2):3,C:4);", "B", 0.0, "(B:0,(A:1,C:7):2);"},
             Case{"(A:1,B:2);", "A", 0.5, "(A:1.5,B:1.5);"},
             // From a former child, the other child comes first, then the
             // former parent.
             Case{"(((A:1,B:1):1,C:1):1,(D:1,E:1):1);", "A", 1.0, "(A:1,(B:1,(C:1,(D:1,E:1):2):1):0);"},
             // A root of three children stays a node; labels stay with their
             // nodes; a missing length stays missing.
             Case{"(A:1,B:2,C:3);", "A", 0.5, "(A:0.5,(B:2,C:3):0.5);"},
             Case{"((A:1,B:2)x:3,C:4)r;", "A", 0.25, "(A:0.25,(B:2,C:7)x:0.75);"},
             Case{"((A,B),C);", "A", 0.5, "(A,(B,C));"},
             // The old root's two branches join as the known one when the
             // other has no length, on either side and on the leaf's own
             // branch.
             Case{"((A:1,B:2):3,C);", "A", 0.5, "(A:0.5,(B:2,C:3):0.5);"},
             Case{"((A:1,B:1):2,(C:1,D:1));", "C", 0.5, "(C:0.5,(D:1,(A:1,B:1):2):0.5);"},
             Case{"(A:1,B);", "A", 0.5, "(A:0.5,B:0.5);"},
             Case{"(A,B:1);", "A", 0.5, "(A:0.5,B:0.5);"},
             Case{"((A,B:1),(C,D));", "A", 0.5, "(A,(B:1,(C,D)));"},
         }) {
        const Tree tree = read(c.text);
        const auto rerooted = tree.reroot_at_leaf(c.leaf, c.fraction);
        ASSERT_TRUE(rerooted) << c.text;
        EXPECT_EQ(rerooted->newick(), c.expected) << c.text << " at " << c.leaf;
        // The source text is normalised by reading it again, because c.text need not be in written
        // form.
        EXPECT_EQ(tree.newick(), read(c.text).newick());  // unchanged
    }
}

TEST(Tree, RerootRefusals) {
    struct Case {
        const char* text;
        const char* leaf;
        double fraction;
        RerootError error;
    };
    // NaN compares false with both bounds, so a test written as "below 0 or above 1" would let it
    // through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Case& c : {
             // A lone leaf has no branch on which a root could be placed.
             Case{"A", "A", 0.5, RerootError::NotBinary},
             Case{"(A:1,A:2);", "A", 0.5, RerootError::AmbiguousLeaf},
             Case{"((A:1,B:2):3,C:4);", "Z", 0.5, RerootError::LeafNotFound},
             Case{"(A:-1,B:2);", "A", 1.5, RerootError::InvalidFraction},
             Case{"(A:-1,B:2);", "A", -0.1, RerootError::InvalidFraction},
             Case{"(A:-1,B:2);", "A", nan, RerootError::InvalidFraction},
             Case{"(A:-1,B:2);", "A", 0.5, RerootError::InvalidBranch},
             Case{"((A:1,B:1e999):1,C:1);", "Z", 0.5, RerootError::InvalidBranch},
             Case{"(A:-0,B:2);", "Z", 0.5, RerootError::LeafNotFound},
         }) {
        const auto rerooted = read(c.text).reroot_at_leaf(c.leaf, c.fraction);
        ASSERT_FALSE(rerooted) << c.text;
        EXPECT_EQ(rerooted.error(), c.error) << c.text;
    }
    const struct {
        RerootError error;
        const char* text;
    } messages[] = {{RerootError::LeafNotFound, "reroot leaf not found"},
                    {RerootError::AmbiguousLeaf, "reroot leaf name is ambiguous"},
                    {RerootError::InvalidFraction, "reroot fraction must be finite and in [0, 1]"},
                    {RerootError::InvalidBranch, "tree has a negative or non-finite branch"},
                    {RerootError::NotBinary, "tree topology cannot be rerooted as binary"}};
    for (const auto& m : messages) {
        EXPECT_EQ(message(m.error), m.text);
        const core::Diagnostic diagnostic = to_diagnostic(m.error);
        EXPECT_EQ(diagnostic.code, core::Code::error(2101));
        EXPECT_EQ(diagnostic.message(), m.text);
    }
}

// Shared label lists for the tables below; the number of labels must match the matrix side in the
// cases meant to be accepted.
const std::vector<std::string> kAB{"A", "B"}, kABC{"A", "B", "C"}, kABCD{"A", "B", "C", "D"};

// Labels and a matrix, and the Newick text of the tree built from them.
struct TreeCase {
    std::vector<std::string> labels;
    DistanceRows distances;
    // Compared with the result of newick_of(), so a row whose matrix must be refused holds "no
    // tree" here.
    const char* tree;
};

TEST(TreeBuilding, RefusedMatrices) {
    // Both builders refuse the same matrices, but for UPGMA's infinite
    // distances (taxa that share nothing); the problem names the first cell
    // in row order, and the message its value.
    using Kind = DistanceMatrixError::Kind;
    using Error = DistanceMatrixError;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<std::string> labels;
        DistanceRows distances;
        // An empty optional means that the builder accepts the matrix.
        std::optional<Error> nj;
        std::optional<Error> upgma;
        const char* message;  // of the UPGMA problem, or of neighbour joining's when UPGMA has none
    };
    // The two columns differ where infinity is involved. Neighbour joining refuses infinity in any
    // cell as not finite. UPGMA accepts it off the diagonal when the mirror cell is infinite too;
    // minus infinity is then a negative entry, infinity on the diagonal a non-zero diagonal, and
    // infinity facing 1 an asymmetry. A difference of 1e-10 between mirror cells is within
    // tolerance and 0.01 is not.
    const Case cases[] = {
        {"no labels",
         {},
         {},
         Error{Kind::Empty},
         Error{Kind::Empty},
         "distances must be a square matrix with one row per label: there are no labels"},
        {"three rows",
         kAB,
         {{0, 1}, {1, 0}, {0, 0}},
         Error{Kind::NotSquare},
         Error{Kind::NotSquare},
         "distances must be a square matrix with one row per label: 2 label(s) and 3 x 2 distances"},
        {"short row", kAB, {{0, 1}, {1}}, Error{Kind::NotSquare}, Error{Kind::NotSquare}, nullptr},
        {"diagonal",
         {"A"},
         {{1}},
         Error{Kind::NonZeroDiagonal, 0, 0},
         Error{Kind::NonZeroDiagonal, 0, 0},
         "distances[0, 0] is 1; the distance of a taxon to itself must be 0"},
        {"diagonal before a later NaN",
         kABC,
         {{1, 1, 1}, {1, 0, 1}, {1, nan, 0}},
         Error{Kind::NonZeroDiagonal, 0, 0},
         Error{Kind::NonZeroDiagonal, 0, 0},
         nullptr},
        {"bad cell before a later diagonal",
         kABC,
         {{0, 1, 1}, {1, 0, -1}, {1, 1, 1}},
         Error{Kind::NegativeEntry, 1, 2},
         Error{Kind::NegativeEntry, 1, 2},
         "distances[1, 2] is -1; a distance must not be negative"},
        {"NaN",
         kABC,
         {{0, nan, 1}, {nan, 0, 1}, {1, 1, 0}},
         Error{Kind::NonFiniteEntry, 0, 1},
         Error{Kind::NonFiniteEntry, 0, 1},
         "distances[0, 1] is NaN; a distance is a number, zero or more, or inf"},
        {"infinite",
         kAB,
         {{0, inf}, {inf, 0}},
         Error{Kind::NonFiniteEntry, 0, 1},
         std::nullopt,
         "distances[0, 1] is inf; a distance must be finite"},
        {"minus infinity",
         kAB,
         {{0, -inf}, {-inf, 0}},
         Error{Kind::NonFiniteEntry, 0, 1},
         Error{Kind::NegativeEntry, 0, 1},
         "distances[0, 1] is -inf; a distance must not be negative"},
        {"infinite beside a number",
         kAB,
         {{0, inf}, {1, 0}},
         Error{Kind::NonFiniteEntry, 0, 1},
         Error{Kind::Asymmetric, 0, 1},
         "distances must be symmetric: distances[0, 1] is inf and distances[1, 0] is 1"},
        {"infinite diagonal",
         kAB,
         {{inf, 1}, {1, 0}},
         Error{Kind::NonFiniteEntry, 0, 0},
         Error{Kind::NonZeroDiagonal, 0, 0},
         nullptr},
        {"within tolerance", kAB, {{0, 1}, {1 + 1e-10, 0}}, std::nullopt, std::nullopt, nullptr},
        {"asymmetric",
         kAB,
         {{0, 1}, {1.01, 0}},
         Error{Kind::Asymmetric, 0, 1},
         Error{Kind::Asymmetric, 0, 1},
         "distances must be symmetric: distances[0, 1] is 1 and distances[1, 0] is 1.01"},
        {"negative zero", kAB, {{-0.0, -0.0}, {-0.0, 0}}, std::nullopt, std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(validate_distance_matrix(c.labels, c.distances), c.nj) << c.name;
        EXPECT_EQ(validate_distance_matrix(c.labels, c.distances, InfiniteDistances::Allowed), c.upgma) << c.name;
        // The builders must refuse exactly what the validator refuses. For UPGMA the error itself
        // is compared as well, cell included.
        EXPECT_EQ(neighbor_joining(c.labels, c.distances).has_value(), !c.nj.has_value()) << c.name;
        const auto tree = upgma(c.labels, c.distances);
        EXPECT_EQ(tree ? std::nullopt : std::optional<Error>(tree.error()), c.upgma) << c.name;
        if (c.message == nullptr) continue;
        // The message reads the cells as the Python binding hands them over.
        std::vector<double> cells;
        // Flattens row after row, so cell (i, j) is at i * width + j. In the "short row" case the
        // rows differ in length and the layout would not hold, but that case has no message and
        // was skipped above.
        for (const auto& row : c.distances) cells.insert(cells.end(), row.begin(), row.end());
        // The width is taken from the first row, which exists only if there are rows; the "no
        // labels" case has none and gets 0.
        const std::size_t rows = c.distances.size(), width = rows == 0 ? 0 : c.distances[0].size();
        // The rule has to be the one under which the problem was found, since the wording depends
        // on it. "infinite" is accepted by UPGMA, so its message is neighbour joining's, "must be
        // finite", while the NaN message under the other rule also admits inf.
        const auto rule = c.upgma ? InfiniteDistances::Allowed : InfiniteDistances::Refused;
        // A case with a message must name a problem in at least one column. With both empty this
        // would read an empty optional.
        const Error problem = c.upgma ? *c.upgma : *c.nj;
        EXPECT_EQ(message(problem, c.labels.size(), rows, width, cells, rule), c.message) << c.name;
    }
    // Past the first tiles of the quick passes: the first problem in row
    // order is still the one named.
    std::vector<std::string> many;
    for (int k = 0; k < 70; ++k) many.push_back("t" + std::to_string(k));
    DistanceRows wide(70, std::vector<double>(70, 0.0));
    for (std::size_t i = 0; i < 70; ++i) {
        // i * j is the same both ways round, so the matrix is symmetric, with values from 1 to 7
        // off the diagonal.
        for (std::size_t j = 0; j < 70; ++j) wide[i][j] = i == j ? 0.0 : 1.0 + static_cast<double>((i * j) % 7);
    }
    EXPECT_EQ(validate_distance_matrix(many, wide), std::nullopt);
    // The changed cell lies below the diagonal, but an asymmetry is named by its upper cell, here
    // (40, 65). The second pair, (41, 66), comes later in row order and must not be the one
    // reported.
    wide[65][40] += 0.5;
    wide[66][41] += 0.5;
    EXPECT_EQ(validate_distance_matrix(many, wide), (Error{Kind::Asymmetric, 40, 65}));
    // The NaN in row 69 is named although the unequal pair (40, 65) lies in earlier rows: a bad
    // cell value outranks an asymmetry. The diagonal cell set next wins over the NaN because both
    // are bad cells and row 50 comes first.
    wide[69][3] = nan;
    EXPECT_EQ(validate_distance_matrix(many, wide), (Error{Kind::NonFiniteEntry, 69, 3}));
    wide[50][50] = 2.0;
    EXPECT_EQ(validate_distance_matrix(many, wide), (Error{Kind::NonZeroDiagonal, 50, 50}));

    // One bad cell anywhere, in the blocks of four, on their diagonal or in
    // the last columns beside them, is found in either form.
    for (std::size_t i = 0; i < 70; ++i) {
        // Restores the symmetric matrix, since the checks below need one with no other problem in
        // it.
        for (std::size_t j = 0; j < 70; ++j) wide[i][j] = i == j ? 0.0 : 1.0 + static_cast<double>((i * j) % 7);
    }
    std::vector<double> cells;
    for (const auto& row : wide) cells.insert(cells.end(), row.begin(), row.end());
    // Puts one value into both forms of the matrix, the rows and the flat copy, checks that the
    // two validators agree, and undoes the change before returning what was found. With mirrored
    // set the opposite cell gets the value too, so that the pair stays symmetric.
    const auto refused = [&](std::size_t i, std::size_t j, double value, bool mirrored) {
        const double was = wide[i][j];
        wide[i][j] = cells[i * 70 + j] = value;
        if (mirrored) wide[j][i] = cells[j * 70 + i] = value;
        const auto found = validate_distance_matrix(many, wide, InfiniteDistances::Allowed);
        EXPECT_EQ(validate_distance_matrix(many, cells, 70, 70, InfiniteDistances::Allowed), found);
        // One saved value serves for both cells because the matrix is symmetric between calls. The
        // reset must come before the return, or the next call would find this problem as well.
        wide[i][j] = wide[j][i] = cells[i * 70 + j] = cells[j * 70 + i] = was;
        return found;
    };
    for (std::size_t i = 0; i < 70; ++i) {
        for (std::size_t j = 0; j < 70; ++j) {
            const std::size_t first = std::min(i, j), second = std::max(i, j);
            if (i == j) {
                // A diagonal cell has no mirror, so it has one possible problem and skips the
                // three checks for pairs. ASSERT_ stops at the first miss instead of reporting up
                // to 4,900 cells.
                ASSERT_EQ(refused(i, i, 0.5, false), (Error{Kind::NonZeroDiagonal, i, i}));
                continue;
            }
            // A lone NaN is named where it stands, even below the diagonal. A negative value in
            // both cells is named at the upper one, which comes first in row order, and so is an
            // asymmetry: changing (5, 2) reports (2, 5).
            ASSERT_EQ(refused(i, j, nan, false), (Error{Kind::NonFiniteEntry, i, j}));
            ASSERT_EQ(refused(i, j, -1.0, true), (Error{Kind::NegativeEntry, first, second}));
            ASSERT_EQ(refused(i, j, wide[i][j] + 0.5, false), (Error{Kind::Asymmetric, first, second}));
        }
    }

    // A refused matrix is left as it was for the message; the same cells go
    // through the flat form.
    std::vector<double> flat{0, 1, 2, 0};
    EXPECT_EQ(upgma(kAB, flat, 2, 2).error(), (Error{Kind::Asymmetric, 0, 1}));
    EXPECT_EQ(flat, (std::vector<double>{0, 1, 2, 0}));
    // One row of four has the right number of cells for two labels but the wrong shape, so the
    // count alone must not be enough.
    EXPECT_EQ(upgma(kAB, flat, 1, 4).error(), Error{Kind::NotSquare});
}

TEST(NeighborJoining, Trees) {
    // In the last join the whole remaining distance goes to the second branch, as in "(A:0,B:3);".
    // For the four taxa the row sums are 23, 25, 27 and 27: A gets 5/2 + (23 - 25)/4 = 2 and B
    // gets 3. Their cluster is then (9 + 10 - 5)/2 = 7 from C and (10 + 9 - 5)/2 = 7 from D. The
    // distance 5 between A and C exceeds 1 + 1 through B, which gives B the negative length -1.5.
    const TreeCase cases[] = {
        {{"A"}, {{0}}, "A;"},
        {kAB, {{0, 3}, {3, 0}}, "(A:0,B:3);"},
        {kABC, {{0, 2, 3}, {2, 0, 3}, {3, 3, 0}}, "((A:1,B:1):0,C:2);"},
        // (A, B) and (C, D) tie at Q = -38; the first pair wins.
        {kABCD, {{0, 5, 9, 9}, {5, 0, 10, 10}, {9, 10, 0, 8}, {9, 10, 8, 0}}, "(((A:2,B:3):3,C:4):0,D:4);"},
        {kABC, {{0, 1, 5}, {1, 0, 1}, {5, 1, 0}}, "((A:2.5,B:-1.5):0,C:2.5);"},
        {{"X", "X"}, {{0, 1}, {1, 0}}, "(X:0,X:1);"},
    };
    for (const TreeCase& c : cases) EXPECT_EQ(newick_of(neighbor_joining(c.labels, c.distances)), c.tree);
    // With the flag set, B's -1.5 becomes 0 while A and C keep their 2.5, so the cut is not passed
    // on to the neighbouring branches.
    const auto clamped = neighbor_joining_with(kABC, {{0, 1, 5}, {1, 0, 1}, {5, 1, 0}}, true);
    ASSERT_TRUE(clamped);
    EXPECT_EQ(clamped->newick(), "((A:2.5,B:0):0,C:2.5);");
    // Negative zero and NaN must also end as plain 0. The writer keeps the sign of zero, so a -0
    // left behind would show up as "A:-0".
    const Tree odd(Tree(Tree("A"), -0.0, Tree("B"), std::nan("")), -2.0, Tree("C"), 1.0);
    EXPECT_EQ(clamp_negative(odd).newick(), "((A:0,B:0):0,C:1);");
}

// Path lengths between every two leaves, by name.
std::map<std::pair<std::string, std::string>, double> leaf_distances(const Tree& tree) {
    // Both orders of a pair are stored, so a lookup need not know which leaf comes first. Names
    // must be unique, or later pairs overwrite earlier ones, and inner nodes must be binary with
    // lengths, since children 0 and 1 are the ones read.
    std::map<std::pair<std::string, std::string>, double> out;
    // Returns the leaves under a node with their depth below it. The lambda is held in a
    // std::function because it calls itself, which makes the recursion as deep as the tree; that
    // suits the small trees used here.
    std::function<std::vector<std::pair<std::string, double>>(const Tree&)> below = [&](const Tree& node) {
        if (node.is_leaf()) return std::vector<std::pair<std::string, double>>{{node.name(), 0.0}};
        auto first = below(node.child(0)), second = below(node.child(1));
        for (auto& [name, depth] : first) depth += node.length(0);
        for (auto& [name, depth] : second) depth += node.length(1);
        // Two leaves meet at one node, the lowest that has them on different sides, so each pair
        // is recorded there once. In ((A:1,B:2):3,C:4) the inner node gives A to B = 3; at the
        // root A and B are 4 and 5 deep, so A to C = 8 and B to C = 9.
        for (const auto& [x, dx] : first) {
            for (const auto& [y, dy] : second) out[{x, y}] = out[{y, x}] = dx + dy;
        }
        first.insert(first.end(), second.begin(), second.end());
        return first;
    };
    below(tree);
    return out;
}

// A random tree of `leaves` leaves t0, t1, ..., with lengths in [0.1, 2]
// (or every leaf at the same height for an ultrametric one), and its leaf
// distance matrix.
std::pair<std::vector<std::string>, DistanceRows> tree_metric(std::mt19937_64& random, std::size_t leaves,
                                                              bool ultrametric) {
    std::vector<std::pair<Tree, double>> pool;  // subtree, height
    std::vector<std::string> labels;
    for (std::size_t k = 0; k < leaves; ++k) {
        labels.push_back(std::to_string(k).insert(0, 1, 't'));
        pool.emplace_back(Tree(labels.back()), 0.0);
    }
    std::uniform_real_distribution<double> length(0.1, 2.0);
    while (pool.size() > 1) {
        // The last subtree is taken out before its partner is drawn, so it cannot be joined to
        // itself. The loop condition leaves at least one other in the pool, which keeps the modulo
        // below from dividing by zero.
        auto a = std::move(pool.back());
        pool.pop_back();
        const std::size_t at = random() % pool.size();
        auto& b = pool[at];
        double la = length(random), lb = length(random), height = 0.0;
        if (ultrametric) {
            // The new node lies at least 0.1 above the higher of the two subtrees, so both
            // branches are positive and the leaves stay level. With heights 1 and 3 and a draw of
            // 0.5 it is at 3.5, with branches 2.5 and 0.5.
            height = std::max(a.second, b.second) + length(random);
            la = height - a.second;
            lb = height - b.second;
        }
        // The joined tree takes its partner's slot, so the pool shrinks by one per round and ends
        // with the whole tree.
        b = {Tree(std::move(a.first), la, std::move(b.first), lb), height};
    }
    const auto distances = leaf_distances(pool.front().first);
    DistanceRows rows(leaves, std::vector<double>(leaves, 0.0));
    for (std::size_t i = 0; i < leaves; ++i) {
        for (std::size_t j = 0; j < leaves; ++j) {
            // The diagonal keeps its 0, since leaf_distances() stores no entry for a leaf with
            // itself.
            if (i != j) rows[i][j] = distances.at({labels[i], labels[j]});
        }
    }
    return {labels, rows};
}

TEST(TreeBuilding, AdditiveAndUltrametricInputsComeBack) {
    // Neighbour joining recovers every path length of a tree metric, UPGMA of
    // an ultrametric one; 60 taxa take both through many rounds of joins.
    std::mt19937_64 random(131);
    for (const bool ultrametric : {false, true}) {
        for (const std::size_t leaves : {5, 23, 60}) {
            const auto [labels, rows] = tree_metric(random, leaves, ultrametric);
            // Both arms must have the same type, so UPGMA's expected is unwrapped into an
            // optional; value() throws if the matrix was refused.
            const auto tree =
                ultrametric ? std::optional<Tree>(upgma(labels, rows).value()) : neighbor_joining(labels, rows);
            ASSERT_TRUE(tree);
            EXPECT_EQ(tree->leaf_count(), leaves);
            const auto found = leaf_distances(*tree);
            // Path lengths are compared, not Newick text, because the root's place and the order
            // of children may differ from the tree that made the matrix. The tolerance allows for
            // rounding over many joins.
            for (std::size_t i = 0; i < leaves; ++i) {
                for (std::size_t j = i + 1; j < leaves; ++j) {
                    EXPECT_NEAR(found.at({labels[i], labels[j]}), rows[i][j], 1e-9) << labels[i] << " " << labels[j];
                }
            }
            if (ultrametric) continue;
            // Below the symmetry tolerance the entries each rule names are read.
            DistanceRows skewed = rows;
            // Scales the lower triangle alone, so mirror cells differ by one part in 10^10 and the
            // matrix still passes as symmetric. Whichever cell of a pair is read, the lengths must
            // stay within 1e-6 of the true ones.
            for (std::size_t i = 0; i < leaves; ++i) {
                for (std::size_t j = 0; j < i; ++j) skewed[i][j] *= 1.0 + 1e-10;
            }
            const auto near = neighbor_joining(labels, skewed);
            ASSERT_TRUE(near);
            const auto near_found = leaf_distances(*near);
            for (std::size_t i = 0; i < leaves; ++i) {
                for (std::size_t j = i + 1; j < leaves; ++j) {
                    EXPECT_NEAR(near_found.at({labels[i], labels[j]}), rows[i][j], 1e-6);
                }
            }
        }
    }
}

TEST(Upgma, Trees) {
    // A join is placed at half the distance, and a branch is the difference of two heights. In the
    // second three-taxon case with unequal distances, A and C join at 0.5, B is 4 from both and
    // joins at 2, so the inner branch is 1.5. The four-taxon case has joins at 1, 3 and 5.
    const TreeCase cases[] = {
        {{}, {}, "no tree"},
        {kAB, {{0, 4}}, "no tree"},
        {kAB, {{0, 4}, {4}}, "no tree"},
        {{"A"}, {{5}}, "no tree"},
        {{"A"}, {{0}}, "A;"},
        {kAB, {{0, 4}, {4, 0}}, "(A:2,B:2);"},
        {kABC, {{0, 2, 6}, {2, 0, 6}, {6, 6, 0}}, "((A:1,B:1):2,C:3);"},
        {kABC, {{0, 1, 1}, {1, 0, 1}, {1, 1, 0}}, "((A:0.5,B:0.5):0,C:0.5);"},
        {kABC, {{0, 4, 1}, {4, 0, 4}, {1, 4, 0}}, "((A:0.5,C:0.5):1.5,B:2);"},
        {kABCD, {{0, 2, 6, 10}, {2, 0, 6, 10}, {6, 6, 0, 10}, {10, 10, 10, 0}}, "(((A:1,B:1):2,C:3):2,D:5);"},
        {kAB, {{0, -2}, {-2, 0}}, "no tree"},
        // Zero distances give zero lengths, infinite ones infinite lengths,
        // and a cluster joined at its own height a zero branch, never NaN.
        {kABC, {{0, 0, 2}, {0, 0, 2}, {2, 2, 0}}, "((A:0,B:0):1,C:1);"},
        {kABC, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, "((A:0,B:0):0,C:0);"},
        {kABC, {{0, INFINITY, INFINITY}, {INFINITY, 0, INFINITY}, {INFINITY, INFINITY, 0}}, "((A:inf,B:inf):0,C:inf);"},
    };
    for (const TreeCase& c : cases) {
        const auto tree = upgma(c.labels, c.distances);
        EXPECT_EQ(newick_of(tree), c.tree);
        // Every tree written reads back as itself.
        if (tree) {
            // This takes in the tree with infinite lengths, so inf must survive both writing and
            // reading.
            EXPECT_EQ(read(tree->newick()), *tree) << c.tree;
        }
    }
}

// UPGMA as the definition reads: every step scans every active pair.
std::optional<Tree> upgma_by_full_scan(const std::vector<std::string>& labels, DistanceRows d) {
    // Slots keep their matrix index for the whole run. A join leaves the new cluster in slot bi
    // and retires bj. The matrix parameter is a copy because it is overwritten with averages. At
    // least one label is needed, since the result is read from active[0].
    const std::size_t n = labels.size();
    std::vector<Tree> trees;
    std::vector<double> size(n, 1.0), height(n, 0.0);
    for (const std::string& label : labels) trees.emplace_back(label);
    std::vector<std::size_t> active(n);
    for (std::size_t k = 0; k < n; ++k) active[k] = k;
    // Equal heights are tested first because inf - inf is NaN. With that test a cluster joined at
    // its own infinite height gets a branch of 0.
    const auto branch = [](double h, double below) { return h == below ? 0.0 : h - below; };
    while (active.size() > 1) {
        std::size_t bi = active[0], bj = active[1];
        for (std::size_t a = 0; a < active.size(); ++a) {
            for (std::size_t b = a + 1; b < active.size(); ++b) {
                // The strict comparison lets the first of equal pairs win, and active stays in
                // ascending order, so ties go to the lowest indices. If all distances are infinite
                // nothing is smaller than the starting pair, and the first two slots join.
                if (d[active[a]][active[b]] < d[bi][bj]) bi = active[a], bj = active[b];
            }
        }
        const double h = d[bi][bj] * 0.5;
        for (const std::size_t k : active) {
            if (k == bi || k == bj) continue;
            // The average is weighted by leaf counts: a cluster of two at distance 6 and one of
            // one at distance 3 give (12 + 3) / 3 = 5. It must be computed before size[bi] grows
            // below, and both mirror cells are set because the scan reads whichever comes first by
            // index.
            d[bi][k] = d[k][bi] = (d[bi][k] * size[bi] + d[bj][k] * size[bj]) / (size[bi] + size[bj]);
        }
        // Uses the heights of the two parts, so it has to run before height[bi] is set to the
        // height of the join.
        trees[bi] = Tree(std::move(trees[bi]), branch(h, height[bi]), std::move(trees[bj]), branch(h, height[bj]));
        size[bi] += size[bj];
        height[bi] = h;
        // Removes by value and keeps the order of the rest, on which the choice among ties
        // depends.
        std::erase(active, bj);
    }
    return std::move(trees[active[0]]);
}

TEST(Upgma, AgreesWithTheFullScanOnTiesAndInfiniteDistances) {
    // Small integer distances make many equal minima, so the order in which
    // equal pairs win is tested at every step; infinite distances (taxa
    // that share nothing) go through the same choices.
    std::mt19937_64 random(977);
    for (int round = 0; round < 300; ++round) {
        // From 2 to 41 taxa, so there is at least one join in each round.
        const std::size_t n = 2 + random() % 40;
        const int kind = round % 3;
        std::vector<std::string> labels;
        for (std::size_t k = 0; k < n; ++k) labels.push_back("t" + std::to_string(k));
        DistanceRows d(n, std::vector<double>(n, 0.0));
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = i + 1; j < n; ++j) {
                // Kind 0 draws whole numbers from 0 to 3, so ties and zeros are frequent. The
                // other kinds draw multiples of 1/64 below 16, which a double holds exactly; kind
                // 2 also makes about one distance in seven infinite.
                double v = kind == 0 ? static_cast<double>(random() % 4)
                                     : std::ldexp(static_cast<double>(random() % 1000), -6);
                if (kind == 2 && random() % 7 == 0) v = INFINITY;
                d[i][j] = d[j][i] = v;
            }
        }
        const auto fast = upgma(labels, d);
        ASSERT_TRUE(fast);
        // The texts must be identical, with no tolerance: the same pairs joined in the same order,
        // the same child order, and averages that agree to the last digit written. A change to the
        // order of arithmetic in upgma() can fail here even when the tree has the same shape.
        EXPECT_EQ(fast->newick(), upgma_by_full_scan(labels, d)->newick()) << "round " << round;
    }
}

}  // namespace
}  // namespace korvalin::seq
