#pragma once
// The header records a PDB read keeps verbatim, in file order, as the
// structure extension "korvalin.pdb.headers.v1", and the readers over them.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/structure/extensions.hpp"

namespace korvalin::pdb::header {

// One kept record: its trimmed name and the whole line without its line end.
struct PdbHeaderRecord {
    std::string name;
    std::string line;

    friend bool operator==(const PdbHeaderRecord&, const PdbHeaderRecord&) = default;
};

// A non-crystallographic symmetry operator from MTRIX1-3.
struct MtrixOperator {
    std::uint32_t serial = 0;
    bool given = false;
    std::array<std::array<double, 3>, 3> rotation{};
    std::array<double, 3> translation{};

    friend bool operator==(const MtrixOperator&, const MtrixOperator&) = default;
};

// One BIOMT operator of REMARK 350.
struct Biomt {
    std::array<std::array<double, 3>, 3> rotation{};
    std::array<double, 3> translation{};
    std::uint32_t serial = 0;

    friend bool operator==(const Biomt&, const Biomt&) = default;
};

// Chains and the operators applied to them.
struct BiomtGroup {
    std::vector<std::string> chains;
    std::vector<Biomt> operators;

    friend bool operator==(const BiomtGroup&, const BiomtGroup&) = default;
};

struct Biomolecule {
    std::uint32_t number = 0;
    std::vector<BiomtGroup> groups;

    friend bool operator==(const Biomolecule&, const Biomolecule&) = default;
};

// Whether a trimmed record name is one of the 43 kept header records.
bool is_metadata_record(std::string_view name) noexcept;
// The same by the packed record name (fixed::pack of the trimmed name).
bool is_metadata_key(std::uint64_t key) noexcept;

// Kept records as one text holding their lines one after another, each
// record its line and name as places in that text: what a read collects,
// without two strings per record.
class PdbHeaderText {
public:
    // Appends a record; a name that is part of the line is not copied again.
    void push(std::string_view name, std::string_view line);
    // Appends the records of another text after these.
    void append(const PdbHeaderText& other);

    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    std::string_view name(std::size_t i) const noexcept {
        return std::string_view(text_).substr(entries_[i].name_start, entries_[i].name_size);
    }
    std::string_view line(std::size_t i) const noexcept {
        return std::string_view(text_).substr(entries_[i].line_start, entries_[i].line_size);
    }

private:
    struct Entry {
        std::size_t line_start = 0;
        std::size_t line_size = 0;
        std::size_t name_start = 0;
        std::size_t name_size = 0;
    };
    std::string text_;
    std::vector<Entry> entries_;
};

class PdbHeaders : public core::ExtensionValue {
public:
    static constexpr std::string_view kExtensionKey = "korvalin.pdb.headers.v1";

    PdbHeaders();
    explicit PdbHeaders(std::vector<PdbHeaderRecord> records);
    explicit PdbHeaders(PdbHeaderText text);

    // The records, made from the text on the first call (from any thread)
    // and kept; name() and line() read the text itself.
    const std::vector<PdbHeaderRecord>& records() const;
    std::size_t size() const noexcept { return text_.size(); }
    bool empty() const noexcept { return text_.empty(); }
    std::string_view name(std::size_t i) const noexcept { return text_.name(i); }
    std::string_view line(std::size_t i) const noexcept { return text_.line(i); }
    const PdbHeaderText& text() const noexcept { return text_; }

    // The resolution of the first REMARK 2 "RESOLUTION." record with a number.
    std::optional<double> resolution() const;
    // The complete MTRIX operators, in order of first appearance.
    std::vector<MtrixOperator> mtrix() const;
    // The REMARK 350 biomolecules, in file order.
    std::vector<Biomolecule> biomolecules() const;

private:
    struct Records {
        std::once_flag once;
        std::vector<PdbHeaderRecord> list;
    };
    PdbHeaderText text_;
    std::shared_ptr<Records> records_;
};

}  // namespace korvalin::pdb::header
