/*
 * Tests reading PDBML, the XML form of mmCIF, into the same Document the CIF parser yields, and on
 * into a structure. Most cases put a small body inside a datablock with wrap, parse it and look at
 * the categories, or compare the failure's message and byte offset. Elements and attributes count
 * by their local name, so bodies with and without the PDBx prefix are mixed freely. Further tests
 * cover the XML helpers alone, the renaming of bracketed items, and read_pdbml, which parses first
 * and lowers afterwards.
 */
#include "cif/pdbml/pdbml.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "cif/pdbml/xml_reader.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::cif::pdbml {
namespace {

// The attributes are pasted directly after the element name, so a non-empty block_attrs must begin
// with a space. Passing an empty string gives a datablock without a name.
std::string wrap(const std::string& body, const std::string& block_attrs = R"( datablockName="1ABC")") {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<PDBx:datablock)" +
           block_attrs +
           R"( xmlns:PDBx="http://pdbml.pdb.org/schema/pdbx-v50.xsd" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
)" + body + "</PDBx:datablock>\n";
}

const Category& only_category(const Document& doc, std::string_view name) {
    const Category* c = doc.blocks.at(0).find(name);
    EXPECT_NE(c, nullptr);
    return *c;
}

std::string identifier(const Category& c, std::string_view item, std::size_t row) {
    auto id = c.identifier(item, row);
    return id ? *id : std::string("<none>");
}

TEST(Pdbml, RowsItemsAttributesAndTyping) {
    const std::string xml = wrap(R"(
  <PDBx:entryCategory><PDBx:entry id="1ABC"/></PDBx:entryCategory>
  <PDBx:atom_siteCategory>
    <PDBx:atom_site id="1" xmlns:PDBx="x" xsi:schemaLocation="y" other:id="ignored-duplicate">
      <PDBx:B_iso_or_equiv>
        12
      </PDBx:B_iso_or_equiv>
      <PDBx:label_alt_id xsi:nil="TRUE"/>
      <PDBx:pdbx_PDB_ins_code>.</PDBx:pdbx_PDB_ins_code>
      <PDBx:auth_atom_id></PDBx:auth_atom_id>
      <PDBx:label_comp_id>A&amp;B&#xC5;&#+65;</PDBx:label_comp_id>
      <PDBx:type_symbol xsi:nil="false">C</PDBx:type_symbol>
      <PDBx:group_PDB xsi:nil="1">HETATM</PDBx:group_PDB>
    </PDBx:atom_site>
    <PDBx:atom_site id="2">
      <PDBx:B_iso_or_equiv>3.5</PDBx:B_iso_or_equiv>
      <PDBx:occupancy><![CDATA[1.0]]></PDBx:occupancy>
    </PDBx:atom_site>
  </PDBx:atom_siteCategory>
)");
    auto doc = parse_pdbml_document(xml);
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    ASSERT_EQ(doc->blocks.size(), 1u);
    EXPECT_EQ(doc->blocks[0].name(), "1ABC");
    EXPECT_EQ(identifier(only_category(*doc, "entry"), "id", 0), "1ABC");

    const Category& atoms = only_category(*doc, "atom_site");
    EXPECT_EQ(atoms.row_count(), 2u);
    // Whitespace around element text is dropped before typing; otherwise the line breaks around 12
    // would make it a string.
    EXPECT_EQ(atoms.value("B_iso_or_equiv", 0)->integer(), 12);
    EXPECT_TRUE(atoms.value("label_alt_id", 0)->is_unknown());
    EXPECT_TRUE(atoms.value("pdbx_PDB_ins_code", 0)->is_inapplicable());
    // An empty element is an empty string, which differs from a nil element: that one becomes
    // unknown.
    EXPECT_EQ(atoms.value("auth_atom_id", 0)->text(), std::optional<std::string_view>(""));
    // &#xC5; becomes the two UTF-8 bytes C3 85 and &#+65; becomes "A". The literal is split
    // because A is a hex digit and would otherwise be read as part of the \x85 escape.
    EXPECT_EQ(atoms.value("label_comp_id", 0)->text(), std::optional<std::string_view>("A&B\xC3\x85"
                                                                                       "A"));
    EXPECT_EQ(identifier(atoms, "type_symbol", 0), "C");
    EXPECT_EQ(identifier(atoms, "group_PDB", 0), "HETATM");  // only "true" in any case sets nil
    // Namespace declarations and schemaLocation are no items; only the first id counts.
    ASSERT_EQ(atoms.item_name(0), "id");
    EXPECT_EQ(atoms.column("schemaLocation"), nullptr);
    EXPECT_EQ(identifier(atoms, "id", 0), "1");
    // The second row: a new item gets "?" for the first row, a missing one "?" here.
    EXPECT_TRUE(atoms.value("occupancy", 0)->is_unknown());
    // CDATA text is typed like ordinary text, so 1.0 is a number.
    EXPECT_EQ(atoms.value("occupancy", 1)->floating(), 1.0);
    EXPECT_TRUE(atoms.value("label_alt_id", 1)->is_unknown());
    // Rows name different items, yet each column must end up with one value per row; the gaps are
    // filled with unknown values on both sides.
    for (std::size_t c = 0; c < atoms.column_count(); ++c) EXPECT_EQ(atoms.column_at(c).size(), 2u);
    EXPECT_EQ(atoms.column_at(0).quote(1), QuoteStyle::Bare);
}

TEST(Pdbml, ByteOrderMarkIsIgnored) {
    const std::string xml = wrap("<entryCategory><entry id=\"x\"/></entryCategory>");
    auto plain = parse_pdbml_document(xml);
    // These three bytes are the UTF-8 form of the byte order mark.
    auto marked = parse_pdbml_document("\xEF\xBB\xBF" + xml);
    ASSERT_TRUE(plain.has_value());
    ASSERT_TRUE(marked.has_value());
    EXPECT_EQ(identifier(only_category(*marked, "entry"), "id", 0), "x");
}

TEST(Pdbml, ExternalEntitiesAreNeverRead) {
    const std::filesystem::path secret = std::filesystem::temp_directory_path() / "korvalin_pdbml_secret.txt";
    {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before parsing starts. The file has to exist: a reader that followed the reference would
        // then succeed and show its content, rather than fail for lack of a file.
        std::ofstream(secret) << "SECRET";
    }
    // wrap adds an XML declaration of its own after the DOCTYPE, so the reader also has to pass
    // over a declaration that is not at the start of the input.
    const std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE datablock [\n  <!ENTITY ext SYSTEM \"file://" +
                            secret.string() + "\">\n  <!ENTITY bomb \"&ext;&ext;\">\n]>\n" +
                            wrap("<entryCategory><entry><id>&ext;</id></entry></entryCategory>");
    auto doc = parse_pdbml_document(xml);
    ASSERT_FALSE(doc.has_value());
    // Declaring an entity does not make it usable; a reference to it fails like one to an unknown
    // name.
    EXPECT_EQ(doc.error().message(), "unsupported PDBML XML entity reference");
    // Declared but unused: the document reads normally and nothing is expanded.
    auto unused = parse_pdbml_document("<!DOCTYPE d [<!ENTITY ext SYSTEM \"file://" + secret.string() + "\">]>" +
                                       wrap("<entryCategory><entry><id>plain</id></entry></entryCategory>"));
    ASSERT_TRUE(unused.has_value()) << unused.error().message();
    EXPECT_EQ(identifier(only_category(*unused, "entry"), "id", 0), "plain");
    std::filesystem::remove(secret);
}

// One malformed document with the error it must give. Offsets are looked up in the text by the
// test instead of being written as numbers, so a change to wrap does not disturb the table.
struct Failure {
    // Becomes part of the test's name, so it has to be unique in the table and made of letters,
    // digits or underscores, as GoogleTest requires.
    const char* name;
    std::string xml;
    std::string message;  // "{at}" stands for the offset
    // The failure's offset is where this text first occurs; empty: the end.
    std::string at;
};

class PdbmlFailures : public ::testing::TestWithParam<Failure> {};

TEST_P(PdbmlFailures, FailWithTheirMessageAndOffset) {
    const Failure& c = GetParam();
    auto doc = parse_pdbml_document(c.xml);
    ASSERT_FALSE(doc.has_value());
    // The first occurrence counts, so a case needs a marker that does not appear earlier,
    // including in the text added by wrap.
    const std::size_t at = c.at.empty() ? c.xml.size() : c.xml.find(c.at);
    // Catches a marker that is not in the document, which would otherwise be compared as a huge
    // offset.
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(doc.error().offset(), at);
    std::string message = c.message;
    // Only the messages of the XML reader itself name a position; the others have no mark and are
    // compared unchanged. The 4 is the length of "{at}".
    if (const std::size_t mark = message.find("{at}"); mark != std::string::npos) {
        message.replace(mark, 4, std::to_string(at));
    }
    EXPECT_EQ(doc.error().message(), message);
    // Whatever the cause, the diagnostic has the same code and carries the offset as text in its
    // context.
    const core::Diagnostic d = doc.error().to_diagnostic();
    EXPECT_EQ(d.code, core::Code::error(1201));
    EXPECT_EQ(d.context_value("offset"), std::to_string(at));
}

// Together these place a fragment inside the text of an item, where references are resolved and
// the encoding is checked.
const std::string kItem = "<entryCategory><entry><id>";
const std::string kItemEnd = "</id></entry></entryCategory>";

// The offset marks the offending spot itself: the reference, the bad byte, or the tag that breaks
// the nesting. A missing datablock is different. Without a name it is reported at the opening tag,
// with no datablock element at the end of input, and with one nested in another at the closing tag
// of the outer one. In the UTF-8 cases \xC3 needs a continuation byte and "(" is not one.
// Surrogate uses D800, which lies in the range reserved for UTF-16 and is no character.
INSTANTIATE_TEST_SUITE_P(
    Cases, PdbmlFailures,
    ::testing::Values(
        Failure{"NoName", wrap("", ""), "PDBML/XML has no datablock", "<PDBx:datablock"},
        Failure{"NoBlock", "<root><x/></root>", "PDBML/XML has no datablock", ""},
        Failure{"NestedBlock", wrap(R"(<datablock datablockName="inner"></datablock>)"), "PDBML/XML has no datablock",
                "</PDBx:datablock>"},
        Failure{"Nbsp", wrap(kItem + "a&nbsp;b" + kItemEnd), "unsupported PDBML XML entity reference", "&nbsp;"},
        Failure{"Surrogate", wrap(kItem + "&#xD800;" + kItemEnd), "unsupported PDBML XML entity reference", "&#x"},
        Failure{"CapitalX", wrap(kItem + "&#X41;" + kItemEnd), "unsupported PDBML XML entity reference", "&#X"},
        Failure{"Minus", wrap(kItem + "&#-65;" + kItemEnd), "unsupported PDBML XML entity reference", "&#-"},
        Failure{"EmptyRef", wrap(kItem + "&;" + kItemEnd), "unsupported PDBML XML entity reference", "&;"},
        Failure{"CategoryInCategory", wrap("<aCategory><bCategory></bCategory></aCategory>"),
                "invalid PDBML category or row nesting", "<bCategory>"},
        Failure{"CategoryInRow", wrap("<aCategory><a><bCategory/></a></aCategory>"),
                "invalid PDBML category or row nesting", "<bCategory/>"},
        Failure{"RowInRow", wrap("<aCategory><a><a/></a></aCategory>"), "invalid PDBML category or row nesting",
                "<a/>"},
        Failure{"BadUtf8", wrap(kItem + "ok\xC3(" + kItemEnd), "PDBML input is not valid UTF-8", "\xC3("},
        Failure{"BadUtf8RowAttribute", wrap("<entryCategory><entry id=\"\xC3(\"/></entryCategory>"),
                "PDBML input is not valid UTF-8", "\xC3("},
        Failure{"BadUtf8BlockName", wrap("", " datablockName=\"\xFF\""), "PDBML input is not valid UTF-8", "\xFF"},
        Failure{"Mismatch", wrap("<aCategory></bCategory>"),
                "invalid PDBML/XML: end tag </bCategory> does not match the open tag <aCategory> at byte {at}",
                "</bCategory>"},
        // A byte that is not UTF-8 inside a tag: the message shows it escaped.
        Failure{"StrayByteInTag", wrap("<aCategory><a\xFF\xC3></a></aCategory>"),
                "invalid PDBML/XML: end tag </a> does not match the open tag <a\\xff\\xc3> at byte {at}", "</a>"},
        Failure{"BadAttribute", wrap(R"(<aCategory><a id="x&bogus;"/></aCategory>)"),
                "invalid PDBML/XML: unknown reference &bogus; in an attribute value at byte {at}", "&bogus;"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Pdbml, Utf8OutsideItemsIsIgnored) {
    // The stray bytes stand between elements, one in the datablock and one in the category. Text
    // there belongs to no item, so it is skipped without an encoding check.
    auto doc = parse_pdbml_document(wrap("\xFF<entryCategory>\xFE<entry id=\"1\"/></entryCategory>"));
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
}

TEST(XmlReader, ReferencesAndAttributeDecoding) {
    // The argument is what stands between & and ;. A plus sign before the digits is accepted in
    // both the hexadecimal and the decimal form, while the table above shows a minus and a capital
    // X being refused.
    EXPECT_EQ(resolve_reference("#x41"), U'A');
    EXPECT_EQ(resolve_reference("#x+41"), U'A');
    EXPECT_EQ(resolve_reference("#65"), U'A');
    // One past the last Unicode code point, 10FFFF.
    EXPECT_EQ(resolve_reference("#x110000"), std::nullopt);
    // This is 2 to the power of 32, which would wrap to 0 in 32 bits, so overflow has to be
    // noticed and not only the final value checked.
    EXPECT_EQ(resolve_reference("#4294967296"), std::nullopt);
    // A line break written as \r\n becomes one space, not two, and a tab becomes one as well. The
    // reference 20AC is written as three UTF-8 bytes.
    EXPECT_EQ(decode_attribute("a\r\nb\tc&lt;&#x20AC;").value(), "a b c<\xE2\x82\xAC");
    // XML does not allow a raw "<" in an attribute value; it has to be written as &lt;.
    EXPECT_FALSE(decode_attribute("a<b").has_value());
    EXPECT_EQ(local_name("PDBx:atom_site"), "atom_site");
    EXPECT_EQ(local_name("plain"), "plain");
}

}  // namespace
}  // namespace korvalin::cif::pdbml

namespace korvalin::cif::pdbml {
namespace {

// One atom row in which only the id, name and x vary, so all such atoms fall into the same
// residue, chain and model. The name is inserted without escaping and must hold no markup
// characters. std::to_string writes x with six decimals, 1.0 as "1.000000".
std::string atom_xml(int id, const char* name, double x) {
    return "<PDBx:atom_site id=\"" + std::to_string(id) +
           "\"><PDBx:group_PDB>ATOM</PDBx:group_PDB><PDBx:type_symbol>C</PDBx:type_symbol>"
           "<PDBx:label_atom_id>" +
           name +
           "</PDBx:label_atom_id><PDBx:label_comp_id>ALA</PDBx:label_comp_id>"
           "<PDBx:label_asym_id>A</PDBx:label_asym_id><PDBx:label_entity_id>1</PDBx:label_entity_id>"
           "<PDBx:label_seq_id>1</PDBx:label_seq_id><PDBx:Cartn_x>" +
           std::to_string(x) +
           "</PDBx:Cartn_x><PDBx:Cartn_y>0</PDBx:Cartn_y><PDBx:Cartn_z>0</PDBx:Cartn_z>"
           "<PDBx:pdbx_PDB_model_num>1</PDBx:pdbx_PDB_model_num></PDBx:atom_site>";
}

// PDBML writes the bracketed mmCIF items without their brackets; the
// document gets the mmCIF names back in the categories the readers use.
TEST(Pdbml, BracketedItemNames) {
    struct Case {
        const char* category;
        const char* item;
        const char* expected;
    };
    // Whether a name gets brackets depends on its category as well as its shape. U11 changes in
    // atom_site_anisotrop but not in atom_site, where the aniso_ form is the one that changes. An
    // _esd ending is kept behind the brackets for the anisotropic items, yet stops the change for
    // vector1 in the operator list. matrix14 stays as it is because these matrices have three
    // columns.
    for (const Case& c :
         {Case{"pdbx_struct_oper_list", "matrix11", "matrix[1][1]"},
          Case{"pdbx_struct_oper_list", "matrix32", "matrix[3][2]"},
          Case{"pdbx_struct_oper_list", "vector3", "vector[3]"}, Case{"struct_ncs_oper", "matrix23", "matrix[2][3]"},
          Case{"atom_site_anisotrop", "U11", "U[1][1]"}, Case{"atom_site_anisotrop", "B23_esd", "B[2][3]_esd"},
          Case{"atom_site", "aniso_U12", "aniso_U[1][2]"},
          Case{"atom_sites", "fract_transf_matrix13", "fract_transf_matrix[1][3]"},
          Case{"atom_sites", "fract_transf_vector2", "fract_transf_vector[2]"},
          Case{"database_PDB_matrix", "origx_vector1", "origx_vector[1]"},
          // Not a bracketed family of its category, or not its shape: unchanged.
          Case{"pdbx_struct_oper_list", "matrix14", "matrix14"}, Case{"pdbx_struct_oper_list", "matrix1", "matrix1"},
          Case{"pdbx_struct_oper_list", "vector1_esd", "vector1_esd"}, Case{"pdbx_struct_oper_list", "type", "type"},
          Case{"refine", "matrix11", "matrix11"}, Case{"atom_site", "U11", "U11"}}) {
        EXPECT_EQ(mmcif_item_name(c.category, c.item), c.expected) << c.category << "." << c.item;
    }
    // One item is given as an attribute and one as a child element, to show that both ways into
    // the document go through the renaming.
    const std::string xml = wrap(R"(
  <PDBx:pdbx_struct_oper_listCategory>
    <PDBx:pdbx_struct_oper_list id="1" matrix11="1"><PDBx:vector1>5.0</PDBx:vector1></PDBx:pdbx_struct_oper_list>
  </PDBx:pdbx_struct_oper_listCategory>
)");
    auto doc = parse_pdbml_document(xml);
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    const Category& operators = only_category(*doc, "pdbx_struct_oper_list");
    EXPECT_EQ(operators.value("matrix[1][1]", 0)->integer(), 1);
    EXPECT_EQ(operators.value("vector[1]", 0)->floating(), 5.0);
}

TEST(PdbmlRead, LowersLikeMmcif) {
    const std::string xml =
        wrap("<PDBx:atom_siteCategory>" + atom_xml(1, "N", 1.0) + atom_xml(2, "CA", 2.0) + "</PDBx:atom_siteCategory>");
    auto read = read_pdbml(xml, core::ReadOptions{});
    ASSERT_TRUE(read.has_value()) << read.error().message();
    // The result holds both forms: the lowered structure with its two atoms and the document it
    // was made from.
    EXPECT_EQ(read->structure->atom_count(), 2u);
    EXPECT_EQ(read->document.blocks.at(0).name(), "1ABC");
}

TEST(PdbmlRead, FailuresAndTheirMessages) {
    // Input that fails while being parsed keeps the parser's own message, and is_lowering is
    // false.
    auto bad = read_pdbml("<x>", core::ReadOptions{});
    ASSERT_FALSE(bad.has_value());
    EXPECT_FALSE(bad.error().is_lowering());
    EXPECT_EQ(bad.error().message(), "PDBML/XML has no datablock");
    // This document parses well but has only an entry category and no atoms, so the failure comes
    // from the later step. Its message gives only the number of findings; the codes are reached
    // through to_diagnostics.
    auto empty =
        read_pdbml(wrap("<PDBx:entryCategory><PDBx:entry id=\"1\"/></PDBx:entryCategory>"), core::ReadOptions{});
    ASSERT_FALSE(empty.has_value());
    ASSERT_TRUE(empty.error().is_lowering());
    EXPECT_EQ(empty.error().message(), "PDBML semantic lowering failed with 1 findings");
    EXPECT_EQ(empty.error().to_diagnostics().front().code, core::Code::error(2001));
}

}  // namespace
}  // namespace korvalin::cif::pdbml
