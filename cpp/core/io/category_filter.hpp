#pragma once

// Which optional categories (mmCIF, BinaryCIF) or records (PDB) a read keeps.
// Names compare ASCII case-insensitively; the order of a list does not matter
// and duplicates are harmless.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvalin::core {

class CategoryFilter {
public:
    enum class Kind : std::uint8_t { All = 0, Only = 1, Skip = 2 };

    // Admits every category and record.
    CategoryFilter() = default;
    static CategoryFilter all() { return CategoryFilter(); }
    // Admits exactly the listed names.
    static CategoryFilter only(std::vector<std::string> names);
    // Admits everything but the listed names.
    static CategoryFilter skip(std::vector<std::string> names);

    Kind kind() const noexcept { return kind_; }
    const std::vector<std::string>& names() const noexcept { return names_; }

    // Whether the filter itself admits `name`.
    bool admits(std::string_view name) const noexcept;
    // Whether a reader must read the mmCIF or BinaryCIF category `name`
    // (without the leading "_"): admitted names, the always-kept categories,
    // and the symmetry categories whenever struct_conn is kept.
    bool keeps_category(std::string_view name) const noexcept;
    // Whether a reader must read the PDB record `name` (trailing blanks
    // removed): admitted names and the always-kept coordinate records.
    bool keeps_record(std::string_view name) const noexcept;

    friend bool operator==(const CategoryFilter&, const CategoryFilter&) = default;

private:
    CategoryFilter(Kind kind, std::vector<std::string> names) : kind_(kind), names_(std::move(names)) {}

    Kind kind_ = Kind::All;
    std::vector<std::string> names_;
};

}  // namespace korvalin::core
