#pragma once
// The untimed set-up shared by the benchmark drivers that time work on an
// mmCIF structure: a context with the asked workers (0: all), and the file
// read with the direct reader, failures printed.

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

#include "cif/reader/direct_reader.hpp"
#include "core/execution/context.hpp"
#include "core/io/input_buffer.hpp"
#include "core/io/read_options.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::bench {

inline core::ExecutionContext context_with_workers(std::size_t workers) {
    auto builder = core::ExecutionContext::builder();
    if (workers != 0) builder.workers(workers);
    return builder.finish();
}

inline std::optional<core::Structure> read_mmcif_file(const std::string& path, const core::ExecutionContext& context) {
    const core::ReadOptions options;
    auto input = core::InputBuffer::open(path, options.limits);
    if (!input) {
        std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), input.error().to_string().c_str());
        return std::nullopt;
    }
    auto read = cif::reader::read(*input, options, context);
    if (!read) {
        std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), read.error().primary().to_string().c_str());
        return std::nullopt;
    }
    return read->structure;
}

}  // namespace korvalin::bench
