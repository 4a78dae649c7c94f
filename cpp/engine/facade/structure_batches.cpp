/*
 * Picks a format by trying, in turn, the caller's request, the leading bytes and the file name,
 * and stops at the first that answers.
 */
#include "engine/facade/structure_batches.hpp"

#include <optional>

#include "core/io/collect.hpp"
#include "core/span/utf8.hpp"

namespace korvalin::engine::facade {

std::expected<core::Format, core::Diagnostic> detect_format(core::SourceBytes& source, std::string_view path,
                                                            core::Format requested, std::size_t window) {
    // Returns before the source is touched.
    if (requested != core::Format::Auto) return requested;
    auto first = source.window(0, window);
    if (!first) return std::unexpected(std::move(first.error()));
    for (core::Format candidate : {core::Format::Mmcif, core::Format::BinaryCif, core::Format::Pdb}) {
        if (core::format_recognises(candidate, first->bytes)) return candidate;
    }
    // Only the last component counts: "runs.pdb/model" is judged as "model", and a path ending in
    // a slash has no name to judge.
    const std::size_t slash = path.find_last_of('/');
    const std::string_view file_name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!file_name.empty() && core::is_valid_utf8(file_name)) {
        if (const std::optional<core::Format> named = core::format_from_name(file_name)) return *named;
    }
    // The lossy conversion lets a path that is not valid UTF-8 still be reported.
    return std::unexpected(core::Diagnostic(core::Code::error(1001)).with_context("name", core::utf8_lossy(path)));
}

}  // namespace korvalin::engine::facade
