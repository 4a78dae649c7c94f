/*
 * Checks which categories and records are kept under three filters: everything, a list of names,
 * or everything but a list. admits() answers from the list alone, while keeps_category() and
 * keeps_record() add fixed rules on top, so coordinates survive an empty or a skipping list and
 * struct_conn brings in the symmetry categories. Names match whole and without regard to ASCII
 * case.
 */
#include "core/io/category_filter.hpp"

#include <gtest/gtest.h>

using korvalin::core::CategoryFilter;

TEST(CategoryFilter, AllAdmitsEverything) {
    const CategoryFilter all;
    EXPECT_EQ(all.kind(), CategoryFilter::Kind::All);
    EXPECT_TRUE(all.admits("pdbx_struct_assembly"));
    EXPECT_TRUE(all.keeps_category("struct_conn_type"));
    EXPECT_TRUE(all.keeps_record("REMARK"));
}

TEST(CategoryFilter, EmptyOnlyStillKeepsTheCoordinateCategoriesAndRecords) {
    const CategoryFilter none = CategoryFilter::only({});
    // The bare list admits nothing here; the coordinate names below are kept by the fixed rules.
    EXPECT_FALSE(none.admits("atom_site"));
    for (const char* name : {"atom_site", "ATOM_SITE", "entity", "entity_poly", "struct_asym", "Entity_Poly_Seq"}) {
        EXPECT_TRUE(none.keeps_category(name)) << name;
    }
    for (const char* name : {"ATOM", "hetatm", "MODEL", "ENDMDL", "TER", "END"}) {
        EXPECT_TRUE(none.keeps_record(name)) << name;
    }
    EXPECT_FALSE(none.keeps_category("struct_conn"));
    EXPECT_FALSE(none.keeps_category("space_group_symop"));
    EXPECT_FALSE(none.keeps_record("REMARK"));
    EXPECT_FALSE(none.keeps_record("ATOM  "));  // trailing blanks are the caller's to remove
}

TEST(CategoryFilter, StructConnBringsTheSymmetryCategories) {
    // The same name is given twice in different case, which must do no harm.
    const CategoryFilter conn = CategoryFilter::only({"STRUCT_CONN", "struct_conn"});
    EXPECT_TRUE(conn.keeps_category("struct_conn"));
    EXPECT_TRUE(conn.keeps_category("space_group_symop"));
    EXPECT_TRUE(conn.keeps_category("Symmetry_Equiv"));
    // Near misses: neither a longer nor a shorter name may match struct_conn.
    EXPECT_FALSE(conn.keeps_category("struct_conn_type"));
    EXPECT_FALSE(conn.keeps_category("struct_con"));
    EXPECT_FALSE(conn.keeps_category("cell"));

    const CategoryFilter no_conn = CategoryFilter::skip({"Struct_Conn"});
    EXPECT_FALSE(no_conn.keeps_category("struct_conn"));
    // Skipping struct_conn does not skip the symmetry categories themselves:
    // crystallographic symmetry reads them too.
    EXPECT_TRUE(no_conn.keeps_category("symmetry_equiv"));
    // Listed by name, a symmetry category is dropped.
    EXPECT_FALSE(CategoryFilter::skip({"struct_conn", "space_group_symop"}).keeps_category("space_group_symop"));
    EXPECT_TRUE(no_conn.keeps_category("struct_conn_type"));
    EXPECT_TRUE(no_conn.keeps_category("atom_site"));
}

TEST(CategoryFilter, SkipDropsListedRecordsButNeverCoordinates) {
    const CategoryFilter skip = CategoryFilter::skip({"remark", "atom", "anisou"});
    EXPECT_FALSE(skip.keeps_record("REMARK"));
    EXPECT_FALSE(skip.keeps_record("ANISOU"));
    EXPECT_TRUE(skip.keeps_record("ATOM"));
    EXPECT_TRUE(skip.keeps_record("CONECT"));
    // atom is on the skip list, so admits() refuses it though keeps_record() above keeps ATOM.
    EXPECT_FALSE(skip.admits("Atom"));
}

TEST(CategoryFilter, CaseFoldingIsAsciiOnly) {
    const CategoryFilter only = CategoryFilter::only({"caf\xC3\xA9"});
    EXPECT_TRUE(only.admits("CAF\xC3\xA9"));
    EXPECT_FALSE(only.admits("CAF\xC3\x89"));  // non-ASCII bytes compare exactly
}
