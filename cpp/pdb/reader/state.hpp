#pragma once
// The state of one pass of the PDB reader (the whole file, or one model of the
// second, per-model pass), fed one line at a time in file order.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/chunk/chunk_builder.hpp"
#include "core/coords/coordinate_block.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/element/element.hpp"
#include "core/index/typed_index.hpp"
#include "core/io/format.hpp"
#include "core/structure/structure_data.hpp"
#include "core/symbol/symbol_id.hpp"
#include "core/topology/residue_names.hpp"
#include "pdb/fixed/fields.hpp"
#include "pdb/header/records.hpp"
#include "pdb/reader/lines.hpp"
#include "pdb/reader/model_cells.hpp"
#include "pdb/reader/numbers.hpp"
#include "pdb/reader/options.hpp"
#include "pdb/reader/record_lists.hpp"

namespace korvalin::pdb::reader {

// A per-atom dialect value and whether it is absent.
template <typename T>
struct DialectValue {
    T value{};
    bool absent = true;
};

// What a later model's atom is compared with: the first model's atom.
struct AtomIdentity {
    core::SymbolId name = core::NO_SYMBOL;
    std::uint32_t alt = 0;
    std::uint32_t serial = 0;
    core::SymbolId component = core::NO_SYMBOL;
    std::int32_t number = 0;
    core::SymbolId insertion_code = core::NO_SYMBOL;
    core::SymbolId chain = core::NO_SYMBOL;
    float occupancy = 0.0f;
    float b_factor = 0.0f;
    std::uint8_t element = 0;
    bool hetero = false;
    bool occupancy_absent = true;
    bool b_factor_absent = true;
};

// Whether both symmetry-operator fields (60-65, 67-72) are blank or "1555".
bool is_identity(std::string_view line) noexcept;
// The 24 metals a LINK to which is a metal coordination.
bool is_metal(std::uint8_t element) noexcept;
// A record name longer than four characters: "ATOM" then, after optional
// blanks, only digits (an atom serial that ran into the record name).
bool starts_with_coordinate_keyword(std::string_view line) noexcept;
// The dialect values of a line, from its last white-space separated tokens:
// (charge, radius, atom type); nothing for a PDB read. A PDBQT line ends in
// its charge and atom type. A PQR line ends in its charge and radius, or in
// charge, radius and an element symbol (as ParmEd writes it), which is then
// the third value. `first`, when given, is set to where the first of the
// tokens read starts (the charge's token), or to the line's size when the
// line has none.
using VariantValues = std::tuple<std::optional<double>, std::optional<double>, std::optional<std::string_view>>;
VariantValues variant_fields(std::string_view line, core::Format dialect, std::size_t* first = nullptr) noexcept;
// The fields of a PQR atom line read as white-space separated words, as
// PDB2PQR writes them: record, serial, atom name, residue name, an optional
// one-character chain, residue number (with an optional one-character
// insertion code), x, y, z, charge and radius, and an optional element symbol
// after them (as ParmEd and some PDB2PQR versions write it). None unless the
// line has exactly those words, each of its kind.
struct PqrWords {
    bool hetero = false;
    std::int64_t serial = 0;
    std::string_view name;
    std::string_view residue;
    std::string_view chain;
    std::int64_t number = 0;
    std::string_view insertion;
    std::array<double, 3> position{};
    double charge_value = 0.0;
    double radius_value = 0.0;
    // The element symbol of a last word after the radius; empty when none.
    std::string_view element;
};
std::optional<PqrWords> pqr_words(std::string_view line) noexcept;
// The same into `out`; false (and `out` unspecified) when the words are not those.
bool pqr_words_into(std::string_view line, PqrWords& out) noexcept;
// Appends a text to an optional text field, joined by one blank.
void append(std::optional<std::string>& field, std::string_view text);
// The numbers of a CRYST1 line: whether its lengths read, and the cell when
// its angles read too.
struct Cryst1 {
    bool lengths_read = false;
    std::optional<core::UnitCell> cell;
};
Cryst1 read_cryst1(std::string_view text);
// Whether a CRYST1's cell names one: zero lengths (CRYST1    0.000    0.000
// 0.000) are the placeholder of writers that have no cell.
bool names_a_cell(const core::UnitCell& cell) noexcept;

// A direct-mapped cache of which the first `used` slots are in use (a
// small text's caches are small): a copy, such as the state of each model
// of a ragged ensemble taken from their prototype, takes those slots alone.
template <class Slot, std::size_t N>
class SlotTable {
public:
    SlotTable() = default;
    SlotTable(const SlotTable& other) : used_(other.used_) { std::copy_n(other.slots_.begin(), used_, slots_.begin()); }
    SlotTable& operator=(const SlotTable& other) {
        used_ = other.used_;
        std::copy_n(other.slots_.begin(), used_, slots_.begin());
        return *this;
    }
    // Puts the first `count` slots (at most N) in use, each `empty`.
    void use(std::size_t count, const Slot& empty) {
        used_ = std::min(count, N);
        std::fill_n(slots_.begin(), used_, empty);
    }
    Slot& operator[](std::size_t i) noexcept { return slots_[i]; }
    const Slot& operator[](std::size_t i) const noexcept { return slots_[i]; }

private:
    std::array<Slot, N> slots_;
    std::size_t used_ = 0;
};

class ReadState {
public:
    // `text_lines`, when known (line_estimate of the text read), sizes the
    // caches of names for a text of about so many lines; 0 sizes them for
    // any text (a prototype that every model of an ensemble copies).
    ReadState(const core::ReadOptions& options, core::Format dialect, std::uint64_t text_lines = 0);

    // Applies one line.
    void line(const SourceLine& source);
    // The same with the line's record key (fixed::record_key) known. ANISOU
    // is no header record: once kept, nothing else applies to it, and in many
    // entries its lines are as many as the atoms, so it goes there at once.
    void line(const SourceLine& source, std::uint64_t key) {
        if (key == fixed::pack("ANISOU") && keeps_anisou_) return anisou(source);
        other_line(source, key);
    }
    // Hands what the lines applied so far gave (header records, connections,
    // link requests and their findings) to records that every copy of this
    // state shares and reads before its own: the prototype of the models of a
    // ragged ensemble, each of which starts as a copy.
    void share_records();
    // Closes what is open, builds the structure and judges it by the read
    // options; the last operation on the state.
    ReadResult finish();
    // The same without the judgement: the structure, its findings left in
    // `findings`; or the finished findings of a pass that read no atom.
    std::expected<core::Structure, core::Findings> build();

    // Operations of the line dispatch, public for the entry and for tests.
    core::SymbolId intern(std::string_view text);
    // The same without the finding when the identifier dictionary is full.
    std::optional<core::SymbolId> try_intern(std::string_view text);
    void close_residue();
    void close_chain();
    void finish_frame();
    void anisou(const SourceLine& source);
    void variant_error(const SourceLine& source, std::string_view message);
    void conect(const SourceLine& source);
    void ssbond(const SourceLine& source);
    void link(const SourceLine& source);
    std::string link_identity(std::string_view line, std::string_view atom_name, std::string_view alt,
                              std::array<std::uint32_t, 2> chain, std::array<std::uint32_t, 2> number,
                              std::array<std::uint32_t, 2> insertion);
    void request(std::string key_a, std::string key_b, bool is_ssbond, const SourceLine& source);
    // The number of an endpoint key, among the shared keys first.
    std::size_t endpoint_number(std::string key);
    // The key of an endpoint number.
    const std::string& endpoint_text(std::size_t number) const noexcept;
    // A CRYST1 record; `report` false applies it again without its findings.
    void cell(const SourceLine& source, bool report = true);
    void header(const SourceLine& source);
    void method(const SourceLine& source);
    // The position of an atom line, inline in the atom steps that take it once
    // per line (defined in state.cpp, like the step below: for its steps only).
    [[gnu::always_inline]] inline std::optional<core::Vec3f> position_of(const SourceLine& source,
                                                                         const AtomNumbers& numbers);
    void model(const SourceLine& source);
    // Opens the model of this serial, closing the open one (MODEL, or atoms
    // after END).
    void start_model(std::int32_t serial);
    // The model that atoms after an END record open, numbered after the last.
    void model_after_end(const SourceLine& source);
    // The serial of a MODEL line, recording what was odd about it.
    std::int32_t model_serial_of(const SourceLine& source);
    // An ATOM or HETATM line with its decoded numbers.
    void atom(const SourceLine& source, const AtomNumbers& given);

    // The number of atom rows of the first model.
    std::uint32_t first_model_rows() const noexcept;
    // Room for the first model's serial tables for the text's lines, taken
    // at once; otherwise taken at the first serial.
    void reserve_serials();
    // Room for one segment identifier per line when the first atom line of
    // `text` (the text read) has one: files that give segments (CHARMM, NAMD,
    // VMD) give every atom one. Otherwise taken at the first segment.
    void reserve_segments(std::string_view text);
    // The room, in byte ranges, that the first model's positions, serials
    // and segments are written into as its atoms come: fresh pages that the
    // first writes fault in.
    std::vector<std::pair<const void*, std::size_t>> atom_room() const;

    // Input and settings.
    const core::ReadOptions* options;
    core::Format dialect;

    // Structure under construction.
    core::StructureData data;
    core::ChunkBuilder atoms;
    core::CoordinateBlock coordinates;
    std::vector<core::CoordinateBlock> frames;
    // The occupancies and B-factors of the frames whose values differ from
    // the first model's, by frame (shorter when the last frames agree).
    std::vector<core::ModelAtomValues> frame_values;
    std::vector<std::int32_t> model_serials;
    std::int32_t model_serial = 1;
    // The serial of the model before this pass's first, which a MODEL line
    // without a serial follows (a model of the per-model pass is not the first).
    std::int32_t previous_model_serial = 0;
    std::uint8_t model_state = 0;
    bool first_model_closed = false;
    std::uint32_t atom_index = 0;
    bool atoms_seen = false;
    bool models_differ = false;
    // A later model's atoms carry other serials than the first model's.
    bool serials_differ = false;
    // An END record closed the open model; an atom line after it opens the
    // next, and the first such model is reported once.
    bool end_closed_model = false;
    bool end_frames_reported = false;
    // The open model has ended (ENDMDL after its atoms): a CRYST1 now may be
    // its own, as some writers put each model's after it.
    bool model_ended = false;
    // Every CRYST1 with where it stands among the models, for a file of
    // several models; and the first CRYST1 after the atoms that differs from
    // the cell before them, which a file of one model does not keep.
    ModelCells model_cells;
    std::optional<core::ByteSpan> later_cell_at;
    // The open later model's values, gathered from its first atom whose
    // occupancy or B-factor differs from the first model's (NaN: none).
    std::vector<float> frame_occupancy;
    std::vector<float> frame_b_factor;
    bool frame_values_open = false;
    // VMD numbers atoms past 99999 in hexadecimal ("186a0" follows 99999):
    // the serial field of the atom line before, and whether the lines read
    // as such a hexadecimal run (reported once).
    std::uint32_t serial_before = 0;
    bool hexadecimal_serials = false;
    bool hexadecimal_reported = false;
    // The serial of an atom line read in a hexadecimal run, else `read`.
    std::uint32_t vmd_serial(const SourceLine& source, std::uint32_t read);
    // VMD, OpenMM and GROMACS number residues past 9999 in hexadecimal as
    // well ("2710" follows 9999, then "271a"): the residue number of the atom
    // line before, and whether the lines read as such a run (reported once).
    std::int64_t residue_before = 0;
    bool hexadecimal_residues = false;
    bool hexadecimal_residues_reported = false;
    // The residue number of an atom line read in a hexadecimal run, else `read`.
    std::optional<std::int64_t> vmd_residue(const SourceLine& source, std::optional<std::int64_t> read);
    // Atom lines with blank residue numbers (a molecular-graphics program's
    // ligands) are read without one, reported once; and the atom lines left
    // out for a residue number that does not read.
    bool blank_residues_reported = false;
    std::uint64_t rejected_atom_lines = 0;
    // The number of an atom line whose residue number columns are blank (its
    // residue then has none), reported once; none for a line that ends
    // before them or holds something else there.
    static constexpr std::int64_t kBlankResidueNumber = std::numeric_limits<std::int64_t>::min();
    std::optional<std::int64_t> blank_residue_number(const SourceLine& source);

    // Hierarchy cursors.
    std::optional<core::SymbolId> current_chain;
    std::uint32_t chain_first_residue = 0;
    std::uint32_t residue_count = 0;
    std::optional<std::tuple<std::int64_t, core::SymbolId, core::SymbolId>> current_residue;
    // The name of the line that opened the current residue, and whether an
    // atom of it has an alternate location.
    core::SymbolId residue_opened_as = core::NO_SYMBOL;
    bool residue_has_alt = false;
    // The open residue's hetero flag (its first record's), and the atoms of
    // the first model whose record says otherwise (a residue of a modified
    // and a standard identity), ascending.
    bool residue_hetero = false;
    std::vector<std::uint32_t> hetero_differs;
    // The chain rows of the first model, each an author chain's run of one
    // or more residues, in file order. The chain table itself is built once,
    // from them, when the label chains are known.
    struct ChainRow {
        core::SymbolId author = core::NO_SYMBOL;
        std::uint32_t first = 0;
        std::uint32_t count = 0;
    };
    std::vector<ChainRow> chain_rows;
    // The row holding a residue, as a chain table finds it.
    std::optional<std::uint32_t> chain_row_of(std::uint32_t residue) const noexcept;
    // Whether the entity id of the chain rows has its symbol yet.
    bool entity_named = false;
    std::optional<std::uint32_t> last_serial;
    // The atom that serial names when it was the first with it (else kUnsetRow).
    std::uint32_t last_serial_atom = 0xFFFF'FFFFu;

    // Connectivity and per-atom extras. Endpoint atoms are found by key
    // number; the first atom of a key wins.
    std::vector<std::optional<std::pair<core::AtomIndex, core::Element>>> endpoint_atoms;
    std::string key_buffer;
    ConnectionList connections;
    EndpointKeys endpoint_keys;
    LinkList link_requests;
    // The ANISOU tensors kept, with the atoms they belong to, in file order.
    std::vector<core::AtomIndex> anisotropy_atoms;
    std::vector<core::AnisotropicTensor> anisotropy_tensors;
    std::vector<DialectValue<double>> charges;
    std::vector<DialectValue<double>> radii;
    std::vector<DialectValue<core::SymbolId>> atom_types;
    // The segment identifier of each atom of the first model (NO_SYMBOL for
    // none); empty until an atom has one.
    std::vector<core::SymbolId> segments;
    core::SymbolId current_segment = core::NO_SYMBOL;
    header::PdbHeaderText headers;

    // Findings and counters. Past `finding_room` findings (or the ceiling of
    // `findings`), the findings a finished pass gives in bulk are only counted:
    // a caller that collects many passes lowers it to the room it has left.
    core::Diagnostics findings;
    std::size_t finding_room = std::numeric_limits<std::size_t>::max();
    // The length of the text read, when known: findings made once per atom
    // line take room for the lines left at once rather than growing by copies.
    std::uint64_t text_bytes = 0;
    // About as many lines as the text holds (line_estimate), or none when
    // not known: the first model's atom and serial tables take room for them.
    std::uint64_t text_lines = 0;
    std::uint64_t unparsed_coordinate_records = 0;
    std::uint64_t branch_records = 0;

    // A PQR atom line that its fixed columns could not decide, read from its
    // words without decoding those columns: its text alone shows that the
    // words and the columns differ. False, with nothing read, otherwise.
    bool atom_from_words_alone(const SourceLine& source);

private:
    // A PQR atom line read from its words when they are those of a whole PQR
    // line and its fixed columns say otherwise; false when the columns hold.
    bool pqr_atom(const SourceLine& source, const AtomNumbers& numbers);
    // The atom of a PQR line's words, read as the same line written in fixed
    // columns would be.
    void atom_from_words(const SourceLine& source, const PqrWords& words);
    // Columns 1-27 of that line in fixed columns, in `pqr_line_`.
    std::string_view fixed_columns_of(const PqrWords& words);
    // The element of an atom line without one, with its finding; the name
    // and residue columns as they are on the line (13-16 and 18-21), and the
    // line's numbers when they hold what those columns give (kNamed).
    core::Element element_without_column(const SourceLine& source, std::string_view name_columns,
                                         std::string_view residue_columns, const AtomNumbers* judged = nullptr);
    // Taken once per atom line of the first model, inside the atom step.
    [[gnu::always_inline]] inline void first_model_atom(const SourceLine& source, const AtomNumbers& numbers,
                                                        core::Element element, core::SymbolId chain,
                                                        std::int64_t number, core::SymbolId insertion,
                                                        core::SymbolId name, core::SymbolId residue_name,
                                                        core::AltId alt);
    // Starts gathering the open later model's values (its earlier atoms
    // agree with the first model's).
    void open_frame_values();
    void later_model_atom(const SourceLine& source, const AtomNumbers& numbers, core::Element element,
                          core::SymbolId chain, std::int64_t number, core::SymbolId insertion, core::SymbolId name,
                          core::SymbolId residue_name, core::AltId alt);
    // Every line but a kept ANISOU line, with its record key.
    void other_line(const SourceLine& source, std::uint64_t key);
    void close_first_model();
    // Sizes the empty residue table's columns for the text read.
    void reserve_residues(core::ResidueTable& residues) const;
    // Room for the dialect values of the atoms the text may hold.
    void reserve_dialect_values();
    // The symbol of columns 73-76, trimmed; NO_SYMBOL when blank. The last
    // one is kept, as atoms of one segment follow each other.
    [[gnu::always_inline]] core::SymbolId segment_of(std::string_view text) {
        if (text.size() < 73) return core::NO_SYMBOL;
        // Four bytes read at once where the line has them: bytes copied one
        // by one and read back as a word stall the read.
        std::uint32_t key = 0x20202020u;
        if (text.size() >= 76) {
            std::memcpy(&key, text.data() + 72, 4);
        } else {
            std::memcpy(&key, text.data() + 72, text.size() - 72);
        }
        if (key == 0x20202020u) return core::NO_SYMBOL;
        if (key == segment_key_) return segment_symbol_;
        return uncached_segment(text, key);
    }
    // The same for columns that are not the last line's: interned.
    [[gnu::noinline]] core::SymbolId uncached_segment(std::string_view text, std::uint32_t key);
    // Room for the segments of the text's lines.
    std::size_t segment_room() const noexcept;
    std::uint32_t segment_key_ = 0;
    core::SymbolId segment_symbol_ = core::NO_SYMBOL;
    void remember_serial(std::uint32_t serial, std::uint32_t row) {
        if (const std::uint32_t slot = serial - serial_base_; slot < serial_dense_.size()) {
            if (serial_dense_[slot] != kUnsetRow) {
                // Seen before (files past 99,999 atoms often count serials
                // again from 1): the first atom with it keeps it.
                last_serial_atom = kUnsetRow;
                return;
            }
            // A serial within the dense table and not yet seen, as most are.
            if (serial_sparse_.empty()) {
                serial_dense_[slot] = row;
                push_serial(serial);
                last_serial_atom = row;
                return;
            }
        }
        last_serial_atom = kUnsetRow;
        remember_other_serial(serial, row);
    }
    void remember_other_serial(std::uint32_t serial, std::uint32_t row);
    // The atom for no serial in the dense table.
    static constexpr std::uint32_t kUnsetRow = 0xFFFF'FFFFu;
    // Whether no endpoint key can name an atom of this name symbol, as
    // fill_endpoints last judged it with the keys as they are.
    bool named_by_no_key(core::SymbolId name_id) const noexcept {
        const std::size_t keys = (shared_ ? shared_->endpoint_keys.size() : 0) + endpoint_keys.size();
        return keys == endpoint_verdict_keys_ && name_id < endpoint_name_verdicts_.size() &&
               endpoint_name_verdicts_[name_id] == kNamedByNoKey;
    }
    // The finding for an atom line without a readable position.
    [[gnu::cold]] std::nullopt_t no_position(const SourceLine& source);
    std::optional<std::uint32_t> atom_of_serial(std::uint32_t serial) const;
    void fill_endpoints(std::string_view line, core::AtomIndex atom, core::Element element, core::SymbolId name_id);
    // Whether one more finding of a finished pass is built rather than counted.
    bool has_room() const noexcept;
    // Whether a finding about the line being applied, of this code, is built;
    // when it could not be kept it is counted instead, and false is returned.
    bool builds_finding(core::Code code);
    // The code last counted rather than built, and its severity.
    core::Code counted_code_ = core::Code::error(0);
    core::Severity counted_severity_{};
    bool counted_any_ = false;
    // Puts the shared records' findings before this state's own.
    void take_shared_findings();
    void merge_bonds();
    void build_secondary_structure();
    // Splits the chain rows into the label chains an mmCIF file gives (a
    // polymer, each ligand, the waters) and gives each its entity; numbers
    // the residues as label_seq_id numbers them (label_sequence_numbers).
    void build_label_chains();
    void build_annotations();
    void build_headers();

    // The records read before this state's own lines, when it is a copy of a prototype.
    std::shared_ptr<const SharedRecords> shared_;

    // Serials of the first model: a dense table for small serials and a map for
    // the rest; the first atom with a serial wins.
    std::vector<std::uint32_t> serial_dense_;
    std::unordered_map<std::uint32_t, std::uint32_t> serial_sparse_;
    // The serial of the dense table's first entry: the first serial when it
    // is large, else 0.
    std::uint32_t serial_base_ = 0;
    // Every serial of the first model once, in order of first appearance:
    // the first serial_count_ entries, the rest room for more, so that one
    // more is a store in the atom step rather than a call.
    std::vector<std::uint32_t> serials_;
    std::size_t serial_count_ = 0;
    void push_serial(std::uint32_t serial) {
        if (serial_count_ == serials_.size()) [[unlikely]]
            grow_serials();
        serials_[serial_count_++] = serial;
    }
    // At least twice the room (16 at first).
    [[gnu::noinline]] void grow_serials();
    // Serials of hydrogens dropped on reading; CONECT records naming them go too.
    std::unordered_set<std::uint32_t> discarded_serials_;
    // The first model's atoms, for comparing later models (filled when it closes).
    std::vector<AtomIdentity> first_model_;
    // What the endpoint keys say of each atom-name symbol (0 while not yet
    // judged): no key names it (kNamedByNoKey), only this pass's keys may
    // (kNamedByOwnKey), or the shared keys may (kNamedBySharedKey); judged
    // while the keys number endpoint_verdict_keys_.
    static constexpr std::uint8_t kNamedByNoKey = 1;
    static constexpr std::uint8_t kNamedByOwnKey = 2;
    static constexpr std::uint8_t kNamedBySharedKey = 3;
    std::vector<std::uint8_t> endpoint_name_verdicts_;
    std::size_t endpoint_verdict_keys_ = 0;
    // The bytes of columns 23-27 last judged by fill_endpoints (with a mark
    // above them), whether the shared keys were asked too, and whether some
    // key may name the residue-number text they hold: the atoms of a residue
    // share the bytes.
    struct NumberVerdict {
        std::uint64_t number = 0;
        bool shared = false;
        bool named = false;
        bool valid = false;
    };
    NumberVerdict endpoint_number_verdict_;
    // Recently interned short texts, keyed by their bytes and length.
    struct CachedSymbol {
        std::uint64_t key = 0;
        core::SymbolId id = core::NO_SYMBOL;
    };
    std::vector<CachedSymbol> symbol_cache_;
    std::size_t symbol_cache_misses_ = 0;
    // Columns 17-27 of the last atom line whose symbols were all interned,
    // with those symbols.
    struct ResidueColumns {
        std::uint64_t low = 0;   // columns 17-24
        std::uint32_t high = 0;  // columns 25-27
        core::SymbolId chain = core::NO_SYMBOL;
        core::SymbolId insertion = core::NO_SYMBOL;
        core::SymbolId residue_name = core::NO_SYMBOL;
        core::AltId alt;
        bool valid = false;

        // The columns of a line; false when it is shorter or they are not ASCII.
        bool load(std::string_view text) noexcept {
            if (text.size() < 27) return false;
            // Whole words only: a narrower copy read back as a word stalls.
            std::uint64_t tail;
            std::memcpy(&low, text.data() + 16, 8);
            std::memcpy(&tail, text.data() + 19, 8);
            high = static_cast<std::uint32_t>(tail >> 40);
            return ((low | high) & 0x8080808080808080ull) == 0;
        }
        bool same_bytes(const ResidueColumns& other) const noexcept {
            return valid && low == other.low && high == other.high;
        }
        // Which one-column fields of `other` (loaded, plain ASCII) have
        // these columns' bytes, so these symbols: column 22 (chain), 17
        // (alternate location) and 27 (insertion code). None when these
        // columns hold no symbols.
        struct Kept {
            bool chain = false;
            bool alt = false;
            bool insertion = false;
        };
        Kept kept(const ResidueColumns& other) const noexcept {
            if (!valid) return {};
            const std::uint64_t low_change = low ^ other.low;
            const std::uint32_t high_change = high ^ other.high;
            return {((low_change >> 40) & 0xFF) == 0, (low_change & 0xFF) == 0, ((high_change >> 16) & 0xFF) == 0};
        }
    };
    ResidueColumns residue_columns_;
    // Residue-name symbols by the bytes of columns 18-21 (plain ASCII, as
    // loaded into ResidueColumns), direct-mapped; key 0 is an empty slot.
    static constexpr unsigned kResidueNameCacheBits = 6;
    // Only the first slots of this table and the next are used by a small
    // text (see cache_bits), and only those are cleared by the constructor:
    // zeros, as a symbol is read only from a slot whose key is set.
    struct ResidueNameSlot {
        std::uint64_t key;
        core::SymbolId id;
    };
    SlotTable<ResidueNameSlot, std::size_t{1} << kResidueNameCacheBits> residue_name_cache_;
    // The shift that takes a hashed key to a slot of the slots in use.
    unsigned residue_name_shift_ = 64 - kResidueNameCacheBits;
    core::SymbolId cached_residue_name(const ResidueColumns& columns, std::string_view text);
    // Atom-name symbols by the bytes of columns 13-17, direct-mapped.
    static constexpr unsigned kNameCacheBits = 10;
    struct NameSlot {
        std::uint32_t key;
        core::SymbolId id;
        bool valid;
    };
    SlotTable<NameSlot, std::size_t{1} << kNameCacheBits> name_cache_;
    unsigned name_shift_ = 32 - kNameCacheBits;
    // The slots the symbol cache starts with.
    std::size_t first_symbol_slots_ = 0;
    // Taken once per atom line: the cache is looked at in place, and only a
    // name it misses goes to uncached_name.
    [[gnu::always_inline]] inline core::SymbolId atom_name(std::string_view text);
    // The symbol of four name columns in plain ASCII (their bytes `key`, the
    // first the lowest), through the cache; any other columns interned.
    [[gnu::always_inline]] inline core::SymbolId cached_name(std::uint32_t key, std::string_view columns);
    // The same past the cache: the name interned, and its slot filled.
    [[gnu::noinline]] core::SymbolId uncached_name(std::uint32_t key, std::string_view columns);
    bool dictionary_refused_ = false;
    // The words of the PQR line being read, and the columns written from
    // them when a LINK or SSBOND endpoint may name its atom.
    PqrWords pqr_words_;
    std::string pqr_line_;
    // The dialect values of the PQR line being applied, read from its words
    // or its fixed columns before its atom; null otherwise, when the atom
    // steps read them from the line.
    const VariantValues* word_values_ = nullptr;
    VariantValues pqr_values_;
    // The residue name, chain and insertion code words of the last PQR line
    // read from its words (0 when none), with their symbols.
    struct WordColumns {
        std::uint64_t key = 0;
        core::SymbolId chain = core::NO_SYMBOL;
        core::SymbolId insertion = core::NO_SYMBOL;
        core::SymbolId residue_name = core::NO_SYMBOL;
    };
    WordColumns word_columns_;
    // Whether the read options keep ANISOU records, settled once: in many
    // entries they are as many as the atoms.
    bool keeps_anisou_ = false;
    // Whether the read options keep every record (the usual read), so that
    // no record name is looked up.
    bool keeps_every_record_ = false;
};

// Model serials as a read gives them, each one unique: a serial that repeats
// an earlier model's (files written by appending MODEL 1 blocks) is replaced
// by one past the largest serial of the list, with a Loose E1202 finding
// naming both, so that no writer merges the two models into one.
void renumber_repeated_model_serials(std::vector<std::int32_t>& serials, core::Diagnostics& findings);

}  // namespace korvalin::pdb::reader
