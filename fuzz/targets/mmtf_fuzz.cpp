// fuzz-needs: pdb
// The MMTF reader over arbitrary bytes with read options drawn from the
// input; every structure read is checked, built back into an MMTF map by the
// writer when it agrees with its metadata, and the written bytes must read
// again to the same atom count.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/io/output_sink.hpp"
#include "fuzz_support.hpp"
#include "pdb/mmtf/reader.hpp"
#include "pdb/mmtf/writer.hpp"
#include "read_options.hpp"
#include "structure_checks.hpp"

using namespace korvalin;

namespace {

struct Bytes final : core::ByteWriter {
    std::string out;
    std::expected<void, core::IoError> write_all(std::string_view bytes) override {
        out.append(bytes);
        return {};
    }
    std::expected<void, core::IoError> flush() override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const core::ReadOptions options = fuzz::options_for(text, 0x6d6d7466);
    auto result = pdb::mmtf::reader::read_mmtf_bytes(std::span<const std::uint8_t>(data, size), options);
    if (!result) {
        fuzz::require(result.error().diagnostics.size() >= 1, "a failed read without findings");
        fuzz::render_all(result.error().diagnostics, text);
        return 0;
    }
    fuzz::render_all(result->findings, text);
    fuzz::check_structure(result->structure);
    Bytes written;
    if (pdb::mmtf::writer::write_mmtf(result->structure, written)) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(written.out.data());
        core::ReadOptions again;
        again.discard_hydrogens = false;
        auto back = pdb::mmtf::reader::read_mmtf_bytes(std::span<const std::uint8_t>(bytes, written.out.size()), again);
        fuzz::require(back.has_value(), "written MMTF does not read back");
        fuzz::require(back->structure->atom_count() == result->structure->atom_count(),
                      "written MMTF reads back with another atom count");
    }
    return 0;
}
