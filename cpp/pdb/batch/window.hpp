#pragma once
// Streaming PDB text as bounded batches of atom rows, without building a
// hierarchy. The caller cuts the input into windows of whole lines, keeps the
// byte position, the model serial, the stop state and the batch identity, and
// hands each window to `parse_window`.

#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>

#include "core/diagnostic/diagnostic.hpp"
#include "core/io/read_options.hpp"
#include "core/io/structure_batch.hpp"
#include "core/io/structure_batch_builder.hpp"

namespace korvalin::pdb::batch {

// The stop state of a window that ended at the row limit with text left.
inline constexpr std::uint8_t kStoppedAtRowLimit = 3;

struct WindowResult {
    core::StructureBatch batch;
    // The previous window's stop state (as passed in) and this window's: 3
    // when it stopped at the row limit with text left, else 0.
    std::uint8_t previous_stop = 0;
    std::uint8_t stop = 0;
    // Bytes of the lines handled, line feeds included (saturating).
    std::uint64_t consumed = 0;
    std::uint32_t rows = 0;
    // The row limit was reached before the end of the window.
    bool more = false;
};

// One window: every ATOM and HETATM line becomes a row until `row_limit` rows
// are pushed; MODEL lines set `model_serial` (which persists between windows,
// 1 at the start of a file); other records are skipped. Fails on a line that
// is not UTF-8 (E1201 "input is not valid text"), on a full identifier
// dictionary, or when the batch's rows or row range overflow its identity.
std::expected<WindowResult, core::StructureBatchError> parse_window(std::string_view window,
                                                                    core::StructureBatchBuilder builder,
                                                                    std::uint32_t row_limit, std::uint8_t previous_stop,
                                                                    const core::ReadOptions& options,
                                                                    std::int32_t& model_serial);

// The identity of the batch after one of `rows` rows: (first + rows, index +
// 1), or the overflow finding.
std::expected<std::pair<std::uint64_t, std::uint64_t>, core::Diagnostic> next_identity(std::uint64_t first,
                                                                                       std::uint64_t index,
                                                                                       std::uint32_t rows);

// E1903 "PDB batch identity exceeds u64", without a source position.
core::Diagnostic identity_overflow();

// The charge columns 79-80 as a batch row holds them: the value and the state
// (0 given, 1 malformed: a digit followed by something other than a sign, 2
// absent). Values are read as the whole-file reader reads them, so "2-",
// "-2" and "+2" all carry a value.
std::pair<std::int8_t, std::uint8_t> batch_charge(std::string_view line) noexcept;

}  // namespace korvalin::pdb::batch
