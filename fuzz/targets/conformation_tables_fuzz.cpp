// fuzz-needs: validate_data
// The binary conformation tables over arbitrary bytes: the bytes decoded as a
// Ramachandran grid container and as a rotamer table container. A decoded
// table must be whole (six or more grids of 180 x 180 densities in [0, 1];
// every rotamer table as many class bytes, each 0 to 3, as its axes have
// cells); a refused container must fail as malformed, at line 0 or at a line
// of its header text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "chem/tables/table_kind.hpp"
#include "fuzz_support.hpp"
#include "validate/builtin/reference_data.hpp"

namespace {

using namespace korvalin;
using fuzz::require;
using validate::builtin::RamaGrids;
using validate::builtin::RotamerTables;

// The lines of the container's header text, as the table reader counts them;
// 0 when the bytes end before the header length.
std::uint64_t header_lines(std::string_view bytes) {
    if (bytes.size() < 6) return 0;
    const std::size_t length =
        static_cast<unsigned char>(bytes[4]) | static_cast<std::size_t>(static_cast<unsigned char>(bytes[5])) << 8;
    std::uint64_t lines = 1;
    for (const char c : bytes.substr(6, length)) lines += c == '\n' ? 1 : 0;
    return lines;
}

template <class K>
chem::SharedTable<K> decode(std::string_view bytes) {
    auto decoded = chem::decode_bytes<K>(bytes, "fuzz", chem::TableOrigin::Memory);
    if (!decoded) {
        const auto* malformed = decoded.error().template as<chem::TableError::Malformed>();
        require(malformed != nullptr, "a container decode that fails other than as malformed");
        require(malformed->error.line <= header_lines(bytes), "a container error past the header");
        (void)decoded.error().to_diagnostic().to_string();
        return nullptr;
    }
    return std::move(*decoded);
}

void check_grids(std::string_view bytes) {
    const chem::SharedTable<RamaGrids> table = decode<RamaGrids>(bytes);
    if (!table) return;
    require(table->table.grids.size() >= 6, "fewer than six grids decoded");
    for (const auto& grid : table->table.grids) {
        require(grid.size() == validate::builtin::kRamaCells, "a grid of the wrong size");
        for (const float density : grid) require(density >= 0.0f && density <= 1.0f, "a density outside [0, 1]");
    }
    for (const float cutoff : table->table.outlier) require(cutoff >= 0.0f, "a negative outlier cut-off");
    require(table->table.favoured >= 0.0f, "a negative favoured cut-off");
}

void check_rotamers(std::string_view bytes) {
    const chem::SharedTable<RotamerTables> table = decode<RotamerTables>(bytes);
    if (!table) return;
    for (const auto& [name, rotamers] : table->table.tables) {
        std::uint64_t cells = 1;
        for (const auto& [bins, period] : rotamers.axes) {
            cells *= bins;
            require(period == 180.0 || period == 360.0, "a rotamer axis of another period");
        }
        require(rotamers.cells.size() == cells, "a rotamer table whose cells miss its axes");
        for (const std::uint8_t cell : rotamers.cells) require(cell <= 3, "a rotamer class above 3");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = korvalin::fuzz::as_text(data, size);
    check_grids(bytes);
    check_rotamers(bytes);
    return 0;
}
