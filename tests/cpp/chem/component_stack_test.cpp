// The component resolution stack, the dictionary table kind and the hand-over
// of embedded definitions.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chem/provider/dictionary.hpp"
#include "chem/provider/stack.hpp"
#include "chem/tables/table_store.hpp"
#include "component_fixture.hpp"
#include "core/structure/structure.hpp"
#include "table_fixture.hpp"

namespace korvalin::chem {
namespace {

using testing::parse_document;
using testing::TempDir;

// A dictionary block whose name says where the definition came from.
std::string stack_named_block(std::string_view id, std::string_view origin) {
    // The id serves twice, as the block name after `data_` and as the component id, while the
    // origin goes into the component's name. For HEM from "profile" the text starts with
    // `data_HEM`, and a lookup that finds it yields the name "profile". One atom and an empty bond
    // list complete the definition.
    std::string text = "data_";
    text.append(id).append("\n").append(testing::chem_comp(id, "'NON-POLYMER'", origin));
    text += testing::topology(id, {{"C1"}}, {});
    return text;
}

// Embedded definitions of ALA and LIG named "embedded", with or without a
// charge item.
core::Structure with_embedded(bool charged) {
    // Both definitions share one block, with one row each per loop. ALA is also defined by some of
    // the profile dictionaries below while LIG is not, so the pair can show both an override and
    // an answer that comes from the input alone.
    std::string text = "data_entry\n" + testing::loop("chem_comp", {"id", "name", "type"},
                                                      {{"ALA", "embedded", "'L-PEPTIDE LINKING'"},
                                                       {"LIG", "embedded", "'NON-POLYMER'"}});
    // The branches differ in the charge column alone, and its values are `?` in both rows. What
    // makes the definitions count as charged is therefore the presence of the item, not a known
    // charge.
    if (charged) {
        text += testing::loop("chem_comp_atom", {"comp_id", "atom_id", "type_symbol", "pdbx_aromatic_flag", "charge"},
                              {{"ALA", "N", "N", "N", "?"}, {"LIG", "C1", "C", "N", "?"}});
    } else {
        text += testing::loop("chem_comp_atom", {"comp_id", "atom_id", "type_symbol", "pdbx_aromatic_flag"},
                              {{"ALA", "N", "N", "N"}, {"LIG", "C1", "C", "N"}});
    }
    cif::Document document = parse_document(text);
    auto provider = take_embedded_components(document);
    // Two layers are tested: the outer result can hold an error, and a successful one can still
    // hold a null provider when the document has no definitions. The helper throws because gtest's
    // ASSERT macros cannot be used in a function that returns a value.
    if (!provider || !*provider) throw std::runtime_error("embedded fixture");
    return core::Structure().with_extension(*provider);
}

// The fixed version "unversioned" reappears in the joined version that MembersAndVersions expects,
// so the two must change together.
SharedProvider caller_dictionary(std::string_view text) {
    return LazyCifProvider::create(core::InputBuffer::from_vector(std::vector<std::uint8_t>(text.begin(), text.end())),
                                   "unversioned");
}

// A data directory whose profile names components.cif.
struct ProfileDirectory {
    // Members are initialised in declaration order, and the store's initialiser reads `dir`.
    // Moving `store` above `dir` would make it use a directory object that is not yet constructed.
    TempDir dir;
    std::shared_ptr<TableStore> store = TableStore::with_data_dir(dir.str());

    explicit ProfileDirectory(std::string_view dictionary) {
        // The store already exists when these files are written, since member initialisers run
        // before the constructor body. The fixture thus relies on the store reading the directory
        // on a later request. The value on the right of the profile line is the file stem:
        // `components` leads to components.cif.
        dir.write("profile.txt", "components: components\n");
        dir.write("components.cif", dictionary);
    }
};

// Folds the three outcomes of a lookup into one string: a finding becomes its summary, an empty
// answer becomes "none", and a component gives its name. As the fixtures store the origin in the
// name, comparing this string tells which member of the stack answered.
std::string stack_answer_text(const ComponentAnswer& answer) {
    if (!answer) return testing::summary(answer.error());
    return *answer ? (*answer)->name : "none";
}

TEST(ResolutionStack, ChargedEmbeddedDefinitionsOverrideTheDictionaries) {
    // ALA exists in the input and in the profile, so its answer shows who takes precedence. HEM is
    // in the profile alone and shows that a miss in the embedded definitions passes on to the next
    // member.
    ProfileDirectory profile(stack_named_block("ALA", "profile") + stack_named_block("HEM", "profile"));
    const auto charged = resolution_stack(with_embedded(true), nullptr, *profile.store);
    ASSERT_TRUE(charged) << charged.error().message();
    EXPECT_EQ(stack_answer_text((*charged)->get("ALA")), "embedded");
    EXPECT_EQ(stack_answer_text((*charged)->get("HEM")), "profile");

    // Without a charge item the dictionary wins, and what only the input
    // defines still answers.
    const auto uncharged = resolution_stack(with_embedded(false), nullptr, *profile.store);
    ASSERT_TRUE(uncharged);
    EXPECT_EQ(stack_answer_text((*uncharged)->get("ALA")), "profile");
    EXPECT_EQ(stack_answer_text((*uncharged)->get("LIG")), "embedded");
    // An id that no member defines gives an empty answer, not an error.
    EXPECT_EQ(stack_answer_text((*uncharged)->get("GLY")), "none");
}

TEST(ResolutionStack, TheCallersDictionaryOverridesTheProfiles) {
    // HEM is in both dictionaries and ALA in the profile's alone, which separates precedence from
    // falling through after a miss.
    ProfileDirectory profile(stack_named_block("HEM", "profile") + stack_named_block("ALA", "profile"));
    const auto stack =
        resolution_stack(core::Structure(), caller_dictionary(stack_named_block("HEM", "caller")), *profile.store);
    ASSERT_TRUE(stack);
    EXPECT_EQ(stack_answer_text((*stack)->get("HEM")), "caller");
    EXPECT_EQ(stack_answer_text((*stack)->get("ALA")), "profile");

    // A malformed caller definition answers its finding; the profile is not asked.
    const auto malformed = resolution_stack(
        core::Structure(), caller_dictionary("data_HEM\n" + testing::chem_comp("HEM", "'NON-POLYMER'", "?")),
        *profile.store);
    ASSERT_TRUE(malformed);
    // The summary points at the `?` given as name in the first row. Had the search gone on after
    // the error, the answer would have been "profile", because that dictionary holds a readable
    // HEM.
    EXPECT_EQ(stack_answer_text((*malformed)->get("HEM")), "E2002 item=name row=0");
}

TEST(ResolutionStack, MembersAndVersions) {
    // A directory without profile.txt is a valid state: the stack is built with no members, its
    // version is empty and lookups find nothing.
    TempDir empty;
    const auto store = TableStore::with_data_dir(empty.str());
    const auto none = resolution_stack(core::Structure(), nullptr, *store);
    ASSERT_TRUE(none);
    EXPECT_TRUE((*none)->providers().empty());
    EXPECT_EQ((*none)->version(), "");
    EXPECT_EQ(stack_answer_text((*none)->get("ALA")), "none");

    ProfileDirectory profile(stack_named_block("HEM", "profile"));
    // The caller's dictionary is empty text, yet it still takes its place as a member and
    // contributes its version.
    const auto all = resolution_stack(with_embedded(true), caller_dictionary(""), *profile.store);
    ASSERT_TRUE(all);
    // Versions are joined with `+` in lookup order: the charged embedded tier, the caller's
    // dictionary, the profile's dictionary under its file stem, then the uncharged embedded tier.
    EXPECT_EQ((*all)->version(), "embedded+unversioned+components+embedded");
    ASSERT_EQ((*all)->providers().size(), 4u);
    const auto* first = dynamic_cast<const Tier*>((*all)->providers()[0].get());
    const auto* last = dynamic_cast<const Tier*>((*all)->providers()[3].get());
    ASSERT_TRUE(first && last);
    // One embedded provider stands at both ends of the stack. The front tier answers for charged
    // definitions ahead of the dictionaries, and the back tier for the others once the
    // dictionaries have missed.
    EXPECT_TRUE(first->charged());
    EXPECT_FALSE(last->charged());
    EXPECT_EQ(first->provider(), last->provider());

    // Every stack built while the file keeps its stamp shares one dictionary.
    const auto again = resolution_stack(core::Structure(), nullptr, *profile.store);
    ASSERT_TRUE(again);
    // The indices differ because the second stack has the profile's dictionary as its first
    // member, while in the first stack the charged tier and the caller's dictionary precede it.
    // The reference casts throw std::bad_cast if a member at these positions is of another type.
    EXPECT_EQ(dynamic_cast<const Selected&>(*(*again)->providers()[0]).table(),
              dynamic_cast<const Selected&>(*(*all)->providers()[2]).table());
}

TEST(ResolutionStack, AnotherValueUnderTheKeyIsNoEmbeddedDefinitions) {
    // The type derives from the common extension base but is no embedded provider. Finding
    // something under the key is thus not enough; its type has to match before tiers are added.
    struct Other : core::ExtensionValue {};
    const core::Structure structure = core::Structure().with_extension_value(
        std::string(EmbeddedProvider::kExtensionKey), std::make_shared<const Other>());
    TempDir empty;
    const auto stack = resolution_stack(structure, nullptr, *TableStore::with_data_dir(empty.str()));
    ASSERT_TRUE(stack);
    EXPECT_TRUE((*stack)->providers().empty());
}

TEST(ResolutionStack, AProfileDictionaryFoundNowhereFailsTheStack) {
    TempDir dir;
    // The profile names `ccd`, but no ccd.cif is written. The failure covers the whole stack, even
    // though the embedded definitions and the caller's dictionary could have answered some
    // lookups.
    dir.write("profile.txt", "components: ccd\n");
    const auto store = TableStore::with_data_dir(dir.str());
    const auto stack = resolution_stack(with_embedded(true), caller_dictionary(""), *store);
    ASSERT_FALSE(stack);
    const auto* missing = stack.error().as<TableError::NoTable>();
    // The typed access gives null for another kind of error, so this check must come before the
    // fields are read.
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->kind, "components");
    EXPECT_EQ(missing->option, "components");
    EXPECT_EQ(missing->reason, "the cache holds no entry at " + dir.path("ccd.cif"));
}

TEST(ComponentDictionaryTable, VersionIsTheFileStem) {
    // The last path component loses its final extension, so `a.b.cif` gives `a.b`. A leading dot
    // does not start an extension, which keeps `.cif` whole, and a `memory:` prefix stays. Sources
    // without a usable file name, such as `/` or `dir/..`, give the fallback.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/data/components.cif", "components"},
        {"components.cif", "components"},
        {"a.b.cif", "a.b"},
        {"dir/.cif", ".cif"},
        {"dir/noext", "noext"},
        {"memory:ccd.cif", "memory:ccd"},
        {"", "fallback"},
        {"/", "fallback"},
        {"dir/..", "fallback"},
        {"dir/name.", "name"},
    };
    for (const auto& [source, version] : cases) EXPECT_EQ(dictionary_version(source, "fallback"), version) << source;

    const auto decoded =
        ComponentDictionary::decode(stack_named_block("HEM", "decoded"),
                                    TableIdentity::supplied("cache-components", "supplied", "/d/ccd.cif", "CC0"));
    ASSERT_TRUE(decoded);
    // The first two identity fields are both replaced by the stem of the path, here `ccd`, while
    // the path and the licence are kept. The provider reports the same stem as its version.
    EXPECT_EQ(decoded->identity, TableIdentity::supplied("ccd", "ccd", "/d/ccd.cif", "CC0"));
    EXPECT_EQ(decoded->table.provider->version(), "ccd");
    EXPECT_EQ(stack_answer_text(decoded->table.provider->get("HEM")), "decoded");

    // A broken text decodes; its defects show at lookup.
    const auto broken = ComponentDictionary::decode("data_HEM\n_x 'open\n", TableIdentity{});
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->table.provider->get("HEM").error().code, core::Code::error(1101));
}

TEST(ComponentDictionaryTable, RegisteredDictionariesTakeTheirLabelsStem) {
    TempDir dir;
    dir.write("profile.txt", "components: mine\n");
    const auto store = TableStore::with_data_dir(dir.str());
    // No mine.cif exists in the directory, so the registered table is what satisfies the profile.
    // It has to be registered before the dictionary is requested.
    store->insert_table<ComponentDictionary>("mine", stack_named_block("HEM", "registered"));
    const auto provider = profile_dictionary(*store);
    ASSERT_TRUE(provider && *provider);
    // The label has no extension to remove, so it comes through the stem rule unchanged, prefix
    // included.
    EXPECT_EQ((*provider)->version(), "memory:mine");
    EXPECT_EQ(stack_answer_text((*provider)->get("HEM")), "registered");

    TempDir bare;
    const auto none = profile_dictionary(*TableStore::with_data_dir(bare.str()));
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, nullptr);
}

TEST(EmbeddedHandOver, DocumentsWithoutDefinitionsGiveNone) {
    // A chem_comp row without any atom rows does not count as a definition. The result is a
    // success holding null, which callers must tell apart from an error.
    cif::Document only_chem_comp = parse_document("data_x\n" + testing::chem_comp("LIG"));
    const auto none = take_embedded_components(only_chem_comp);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, nullptr);

    // The atom row makes this a definition that gets read. Its type is the bare number 5, which is
    // reported like an absent value, with code 2002.
    cif::Document bad =
        parse_document("data_x\n" + testing::chem_comp("LIG", "5") +
                       testing::loop("chem_comp_atom", {"comp_id", "atom_id", "type_symbol", "pdbx_aromatic_flag"},
                                     {{"LIG", "C1", "C", "N"}}));
    const auto failed = take_embedded_components(bad);
    ASSERT_FALSE(failed);
    EXPECT_EQ(testing::summaries(failed.error()), std::vector<std::string>{"E2002 item=type row=0"});
}

}  // namespace
}  // namespace korvalin::chem
