#include "cif/lower/secondary.hpp"

#include <array>
#include <string>
#include <vector>

#include "cif/lower/readings.hpp"

namespace korvalin::cif::lower {

using core::SecondaryStructure;

std::optional<SecondaryStructure> conf_code(std::string_view type, std::optional<std::int64_t> helix_class) noexcept {
    if (type.size() < 4) return std::nullopt;
    std::array<char, 16> buf{};
    std::string_view upper;
    if (type.size() <= buf.size()) {
        for (std::size_t i = 0; i < type.size(); ++i) {
            const char c = type[i];
            buf[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        }
        upper = std::string_view(buf.data(), type.size());
    }
    auto starts = [&](std::string_view prefix) {
        return equals_ignoring_case(type.substr(0, prefix.size()), prefix);
    };
    if (starts("TURN")) return SecondaryStructure::Turn;
    if (upper == "HELX_P") {
        if (!helix_class) return SecondaryStructure::AlphaHelix;
        static constexpr std::array<SecondaryStructure, 10> kClasses = {
            SecondaryStructure::AlphaHelix,    SecondaryStructure::OtherHelix, SecondaryStructure::PiHelix,
            SecondaryStructure::OtherHelix,    SecondaryStructure::ThreeTenHelix, SecondaryStructure::OtherHelix,
            SecondaryStructure::OtherHelix,    SecondaryStructure::OtherHelix, SecondaryStructure::OtherHelix,
            SecondaryStructure::PolyProline};
        if (*helix_class < 1 || *helix_class > 10) return SecondaryStructure::OtherHelix;
        return kClasses[static_cast<std::size_t>(*helix_class - 1)];
    }
    if (upper == "HELX_RH_AL_P") return SecondaryStructure::AlphaHelix;
    if (upper == "HELX_RH_3T_P") return SecondaryStructure::ThreeTenHelix;
    if (upper == "HELX_RH_PI_P") return SecondaryStructure::PiHelix;
    if (upper == "HELX_LH_PP_P") return SecondaryStructure::PolyProline;
    if (starts("HELX")) return SecondaryStructure::OtherHelix;
    return std::nullopt;
}

void assign_range(const core::StructureData& data, std::span<SecondaryStructure> codes, SecondaryStructure code,
                  std::optional<std::string_view> begin_chain, std::optional<std::int32_t> begin_seq,
                  std::optional<std::string_view> end_chain, std::optional<std::int32_t> end_seq) {
    if (!begin_chain || !begin_seq || !end_chain || !end_seq || *begin_chain != *end_chain) return;
    const auto& chains = data.topology.chains;
    const auto& residues = data.topology.residues;
    for (std::size_t c = 0; c < chains.size(); ++c) {
        if (data.symbols.resolve(chains.label[c]) != std::optional<std::string_view>(*begin_chain)) continue;
        auto range = chains.residues(core::ChainIndex(static_cast<std::uint32_t>(c)));
        if (!range) continue;
        std::optional<std::uint32_t> begin;
        std::optional<std::uint32_t> end;
        bool ambiguous = false;
        for (std::uint32_t r = range->first; r < range->end && r < residues.size(); ++r) {
            const std::int32_t seq = residues.number[r];
            if (seq == core::NO_SEQUENCE_NUMBER) continue;
            if (seq == *begin_seq) {
                if (begin) ambiguous = true;
                begin = r;
            }
            if (seq == *end_seq) {
                if (end) ambiguous = true;
                end = r;
            }
        }
        if (!begin || !end || ambiguous || *end >= codes.size() || *end < *begin) continue;
        for (std::uint32_t r = *begin; r <= *end; ++r) codes[r] = code;
    }
}

void lower_secondary_structure(const DataBlock& block, core::StructureData& data) {
    std::vector<SecondaryStructure> codes(data.topology.residues.size(), SecondaryStructure::Unknown);
    std::string scratch_begin;
    std::string scratch_end;
    auto apply = [&](const Category* category, std::size_t r, SecondaryStructure code) {
        assign_range(data, codes, code, identifier_at(category, "beg_label_asym_id", r, scratch_begin),
                     int32_at(category, "beg_label_seq_id", r),
                     identifier_at(category, "end_label_asym_id", r, scratch_end),
                     int32_at(category, "end_label_seq_id", r));
    };
    if (const Category* conf = block.find("struct_conf")) {
        for (std::size_t r = 0; r < conf->row_count(); ++r) {
            auto type = text_at(conf, "conf_type_id", r);
            if (!type) continue;
            if (auto code = conf_code(*type, integer_at(conf, "pdbx_PDB_helix_class", r))) apply(conf, r, *code);
        }
    }
    if (const Category* sheet = block.find("struct_sheet_range")) {
        for (std::size_t r = 0; r < sheet->row_count(); ++r) apply(sheet, r, SecondaryStructure::Strand);
    }
    std::vector<core::SecondarySource> sources(codes.size(), core::SecondarySource::Unassigned);
    for (std::size_t i = 0; i < codes.size(); ++i)
        if (codes[i] != SecondaryStructure::Unknown) sources[i] = core::SecondarySource::File;
    data.secondary_structure = core::SharedVec<SecondaryStructure>(std::move(codes));
    data.secondary_source = core::SharedVec<core::SecondarySource>(std::move(sources));
}

}  // namespace korvalin::cif::lower
