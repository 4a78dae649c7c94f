// The eager, lazy, layered and in-memory component providers.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "chem/provider/layered.hpp"
#include "chem/provider/lazy.hpp"
#include "chem/provider/memory_provider.hpp"
#include "component_fixture.hpp"

namespace korvalin::chem {
namespace {

using testing::chain_block;
using testing::dictionary_block;
using testing::summaries;
using testing::summary;

// Copies the bytes into a vector handed to the buffer, so the buffer does not depend on the
// storage behind `text`, which is often a temporary string.
core::InputBuffer buffer(std::string_view text) {
    return core::InputBuffer::from_vector(std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Each call makes a fresh provider with its own cache and counters, so the counts one test checks
// are not changed by another.
std::shared_ptr<const LazyCifProvider> lazy(std::string_view text, std::string version = "test") {
    return LazyCifProvider::create(buffer(text), std::move(version));
}

// The name of the component answered, "none", or the finding's summary.
std::string answer_text(const ComponentAnswer& answer) {
    // The error must be tested first, since the answer may be dereferenced only when it holds a
    // value. That value can itself be null, which means that the id is not defined.
    if (!answer) return summary(answer.error());
    return *answer ? (*answer)->name : "none";
}

// A dictionary block whose chem_comp name tells blocks with one id apart.
std::string named_block(std::string_view block, std::string_view id, std::string_view name) {
    std::string text = "data_";
    text.append(block).append("\n").append(testing::chem_comp(id, "'NON-POLYMER'", name));
    // The atom rows carry `id`, not `block`, so a block named XYZ that defines ABC is consistent
    // within itself and differs only in its header.
    text += testing::topology(id, {{"C1"}}, {});
    return text;
}

TEST(EagerProvider, LowersEveryBlockOnce) {
    auto read = read_ccd(buffer(chain_block("ALA") + chain_block("HEM")), "v1");
    ASSERT_TRUE(read) << summaries(read.error()).front();
    const CifProvider& provider = *read->provider;
    EXPECT_EQ(provider.version(), "v1");
    EXPECT_EQ(provider.components().size(), 2u);
    const ComponentAnswer hem = provider.get("HEM");
    ASSERT_TRUE(hem && *hem);
    EXPECT_EQ((*hem)->id, "HEM");
    // Two lookups must give the same object, not equal copies, so callers can share it.
    EXPECT_EQ(hem->get(), provider.get("HEM")->get());
    EXPECT_EQ(answer_text(provider.get("GLY")), "none");
    // Identifiers are compared with their case.
    EXPECT_EQ(answer_text(provider.get("hem")), "none");
}

TEST(EagerProvider, FailsWholeOnAnyBadOrRepeatedBlock) {
    // Block 2 repeats block 1's identifier: one E2005 naming it and block 2.
    auto repeated = read_ccd(buffer(chain_block("ALA") + dictionary_block("ALA2", "ALA", {{"C1"}})), "v1");
    ASSERT_FALSE(repeated);
    // The block names ALA and ALA2 differ, so the clash is found through the chem_comp id. The
    // lazy provider goes by block name instead and would not see this as a repeat.
    EXPECT_EQ(summaries(repeated.error()), std::vector<std::string>{"E2005 id=ALA block=ALA2"});
    EXPECT_EQ(repeated.error()[0].category, "chem_comp");

    // A block that is no component, and a malformed one: every finding, in
    // block order.
    auto bad = read_ccd(
        buffer("data_NOTE\n_cell.length_a 1\n" + dictionary_block("BAD", "BAD", {{"C1", "Qq"}}) + chain_block("GLY")),
        "v1");
    ASSERT_FALSE(bad);
    // The findings of both bad blocks are gathered, and the good GLY block does not save the read:
    // there is no partial provider.
    EXPECT_EQ(summaries(bad.error()), (std::vector<std::string>{"E2001 block=NOTE", "E2003 item=type_symbol row=0"}));

    // A text that does not parse gives the parser's findings.
    auto broken = read_ccd(buffer("data_A\n_chem_comp.name 'open\n"), "v1");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().front().code, core::Code::error(1101));
}

TEST(EagerProvider, KeepsTheParserWarnings) {
    // The appended item name has no value before the text ends. The parser reports this but still
    // delivers a document, so a successful read can carry findings that the caller should look at.
    auto read = read_ccd(buffer(chain_block("ALA") + "_chem_comp.pdbx_type\n"), "v1");
    ASSERT_TRUE(read);
    ASSERT_EQ(read->findings.size(), 1u);
    EXPECT_EQ(read->findings[0].code, core::Code::error(1105));
}

TEST(LazyProvider, IndexesBlockStartsWithoutParsing) {
    struct Case {
        const char* label;
        std::string text;
        std::vector<std::string> names;
    };
    // A header counts only in the first column and in lower case, and its name runs to the next
    // white space, so "data_" alone has an empty name. In the case with ";data_X", that line
    // closes the field opened above it, so data_B is seen; ";x" then opens another field, which
    // hides data_Y until the last semicolon.
    const std::vector<Case> cases = {
        {"first column, lower case only", "data_A\nx\n data_B\nDATA_C\n\tdata_D\ndata_E x\n", {"A", "E"}},
        {"names end at white space", "data_A\tb\ndata_B\r\ndata_\ndata_C\fd\n", {"A", "B", "", "C"}},
        {"a name that is not UTF-8", "data_A\ndata_\xff\ndata_B", {"A", "B"}},
        {"a text field hides its lines", "data_A\n_x.y\n;\ndata_FOO\n;\ndata_B\n", {"A", "B"}},
        {"a field closes at the next semicolon line", "data_A\n;\n;data_X\ndata_B\n;x\ndata_Y\n;\n", {"A", "B"}},
        {"a field left open hides nothing", "data_A\n;\ndata_B\n_x.y z\ndata_C\n", {"A", "B", "C"}},
        {"an open field after closed ones", "data_A\n;\ndata_X\n;\n;\ndata_B\n", {"A", "B"}},
        {"too short for a header", "data", {}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> names;
        std::size_t previous = 0;
        for (const BlockStart& start : block_starts(c.text)) {
            names.emplace_back(start.name);
            // The offset must point at the "d" of the header, because a block's bytes are cut from
            // the text at these positions.
            EXPECT_EQ(c.text.compare(start.offset, 5, "data_"), 0);
            // Starts must come in text order, so that one block's end can be taken from the next
            // one's start.
            EXPECT_GE(start.offset, previous);
            previous = start.offset;
        }
        EXPECT_EQ(names, c.names);
    }
}

TEST(LazyProvider, LargeTextsAreSearchedInPiecesWithTheSameResult) {
    // Pieces of the search are 4 MiB: put a block start exactly on the first
    // boundary and a text field across the second one.
    constexpr std::size_t kPiece = std::size_t{4} << 20;
    const std::string filler = "# filler line of a comment\n";
    std::string text = chain_block("AAA");
    while (text.size() + filler.size() < kPiece) text += filler;
    // Fills the rest of the piece with a comment line of "#" and its line end. The loop above
    // stops with fewer than kPiece bytes, so the subtraction cannot wrap below zero.
    text.append(kPiece - text.size() - 1, '#').append("\n");
    ASSERT_EQ(text.size(), kPiece);
    // BBB begins at the first byte of the second piece. Its last item opens a text field that
    // stays open through the filler, so the search must remember the open field beyond the piece
    // where it began.
    text += chain_block("BBB") + "_chem_comp.pdbx_synonyms\n;\n";
    while (text.size() + filler.size() < 2 * kPiece + 10) text += filler;
    // The filler line is 27 bytes long, so this header starts between 17 bytes before and 9 bytes
    // after the second boundary. It lies inside the field, which the semicolon below it closes
    // before CCC begins.
    text += "data_HIDDEN\n;\n" + chain_block("CCC");
    while (text.size() < 2 * kPiece + kPiece / 2) text += filler;
    text += chain_block("DDD");

    std::vector<std::string> names;
    for (const BlockStart& start : block_starts(text)) names.emplace_back(start.name);
    EXPECT_EQ(names, (std::vector<std::string>{"AAA", "BBB", "CCC", "DDD"}));
    // A header starting exactly on a boundary must be found once, neither lost nor listed by both
    // pieces.
    EXPECT_EQ(block_starts(text)[1].offset, kPiece);
    const auto provider = lazy(text);
    EXPECT_EQ(provider->block_count(), 4u);
    EXPECT_EQ(answer_text(provider->get("HIDDEN")), "none");
    EXPECT_EQ(answer_text(provider->get("DDD")), "test component");
    EXPECT_EQ(answer_text(provider->get("BBB")), "test component");
}

TEST(LazyProvider, ParsesOnlyTheRequestedBlock) {
    // ALA's block does not parse, so HEM answering proves only HEM's bytes
    // were read.
    const auto provider = lazy("data_ALA\n_chem_comp.name 'unclosed\n" + chain_block("HEM"));
    EXPECT_EQ(provider->block_count(), 2u);
    // Creating the provider and counting its blocks must not parse anything.
    EXPECT_EQ(provider->counters().parses, 0u);
    const ComponentAnswer hem = provider->get("HEM");
    ASSERT_TRUE(hem && *hem) << answer_text(hem);
    EXPECT_EQ((*hem)->atom_list().size(), 3u);
    EXPECT_EQ(provider->counters().parses, 1u);
    // Answered from the cache: the same object, nothing parsed.
    EXPECT_EQ(provider->get("HEM")->get(), hem->get());
    EXPECT_EQ(provider->counters().parses, 1u);

    // GLY: none, then none again from the cache without the index.
    EXPECT_EQ(answer_text(provider->get("GLY")), "none");
    // The counters are saved here and compared after the second lookup, so the test does not
    // depend on how many index lookups the first one took.
    const auto after_first = provider->counters();
    EXPECT_TRUE(provider->cached("GLY"));
    EXPECT_EQ(answer_text(provider->get("GLY")), "none");
    EXPECT_EQ(provider->counters().index_lookups, after_first.index_lookups);
    EXPECT_EQ(provider->counters().parses, after_first.parses);

    // A parse failure answers its first finding and is not remembered.
    EXPECT_EQ(provider->get("ALA").error().code, core::Code::error(1101));
    // Unlike an undefined id, a failure is left out of the cache, so the next lookup parses the
    // block again.
    EXPECT_FALSE(provider->cached("ALA"));
    EXPECT_EQ(provider->get("ALA").error().code, core::Code::error(1101));
    // One parse for HEM and two for ALA: failed parses count too.
    EXPECT_EQ(provider->counters().parses, 3u);
}

TEST(LazyProvider, AnswersByExactBlockName) {
    // ALA appears twice and the first block wins. The indented data_X and the upper-case DATA_Y
    // are not headers, so they fall within the bytes of the second ALA block, which these lookups
    // do not parse.
    const auto provider =
        lazy(named_block("ALA", "ALA", "first") + named_block("ALA", "ALA", "second") + " data_X\nDATA_Y\n" +
             named_block("HEM", "HEM", "heme") + named_block("XYZ", "ABC", "elsewhere"));
    EXPECT_EQ(answer_text(provider->get("ALA")), "first");
    EXPECT_EQ(provider->counters().parses, 1u);
    EXPECT_EQ(answer_text(provider->get("X")), "none");
    EXPECT_EQ(answer_text(provider->get("Y")), "none");
    EXPECT_EQ(answer_text(provider->get("hem")), "none");
    EXPECT_EQ(answer_text(provider->get("HEM")), "heme");
    // A block defining another id fails the same way every time; the id it
    // defines is not a block name.
    for (int i = 0; i < 2; ++i) {
        const ComponentAnswer xyz = provider->get("XYZ");
        ASSERT_FALSE(xyz);
        // The block is found by its header, and only after parsing does its id turn out to differ.
        // The finding gives both names.
        EXPECT_EQ(summary(xyz.error()), "E2005 id=ABC block=XYZ");
        EXPECT_EQ(xyz.error().category, "chem_comp");
    }
    EXPECT_FALSE(provider->cached("XYZ"));
    // ABC is defined inside block XYZ, but no header carries that name, so the answer is none
    // rather than an error.
    EXPECT_EQ(answer_text(provider->get("ABC")), "none");

    // The lines before a block's header and a malformed block.
    EXPECT_EQ(answer_text(lazy("")->get("ALA")), "none");
    EXPECT_EQ(answer_text(lazy("data_NOTE\n_cell.length_a 1\n")->get("NOTE")), "E2001 block=NOTE");
    // Both atoms have bad symbols, but a single answer has room for one finding: the first, at row
    // 0.
    EXPECT_EQ(answer_text(lazy(dictionary_block("BAD", "BAD", {{"C1", "Qq"}, {"C2", "Zz"}}))->get("BAD")),
              "E2003 item=type_symbol row=0");
}

TEST(LazyProvider, AnswersAsTheEagerProviderDoes) {
    // Items the lowering does not read still count for the rows: a final row
    // that holds only a comp_id is a row without atom_id.
    const std::string short_row = "data_SHR\n" + testing::chem_comp("SHR") +
                                  "loop_\n_chem_comp_atom.comp_id\n_chem_comp_atom.atom_id\n"
                                  "_chem_comp_atom.type_symbol\n_chem_comp_atom.charge\n"
                                  "_chem_comp_atom.pdbx_aromatic_flag\n_chem_comp_atom.pdbx_leaving_atom_flag\n"
                                  "SHR C1 C 0 N N\nSHR\n";
    // A chem_comp category of unread items only is present, without an id.
    const std::string unread = "data_UNR\n_chem_comp.pdbx_type HETAIN\n" + testing::topology("UNR", {{"C1"}}, {});
    for (const std::string& text : {short_row, unread, chain_block("GLY")}) {
        auto eager = read_ccd(buffer(text), "v");
        // The texts start with "data_" and a three-letter name, so characters 5 to 7 are the id to
        // ask for.
        const std::string id = text.substr(5, 3);
        // The eager reader returns a list of findings and the lazy provider just one, so the first
        // of the list is what can be compared.
        const std::string expected = eager ? answer_text((*eager).provider->get(id)) : summary(eager.error().front());
        EXPECT_EQ(answer_text(lazy(text)->get(id)), expected) << id;
    }
    // Agreement alone would also hold if both providers were wrong in the same way, so the two
    // failing texts are checked against fixed answers too. In row 1 the symbol is reported
    // although atom_id is missing as well.
    EXPECT_EQ(answer_text(lazy(short_row)->get("SHR")), "E2002 item=type_symbol row=1");
    EXPECT_EQ(answer_text(lazy(unread)->get("UNR")), "E2002 item=id row=0");
}

TEST(LazyProvider, TextFieldsKeepTheirBlocksWhole) {
    // A name written as a text field holding a line "data_FOO".
    const std::string ala =
        "data_ALA\n_chem_comp.id ALA\n_chem_comp.name\n;alanine\ndata_FOO\n;\n"
        "_chem_comp.type 'L-PEPTIDE LINKING'\n" +
        testing::topology("ALA", {{"N"}, {"CA"}}, {{"N", "CA"}});
    const auto provider = lazy(ala + chain_block("GLY"));
    const ComponentAnswer answer = provider->get("ALA");
    ASSERT_TRUE(answer && *answer) << answer_text(answer);
    // The line end inside the field is kept; the opening semicolon and the line end before the
    // closing one are not part of the value.
    EXPECT_EQ((*answer)->name, "alanine\ndata_FOO");
    // The type is written after the field, so reading it shows that the block was not cut off at
    // the line data_FOO.
    EXPECT_EQ((*answer)->kind, ComponentKind::Peptide);
    EXPECT_EQ(answer_text(provider->get("FOO")), "none");
    EXPECT_TRUE(provider->get("GLY").value());

    // A field never closed does not hide the block after it.
    const auto open = lazy("data_AAA\n_chem_comp.name\n;never closed\n" + chain_block("BAR"));
    const ComponentAnswer bar = open->get("BAR");
    ASSERT_TRUE(bar && *bar) << answer_text(bar);
    EXPECT_EQ((*bar)->id, "BAR");
    // The unclosed field is an error for AAA alone, since BAR is parsed from its own bytes.
    EXPECT_EQ(open->get("AAA").error().code, core::Code::error(1102));
}

std::string numbered(int i) {
    std::string id = "L";
    id += std::to_string(i);
    return id;
}

TEST(LazyProvider, ConcurrentLookupsAgree) {
    std::string text;
    // Defines L0 to L19, while the threads below ask for L0 to L24.
    for (int i = 0; i < 20; ++i) text += chain_block(numbered(i));
    const auto provider = lazy(text);
    std::vector<std::thread> threads;
    // One counter per thread: each thread writes its own element, so no lock is needed, and the
    // counts are read after the joins.
    std::vector<int> found(8, 0);
    for (int t = 0; t < 8; ++t) {
        // `t` is captured by value because the loop changes it while threads run. The rest is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int k = 0; k < 200; ++k) {
                // 7 and 25 share no factor, so 25 steps in a row visit each id once. The 200 steps
                // make 8 rounds, and 8 times the 20 defined ids gives 160 hits. Adding t makes the
                // threads ask for different ids at the same step.
                const std::string id = numbered((k * 7 + t) % 25);
                const ComponentAnswer answer = provider->get(id);
                if (answer && *answer && (*answer)->id == id && (*answer)->atom_list().size() == 3) ++found[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(found[t], 160) << t;  // 5 ids of 25 are not defined
    // This is an upper bound: threads that miss the cache together may each parse the block, but
    // no thread should parse a block more than once.
    EXPECT_LE(provider->counters().parses, 20u * 8u);
}

// A provider with one fixed answer for ALA.
class FixedProvider : public ComponentProvider {
public:
    FixedProvider(ComponentAnswer answer, std::string version)
        : answer_(std::move(answer)), version_(std::move(version)) {}
    // For other ids the empty reference becomes a successful answer holding null, which means not
    // defined, not failed.
    ComponentAnswer get(std::string_view id) const override { return id == "ALA" ? answer_ : ComponentRef{}; }
    // The view points into this object's own string, so it is valid only while the provider lives.
    std::string_view version() const override { return version_; }

private:
    ComponentAnswer answer_;
    std::string version_;
};

TEST(LayeredProvider, TheFirstDefinitionOrFindingAnswers) {
    auto ala = std::make_shared<Component>();
    ala->id = "ALA";
    ala->name = "from p2";
    const auto p2 = std::make_shared<const MemoryProvider>("components", ComponentMap{{"ALA", ala}});
    const auto failing =
        std::make_shared<const FixedProvider>(std::unexpected(core::Diagnostic(core::Code::error(2002))), "embedded");
    const auto silent = std::make_shared<const FixedProvider>(ComponentRef{}, "unversioned");

    const LayeredProvider hidden({failing, p2});
    // A finding ends the search: the definition in p2 must not cover up an error in an earlier
    // layer.
    EXPECT_EQ(hidden.get("ALA").error().code, core::Code::error(2002));
    const LayeredProvider passed({silent, p2});
    // A null answer, by contrast, passes the question on to the next layer.
    EXPECT_EQ(answer_text(passed.get("ALA")), "from p2");
    EXPECT_EQ(answer_text(passed.get("GLY")), "none");

    // Versions are joined in layer order, and a layer that defines nothing is still named.
    EXPECT_EQ(LayeredProvider({failing, silent, p2}).version(), "embedded+unversioned+components");
    const LayeredProvider empty({});
    EXPECT_EQ(empty.version(), "");
    // With no layers the search ends at once and answers none, without an error.
    EXPECT_EQ(answer_text(empty.get("ALA")), "none");
    EXPECT_EQ(answer_text(MemoryProvider("none", {}).get("ALA")), "none");
}

}  // namespace
}  // namespace korvalin::chem
