#include "traj/dispatch/materialized.hpp"

#include "traj/formats/xtc/xtc_reader.hpp"

namespace korvalin::traj {

namespace {

std::expected<TrajectoryData, TrajectoryIoError> read_xtc(const std::string& path) {
  auto reader = XtcReader::open_with_memory_limit(path, kMaterializedXtcMemoryLimit);
  if (!reader) return std::unexpected(TrajectoryIoError::from_xtc(std::move(reader.error())));
  TrajectoryData out;
  out.format = TrajectoryFormat::Xtc;
  std::vector<std::int64_t> steps;
  metadata::Xtc precisions;
  Timestep frame;
  while (true) {
    auto got = reader->read_next_frame(frame);
    if (!got) return std::unexpected(TrajectoryIoError::from_xtc(std::move(got.error())));
    if (!*got) break;
    const auto step = reader->last_step();
    const auto precision = reader->last_precision();
    if (!step || !precision) return std::unexpected(TrajectoryIoError::from_xtc(XtcError::invalid_frame()));
    // The header step is unsigned on this road: all bits set is 4,294,967,295.
    steps.push_back(static_cast<std::int64_t>(static_cast<std::uint32_t>(*step)));
    precisions.precisions.push_back(*precision);
    out.frames.push_back(std::move(frame));
    frame = Timestep();
  }
  if (out.frames.size() >= 2 && out.frames[1].dt) out.frames[0].dt = out.frames[1].dt;
  out.metadata.steps = std::move(steps);
  out.metadata.format_metadata = std::move(precisions);
  return out;
}

}  // namespace

std::expected<TrajectoryData, TrajectoryIoError> read_trajectory_materialized(const std::string& path,
                                                                              const TrajectoryReadOptions& options) {
  const std::optional<TrajectoryFormat> format = options.format ? options.format : infer_format(path);
  if (!format) return std::unexpected(TrajectoryIoError::unknown_format());
  switch (*format) {
    case TrajectoryFormat::Xtc: return read_xtc(path);
    case TrajectoryFormat::Gsd:
      // The unit option is checked before the file is looked at.
      if (!options.gsd_length_scale) return std::unexpected(TrajectoryIoError::missing_units());
      return std::unexpected(reader_not_built(*format));
    case TrajectoryFormat::Tng:
    case TrajectoryFormat::Dms: return std::unexpected(reader_not_built(*format));
    default: return read_bytes(path, *format, options);
  }
}

}  // namespace korvalin::traj
