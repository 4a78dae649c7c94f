// Files written by gemmi and mrcfile (tests/data/xtal/peer_*, made by
// tools/generate_xtal_peer_files.py) read as the peers read them, as that
// script recorded in peer_files.txt. The files read and written back are
// left in the build tree, where the same script checks that the peers read
// them too.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_paths.hpp"
#include "xtal/map/density_map.hpp"
#include "xtal/reflection/mtz.hpp"

namespace korvalin::xtal {
namespace {

const std::string kData = std::string(KORVALIN_TEST_DATA_DIR) + "/xtal/";

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A file that cannot
// be opened therefore records a failure and yields no bytes, and the caller goes on to parse an
// empty buffer.
std::vector<std::uint8_t> read_peer_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Replaces a file of the same name from an earlier run. The directory may already exist, which
// create_directories accepts.
void write_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::filesystem::path directory(KORVALIN_TEST_OUTPUT_ROOT "/xtal");
    std::filesystem::create_directories(directory);
    std::ofstream out(directory / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(out.good());
}

// The lines of peer_files.txt grouped by the file they describe: each
// line's key and its rest.
using Description = std::vector<std::pair<std::string, std::string>>;

// A "file" line only switches the current name and is not stored itself. Other lines are appended
// in order and repeated keys are kept, because the dataset, column and row lines are later matched
// by position. A file with no lines after its name gets no entry, so at() throws for it.
std::map<std::string, Description> descriptions() {
    std::ifstream in(kData + "peer_files.txt");
    EXPECT_TRUE(in);
    std::map<std::string, Description> out;
    std::string line, current;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const auto blank = line.find(' ');
        // A line without a blank is all key and has an empty rest.
        std::string key = line.substr(0, blank), rest = blank == std::string::npos ? "" : line.substr(blank + 1);
        if (key == "file") current = rest;
        else out[current].emplace_back(key, rest);
    }
    return out;
}

// Returns the first entry with the key, so it suits keys that occur once. A missing key records a
// test failure and gives empty text, on which a following std::stoi throws.
std::string value_of(const Description& d, const std::string& key) {
    for (const auto& [k, v] : d) {
        if (k == key) return v;
    }
    ADD_FAILURE() << "no " << key;
    return {};
}

// Splits at whitespace and turns the word NaN into a quiet NaN, which the row check reads as a
// missing value. Any other word that does not start with a number makes std::stod throw.
std::vector<double> numbers(const std::string& text) {
    std::istringstream in(text);
    std::vector<double> out;
    std::string word;
    while (in >> word) out.push_back(word == "NaN" ? std::nan("") : std::stod(word));
    return out;
}

// Splits at any whitespace, so a name containing a blank would become two words and shift those
// after it.
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

TEST(PeerFiles, GemmiMtzWithTwoDatasets) {
    // Copied by value because descriptions() returns a temporary map, and a reference into it
    // would dangle after this statement.
    const Description d = descriptions().at("peer_two_datasets.mtz");
    const auto bytes = read_peer_file(kData + "peer_two_datasets.mtz");
    auto table = read_mtz(bytes);
    ASSERT_TRUE(table) << table.error().message();
    EXPECT_EQ(table->title, value_of(d, "title"));
    const auto cell = numbers(value_of(d, "cell"));
    EXPECT_EQ(table->cell, (CellParameters{cell[0], cell[1], cell[2], cell[3], cell[4], cell[5]}));
    const std::string group = value_of(d, "spacegroup");
    EXPECT_EQ(table->space_group_number, std::stoi(group));
    // The line holds the number, a blank and the name, which may contain blanks itself. From "4 P
    // 1 21 1", std::stoi takes 4 and the text after the first blank is "P 1 21 1".
    EXPECT_EQ(table->space_group_name, group.substr(group.find(' ') + 1));
    EXPECT_EQ(table->symmetry_operations.size(), std::stoul(value_of(d, "symops")));
    EXPECT_EQ(table->history.size(), std::stoul(value_of(d, "history")));

    // These count the lines of each kind seen so far and serve as indices into the table, so both
    // sides must list datasets, columns and rows in the same order.
    std::size_t dataset = 0, column = 0, row = 0;
    for (const auto& [key, rest] : d) {
        if (key == "dataset") {
            ASSERT_LT(dataset, table->datasets.size());
            const ReflectionDataset& ours = table->datasets[dataset++];
            const auto w = words(rest);
            EXPECT_EQ(ours.id, std::stoi(w[0]));
            EXPECT_EQ(ours.project, w[1]);
            EXPECT_EQ(ours.crystal, w[2]);
            EXPECT_EQ(ours.dataset, w[3]);
            // An absent wavelength becomes -1, so it fails the comparison with a recorded positive
            // value instead of being read from an empty optional.
            EXPECT_NEAR(ours.wavelength.value_or(-1), std::stod(w[4]), 1e-9);
            ASSERT_TRUE(ours.cell);
            // The words are the id, three names, the wavelength and six cell values, 1 + 3 + 1 + 6
            // = 11. The count is checked before the cell values at 5 to 10 are read.
            ASSERT_EQ(w.size(), 11u);
            for (int k = 0; k < 6; ++k) EXPECT_NEAR((*ours.cell)[k], std::stod(w[5 + k]), 1e-4);
        } else if (key == "column") {
            ASSERT_LT(column, table->columns.size());
            const ReflectionColumn& ours = table->columns[column++];
            const auto w = words(rest);
            EXPECT_EQ(ours.label, w[0]);
            EXPECT_EQ(ours.mtz_type, static_cast<char32_t>(w[1][0]));
            EXPECT_EQ(ours.dataset_id, std::stoi(w[2]));
        } else if (key == "row") {
            const auto values = numbers(rest);
            // A row must give one number per column, since the loop uses the same index for both.
            ASSERT_EQ(values.size(), table->columns.size());
            for (std::size_t c = 0; c < values.size(); ++c) {
                const ReflectionValues& column_values = table->columns[c].values;
                const ReflectionValue value = column_values[row];
                // NaN compares unequal even to itself, so it is tested first and matched with
                // Missing.
                if (std::isnan(values[c])) {
                    EXPECT_EQ(value, ReflectionValue(Missing{})) << row << " " << c;
                } else if (column_values.kind(row) == ReflectionValues::Kind::Integer) {
                    // The recorded text is parsed as doubles, while a stored integer is a value of
                    // another kind. Converting it compares the numbers alone.
                    EXPECT_EQ(static_cast<double>(column_values.integer(row)), values[c]);
                } else {
                    EXPECT_EQ(value, ReflectionValue(values[c])) << row << " " << c;
                }
            }
            ++row;
        }
    }
    // The checks above notice surplus lines in the description; these notice datasets, columns or
    // rows that it does not mention.
    EXPECT_EQ(dataset, table->datasets.size());
    EXPECT_EQ(column, table->columns.size());
    EXPECT_EQ(row, table->columns.front().values.size());

    auto written = write_mtz(*table);
    ASSERT_TRUE(written) << written.error().message();
    auto again = read_mtz(*written);
    ASSERT_TRUE(again);
    // Compares tables rather than bytes, so the writer may lay the file out differently from the
    // one first read.
    EXPECT_EQ(*again, *table);
    write_file("written_two_datasets.mtz", *written);
}

// Reads several maps against their descriptions, and writes two of them back. A failed ASSERT ends
// the whole test, leaving the later maps unread, and the trace names the map at fault.
TEST(PeerFiles, MapsOfEveryMode) {
    const auto all = descriptions();
    for (const std::string name : {"peer_gemmi.ccp4", "peer_mode0.mrc", "peer_mode1.mrc", "peer_mode2.mrc",
                                   "peer_mode6.mrc", "peer_mode12.mrc"}) {
        SCOPED_TRACE(name);
        const Description& d = all.at(name);
        auto map = from_mrc_bytes(read_peer_file(kData + name));
        ASSERT_TRUE(map) << map.error().message();
        // The description yields doubles, while the map stores its sizes as unsigned integers.
        const auto as_sizes = [](const std::vector<double>& v) {
            return std::array<std::size_t, 3>{static_cast<std::size_t>(v[0]), static_cast<std::size_t>(v[1]),
                                              static_cast<std::size_t>(v[2])};
        };
        EXPECT_EQ(map->dimensions, as_sizes(numbers(value_of(d, "dimensions"))));
        EXPECT_EQ(map->sampling, as_sizes(numbers(value_of(d, "sampling"))));
        const auto starts = numbers(value_of(d, "starts"));
        EXPECT_EQ(map->starts, (std::array<std::int32_t, 3>{static_cast<std::int32_t>(starts[0]),
                                                            static_cast<std::int32_t>(starts[1]),
                                                            static_cast<std::int32_t>(starts[2])}));
        const auto cell = numbers(value_of(d, "cell"));
        // The cell is compared with a small tolerance, while the origin and the density values
        // below must match exactly.
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(map->cell[k], cell[k], 1e-5);
        const auto origin = numbers(value_of(d, "origin"));
        for (int k = 0; k < 3; ++k) EXPECT_EQ(map->origin[k], origin[k]);
        EXPECT_EQ(map->space_group, std::stoi(value_of(d, "space_group")));
        // The description keeps all labels on one line with bars between them, so the map's labels
        // are joined the same way.
        std::string labels;
        for (const auto& label : map->labels) labels += (labels.empty() ? "" : "|") + label;
        EXPECT_EQ(labels, value_of(d, "labels"));
        const auto values = numbers(value_of(d, "values"));
        ASSERT_EQ(map->values.size(), values.size());
        for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(map->values[i], values[i]) << i;

        // The round trip reads the written bytes again and compares maps, which covers the header
        // fields as well as the values.
        if (name == "peer_mode2.mrc" || name == "peer_gemmi.ccp4") {
            auto written = to_mrc_bytes(*map);
            ASSERT_TRUE(written);
            auto again = from_mrc_bytes(*written);
            ASSERT_TRUE(again);
            EXPECT_EQ(*again, *map);
            write_file(name == "peer_mode2.mrc" ? "written_mode2.mrc" : "written_gemmi.ccp4", *written);
        }
    }
}

}  // namespace
}  // namespace korvalin::xtal
