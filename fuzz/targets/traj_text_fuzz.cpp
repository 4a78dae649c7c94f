// fuzz-needs: traj
// The whole-file text trajectory formats: every text parser (LAMMPS dump,
// DL_POLY CONFIG and HISTORY, GAMESS, AMBER ASCII and restart, CHARMM CARD,
// GRO, XYZ, Tinker, FHI-aims) on every input as it is, then the whole-file
// dispatch of each text format over the same bytes (UTF-8 check, adapters,
// derived frames). Every frame must keep its velocities and forces as long
// as its positions, records and frames must agree, and errors must render.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "traj/dispatch/whole_file.hpp"
#include "traj/formats/aims/aims.hpp"
#include "traj/formats/amber/amber.hpp"
#include "traj/formats/charmm/charmm.hpp"
#include "traj/formats/dlpoly/dlpoly.hpp"
#include "traj/formats/gamess/gamess.hpp"
#include "traj/formats/gro/gro.hpp"
#include "traj/formats/lammps/lammps.hpp"
#include "traj/formats/txyz/txyz.hpp"
#include "traj/formats/xyz/xyz.hpp"

namespace {

using namespace korvalin;
using fuzz::require;

void check(const traj::Timestep& frame) {
    if (frame.velocities) require(frame.velocities->size() == frame.positions.size(), "velocities of another length");
    if (frame.forces) require(frame.forces->size() == frame.positions.size(), "forces of another length");
}

void check(const std::vector<traj::Timestep>& frames) {
    for (const traj::Timestep& frame : frames) check(frame);
}

template <class T, class E>
void render(const std::expected<T, E>& result) {
    if (!result) (void)result.error().message();
}

constexpr traj::TrajectoryFormat kTextFormats[] = {
    traj::TrajectoryFormat::AmberRestart, traj::TrajectoryFormat::AmberAscii,    traj::TrajectoryFormat::Gro,
    traj::TrajectoryFormat::Xyz,          traj::TrajectoryFormat::Aims,          traj::TrajectoryFormat::Txyz,
    traj::TrajectoryFormat::DlPolyConfig, traj::TrajectoryFormat::DlPolyHistory, traj::TrajectoryFormat::CharmmCard,
    traj::TrajectoryFormat::Gamess,       traj::TrajectoryFormat::LammpsDump,
};

// Whether a read asked for as `asked` may give `got`: the dispatch tells some
// files by their content, an XYZ file the plain layout refuses (read as
// Tinker XYZ), an AMBER restart written as NetCDF, and a .crd that holds an
// AMBER file.
bool settled_as(traj::TrajectoryFormat asked, traj::TrajectoryFormat got) {
    using F = traj::TrajectoryFormat;
    const bool crd =
        asked == F::CharmmCard && (got == F::AmberNetcdf || got == F::AmberRestart || got == F::AmberAscii);
    return got == asked || crd || (asked == F::Xyz && got == F::Txyz) ||
           (asked == F::AmberRestart && got == F::AmberNetcdf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    // The first byte picks the AMBER atom count, box flag and restart layout.
    const std::uint8_t head = size > 0 ? data[0] : 0;
    const std::uint64_t atoms = head % 5;
    const bool has_box = (head & 0x80) != 0;
    const auto layout = static_cast<traj::AmberRestartLayout>((head >> 4) % 7);

    if (auto lammps = traj::parse_lammps_dump(text)) {
        check(*lammps);
    } else {
        render(lammps);
    }
    if (auto config = traj::parse_dlpoly_config(text)) {
        require(config->frame.positions.size() == config->atoms.size(), "a CONFIG frame of another atom count");
        check(config->frame.to_timestep(0));
    } else {
        render(config);
    }
    if (auto history = traj::parse_dlpoly_history(text)) {
        for (const traj::DlPolyFrame& frame : history->frames) {
            require(frame.positions.size() == history->atoms.size(), "a HISTORY frame of another atom count");
            check(frame.to_timestep(0));
        }
    } else {
        render(history);
    }
    if (auto gamess = traj::parse_gamess_output(text)) {
        require(!gamess->frames.empty(), "a GAMESS result without frames");
        for (const traj::GamessFrame& frame : gamess->frames) {
            require(frame.positions.size() == gamess->atoms.size(), "a GAMESS frame of another atom count");
        }
    } else {
        render(gamess);
    }
    if (auto ascii = traj::parse_amber_ascii_trajectory(text, atoms, has_box)) {
        for (const traj::Timestep& frame : *ascii)
            require(frame.positions.size() == atoms, "an AMBER frame of another atom count");
    } else {
        render(ascii);
    }
    if (auto restart = traj::parse_amber_restart_record(text, layout)) {
        check(restart->timestep);
        require(restart->layout != traj::AmberRestartLayout::Auto, "an unresolved AMBER layout");
    } else {
        render(restart);
    }
    if (auto card = traj::parse_charmm_record(text); !card) render(card);
    if (auto gro = traj::parse_gro_records(text)) {
        for (const traj::GroFrame& frame : *gro)
            require(frame.box.size() == 3 || frame.box.size() == 9, "a GRO box of another size");
    }
    (void)traj::parse_xyz(text);
    if (auto txyz = traj::parse_txyz_records(text)) {
        for (const traj::TxyzFrame& frame : *txyz) {
            for (const traj::TxyzAtom& atom : frame.atoms) require(atom.index != 0, "a Tinker index of 0");
        }
    }
    if (auto aims = traj::parse_aims_geometry(text); !aims) render(aims);

    traj::TrajectoryReadOptions options;
    options.amber_ascii = traj::AmberAsciiOptions{atoms, has_box};
    options.amber_restart_layout = layout;
    const std::span<const std::uint8_t> bytes(data, size);
    for (traj::TrajectoryFormat format : kTextFormats) {
        auto whole = traj::read_whole_bytes(bytes, format, options);
        if (!whole) {
            (void)whole.error().message();
            continue;
        }
        require(settled_as(format, whole->format), "a result of another format");
        require(whole->metadata.format_metadata.index() == static_cast<std::size_t>(whole->format) + 1 ||
                    (format == traj::TrajectoryFormat::LammpsDump && whole->metadata.format_metadata.index() == 0),
                "format metadata of another format");
        check(whole->frames);
    }
    return 0;
}
