// korvalin.sequence: the score set, pairwise alignment, FASTA and k-mers,
// and the registration of the whole submodule. The arguments are converted
// and copied with the lock held; a large alignment runs on the interruptible
// worker road under the call's context, every other call on the calling
// thread with the lock released.
#include "python/sequence/sequence.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/stl/string.h>

#include "core/contract/policy_fields.hpp"
#include "python/common/arguments.hpp"
#include "python/common/class_scope.hpp"
#include "python/common/error.hpp"
#include "python/bindings.hpp"
#include "python/common/repr_text.hpp"
#include "python/root/execution.hpp"
#include "seq/align/api.hpp"
#include "seq/diagnostics.hpp"
#include "seq/fasta/codec.hpp"
#include "seq/kmer/counts.hpp"

namespace nb = nanobind;

namespace korvalin::python {
namespace sequence {

// Converts Python arguments to owned C++ values, runs the sequence routines on them and turns the
// results back into Python objects. Alignment, FASTA and k-mer calls share one shape: convert and
// check with the lock held, compute on copies that touch no Python object, then build the result
// with the lock held again. An alignment keeps both input strings, because its columns are only
// indices into them and the gapped rows are made on request. Bad input is refused before the
// computation starts, and a failed alignment is raised through its diagnostic.
seq::Scoring scoring_argument(nb::handle value, const char* name) {
    return arguments::instance<PyScoring>(value, "Scoring", name).value;
}

// Alignment columns are byte offsets that Python reads as str indices, and the two agree only
// while each character is one byte. The text is taken to be well-formed UTF-8; empty text passes.
void require_ascii(std::string_view text, std::string_view name) {
    std::size_t at = 0;
    while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) ++at;
    if (at == text.size()) return;
    // The str index: the characters before, each starting with a byte that
    // is not a continuation byte.
    std::size_t index = 0;
    for (std::size_t k = 0; k < at; ++k) index += (static_cast<unsigned char>(text[k]) & 0xC0) != 0x80 ? 1 : 0;
    // Extends over the continuation bytes (10xxxxxx) to take in the whole character. In "AéB" the
    // é is the bytes C3 A9, so `at` is 1 and `end` becomes 3.
    std::size_t end = at + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    const std::string_view character = text.substr(at, end - at);
    // The lead byte carries 5 payload bits in a two-byte character, 4 in a three-byte one and 3 in
    // a four-byte one; the mask drops the length marker. For é, C3 & 1F gives 3.
    std::uint32_t code = static_cast<unsigned char>(character[0]) & (character.size() == 2   ? 0x1F
                                                                     : character.size() == 3 ? 0x0F
                                                                                             : 0x07);
    // Each continuation byte adds six bits. For é this is (3 << 6) | 0x29 = 0xE9.
    for (std::size_t k = 1; k < character.size(); ++k)
        code = (code << 6) | (static_cast<unsigned char>(character[k]) & 0x3F);
    // The longest text, "U+10FFFF", needs nine bytes with its terminator.
    char hex[16];
    // At least four hex digits, as code points are usually written: é prints as U+00E9.
    std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(code));
    throw error::plain("KorvalinValueError", std::string(name) + " holds '" + std::string(character) + "' (" + hex +
                                                 ") at index " + std::to_string(index) +
                                                 "; a sequence is ASCII text, one character a residue");
}

// Bytes that are not valid UTF-8 become U+FFFD instead of raising UnicodeDecodeError. FASTA
// records and k-mers need this because their text does not pass require_ascii, so a piece cut out
// of it may hold part of a character.
nb::str decode_lossy(std::string_view bytes) {
    PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace");
    if (text == nullptr) throw nb::python_error();
    // The decoder returns a new reference, and steal takes it over without counting it again.
    return nb::steal<nb::str>(text);
}

}  // namespace sequence

namespace {

using sequence::PyScoring;

const char* const k_module = "korvalin.sequence";

// The result of align() with the texts it refers to. The indices in `value.columns` are meaningful
// only together with these two strings, so the three must stay together.
struct PyAlignment {
    seq::Alignment value;
    std::string left;
    std::string right;
};

struct PyFastaRecord {
    seq::FastaRecord value;
};

// Keeps "not given" apart from zero, which is a valid gap score; align() decides by this
// difference whether a gap argument was passed.
std::optional<std::int32_t> optional_signed32(nb::handle value, const char* name) {
    if (value.is_none()) return std::nullopt;
    return arguments::signed32(value, name);
}

// `[[noreturn]]` is what lets mode_word end in this call without a return value.
[[noreturn]] void value_error(const char* message) { throw error::plain("KorvalinValueError", message); }

// Zero is allowed and makes gaps free. A positive score would reward gaps, so either value above
// zero is refused.
void check_gaps(std::int32_t gap_open, std::int32_t gap_extend) {
    if (gap_open > 0 || gap_extend > 0) value_error("gap_open and gap_extend must be zero or negative");
}

enum class Mode { global, local, semi_global };

// Up to this many cells (a few milliseconds of work) an alignment runs on the
// calling thread, where a hand-over to a worker would cost more than the
// wait for Ctrl-C it saves.
constexpr std::uint64_t k_align_here_cells = std::uint64_t{1} << 20;

// The match is exact and case-sensitive: "Global" is refused.
Mode mode_word(const std::string& word) {
    if (word == "global") return Mode::global;
    if (word == "local") return Mode::local;
    if (word == "semi_global") return Mode::semi_global;
    value_error("mode must be 'global', 'local' or 'semi_global'");
}

// Arguments are converted first, then the scoring choice is checked, then the mode word, and only
// then is the run set up. With several wrong arguments, the first in this order is the one
// reported.
nb::object align(nb::handle left_arg, nb::handle right_arg, nb::handle mode_arg, nb::handle scoring_arg,
                 nb::handle matrix_arg, nb::handle gap_open_arg, nb::handle gap_extend_arg, nb::handle context) {
    std::string left = arguments::text(left_arg, "left");
    std::string right = arguments::text(right_arg, "right");
    sequence::require_ascii(left, "left");
    sequence::require_ascii(right, "right");
    // The binding's default is None, so the "global" shown in the Python signature is really
    // chosen here, and an explicit None means the same.
    const std::string mode_text = mode_arg.is_none() ? std::string("global") : arguments::text(mode_arg, "mode");
    std::optional<seq::Scoring> scoring;
    if (!scoring_arg.is_none()) scoring = sequence::scoring_argument(scoring_arg, "scoring");
    const seq::SubstitutionMatrix* matrix = nullptr;
    // Still a pointer to the matrix inside the caller's object; it is read only until the copy
    // below.
    if (!matrix_arg.is_none()) matrix = &sequence::matrix_argument(matrix_arg, "matrix");
    const std::optional<std::int32_t> gap_open = optional_signed32(gap_open_arg, "gap_open");
    const std::optional<std::int32_t> gap_extend = optional_signed32(gap_extend_arg, "gap_extend");

    // Filled only for a matrix alignment; `body` tests it to choose between the two families of
    // routines.
    std::optional<seq::SubstitutionMatrix> copy;
    seq::Scoring scores;
    if (matrix != nullptr) {
        if (scoring) value_error("pass scoring or matrix, not both: a matrix replaces the match and mismatch scores");
        // Both gap scores have to be given, with no fallback, and this check comes before the
        // dereferences below and in `body`.
        if (!gap_open || !gap_extend) value_error("a matrix alignment needs gap_open and gap_extend stated");
        check_gaps(*gap_open, *gap_extend);
        // The computation may run on another thread without the lock, so it reads its own copy and
        // not the memory of a Python object.
        copy = *matrix;
    } else {
        // Refused even when no `scoring` was given: align("A", "B", gap_open=-3) raises instead of
        // silently ignoring the -3.
        if (gap_open || gap_extend) {
            value_error("gap_open and gap_extend go with a matrix; a Scoring carries its own gap scores");
        }
        // A Scoring from Python had its gaps checked by its constructor, so check_gaps is not
        // called again here.
        scores = scoring.value_or(seq::Scoring{});
    }
    const Mode mode = mode_word(mode_text);
    execution::CallRun run(execution::context_from(context));
    // Declared outside `body`, which returns nothing and leaves its outcome here.
    std::expected<seq::Alignment, seq::AlignError> result;
    // Everything is captured by reference to this frame, so `body` must have finished before
    // either run call returns. It may run off the calling thread and must not touch Python
    // objects; every argument it uses is already a C++ value.
    const auto body = [&](core::ExecutionContext& ctx) {
        if (copy) {
            switch (mode) {
                case Mode::global: result = seq::global_matrix(left, right, *copy, *gap_open, *gap_extend, &ctx); break;
                case Mode::local: result = seq::local_matrix(left, right, *copy, *gap_open, *gap_extend, &ctx); break;
                case Mode::semi_global:
                    result = seq::semi_global_matrix(left, right, *copy, *gap_open, *gap_extend, &ctx);
                    break;
            }
            return;
        }
        switch (mode) {
            case Mode::global: result = seq::global(left, right, scores, &ctx); break;
            case Mode::local: result = seq::local(left, right, scores, &ctx); break;
            case Mode::semi_global: result = seq::semi_global(left, right, scores, &ctx); break;
        }
    };
    std::uint64_t cells = 0;
    // The table has one more row and column than the sequences have residues. Two sequences of
    // 1023 give 1024 * 1024 = 1048576 cells, exactly the limit, and stay on this thread; 1024 by
    // 1023 gives 1049600 and goes to the worker. An overflowing product counts as large, and its
    // wrapped value is not looked at.
    if (__builtin_mul_overflow(std::uint64_t{left.size()} + 1, std::uint64_t{right.size()} + 1, &cells) ||
        cells > k_align_here_cells) {
        run.on_worker(body);
    } else {
        run.here(body);
    }
    // Read after the run, back on the calling thread, since raising a Python exception needs the
    // lock.
    if (!result) {
        throw error::from_diagnostic(seq::to_diagnostic(result.error()));
    }
    // Nothing reads the strings after this, so they move into the result without copying two
    // possibly long sequences.
    return nb::cast(PyAlignment{std::move(*result), std::move(left), std::move(right)}, nb::rv_policy::move);
}

// One aligned row: the residue (ASCII) or "-" in a gap.
nb::str aligned_row(const PyAlignment& a, bool first_side) {
    // The side picks both the text and the matching half of each column; mixing them would index
    // one sequence with the other's offsets.
    const std::string& bytes = first_side ? a.left : a.right;
    std::string row;
    row.reserve(a.value.columns.size());
    for (const seq::Column& c : a.value.columns) {
        const std::optional<std::size_t>& at = first_side ? c.first : c.second;
        // With left "ACG", right "AG" and the columns (0, 0), (1, gap), (2, 1), the rows are "ACG"
        // and "A-G". Both rows have one character per column and so equal length.
        row.push_back(at ? bytes[*at] : '-');
    }
    // Latin-1 maps each byte to one character and refuses none, so a null here means Python could
    // not make the string.
    PyObject* text = PyUnicode_DecodeLatin1(row.data(), static_cast<Py_ssize_t>(row.size()), nullptr);
    if (text == nullptr) throw nb::python_error();
    return nb::steal<nb::str>(text);
}

nb::object position(const std::optional<std::size_t>& at) {
    // Tests whether there is an index, not its value: index 0 is the first residue, not a gap.
    if (!at) return nb::none();
    return nb::int_(*at);
}

// The properties are read-only, so gap scores that passed the constructor stay valid for the life
// of the object.
void register_scoring(nb::module_& m) {
    nb::class_<PyScoring> cls(declared_scope(k_module), "Scoring",
                              "Match, mismatch and affine gap scores, validated once.");
    cls.def(
        "__init__",
        [](PyScoring* self, nb::handle match, nb::handle mismatch, nb::handle gap_open, nb::handle gap_extend) {
            // Starts from the native defaults, and only the arguments that were given replace
            // them. The numbers in the signature text below are written by hand and have to follow
            // those defaults.
            seq::Scoring s;
            if (!match.is_none()) s.match_score = arguments::signed32(match, "match_score");
            if (!mismatch.is_none()) s.mismatch_score = arguments::signed32(mismatch, "mismatch_score");
            if (!gap_open.is_none()) s.gap_open = arguments::signed32(gap_open, "gap_open");
            if (!gap_extend.is_none()) s.gap_extend = arguments::signed32(gap_extend, "gap_extend");
            // Checks the merged values, after the defaults have been filled in.
            check_gaps(s.gap_open, s.gap_extend);
            // `self` is raw storage until this line. Constructing last means that a refused
            // argument leaves no half-made object behind.
            new (self) PyScoring{s};
        },
        nb::kw_only(), nb::arg("match_score").none() = nb::none(), nb::arg("mismatch_score").none() = nb::none(),
        nb::arg("gap_open").none() = nb::none(), nb::arg("gap_extend").none() = nb::none(),
        nb::sig("def __init__(self, *, match_score: int = 1, mismatch_score: int = -1, gap_open: "
                "int = -2, gap_extend: int = -1) -> None"));
    cls.def_prop_ro(
           "match_score", [](const PyScoring& s) { return s.value.match_score; }, "The score of two equal residues.")
        .def_prop_ro(
            "mismatch_score", [](const PyScoring& s) { return s.value.mismatch_score; },
            "The score of two unequal residues.")
        .def_prop_ro(
            "gap_open", [](const PyScoring& s) { return s.value.gap_open; },
            "The score of opening a gap (zero or negative).")
        .def_prop_ro(
            "gap_extend", [](const PyScoring& s) { return s.value.gap_extend; },
            "The score of extending a gap by one residue (zero or negative).")
        .def("__repr__", [](const PyScoring& s) {
            // Written as a constructor call with every field named, so that pasting it back gives
            // an equal Scoring.
            return "Scoring(match_score=" + std::to_string(s.value.match_score) +
                   ", mismatch_score=" + std::to_string(s.value.mismatch_score) +
                   ", gap_open=" + std::to_string(s.value.gap_open) +
                   ", gap_extend=" + std::to_string(s.value.gap_extend) + ")";
        });
    attach(m, cls);
}

// No constructor is registered here; Python code gets its Alignment objects from align().
void register_alignment(nb::module_& m) {
    nb::class_<PyAlignment> cls(declared_scope(k_module), "Alignment", "One optimal pairwise alignment.");
    // The length is the number of columns, gaps included, so it can exceed the length of either
    // sequence. An empty local alignment has length 0 and is therefore false in a Python
    // condition.
    cls.def("__len__", [](const PyAlignment& a) { return a.value.columns.size(); })
        .def_prop_ro(
            "score", [](const PyAlignment& a) { return a.value.score; }, "The alignment's score.")
        .def_prop_ro(
            "columns",
            [](const PyAlignment& a) {
                // The list is made at full size with empty slots, and each slot must be filled
                // before the list is returned.
                nb::list out = nb::steal<nb::list>(PyList_New(static_cast<Py_ssize_t>(a.value.columns.size())));
                if (!out.is_valid()) throw nb::python_error();
                Py_ssize_t i = 0;
                for (const seq::Column& c : a.value.columns) {
                    // PyList_SET_ITEM takes over the reference, so release() has to give it up;
                    // otherwise the tuple would be freed twice.
                    PyList_SET_ITEM(out.ptr(), i++,
                                    nb::make_tuple(position(c.first), position(c.second)).release().ptr());
                }
                return out;
            },
            "Aligned index pairs; `None` marks a gap in that sequence.",
            nb::sig("def columns(self, /) -> list[tuple[int | None, int | None]]"))
        .def_prop_ro(
            "aligned", [](const PyAlignment& a) { return nb::make_tuple(aligned_row(a, true), aligned_row(a, false)); },
            "Both sequences laid out over the alignment columns, gaps as `-`: all of each\n"
            "sequence for a global alignment, only the aligned segments for a local one, and\n"
            "for a semi-global one the aligned region alone (the free end gaps, the symbols\n"
            "before its first and after its last column, are not shown).",
            nb::sig("def aligned(self, /) -> tuple[str, ...]"))
        .def("__repr__", [](const PyAlignment& a) {
            return "Alignment(score=" + std::to_string(a.value.score) +
                   ", columns=" + std::to_string(a.value.columns.size()) + ")";
        });
    attach(m, cls);
}

void register_fasta_record(nb::module_& m) {
    nb::class_<PyFastaRecord> cls(declared_scope(k_module), "FastaRecord", "One FASTA record.");
    // `id` and `sequence` lack `.none()`, so the binding refuses None for them; only `description`
    // accepts it.
    cls.def(
           "__init__",
           [](PyFastaRecord* self, nb::handle id, nb::handle sequence, nb::handle description) {
               seq::FastaRecord r;
               r.id = arguments::text(id, "id");
               r.sequence = arguments::text(sequence, "sequence");
               // An omitted description and an explicit None both leave the field at its native
               // default.
               if (description.is_valid() && !description.is_none()) {
                   r.description = arguments::text(description, "description");
               }
               // Built only after every conversion has succeeded, as in Scoring.
               new (self) PyFastaRecord{std::move(r)};
           },
           nb::arg("id"), nb::arg("sequence"), nb::arg("description").none() = nb::none(),
           nb::sig("def __init__(self, id: str, sequence: str, description: str | None = None) -> "
                   "None"))
        .def_prop_ro(
            "id", [](const PyFastaRecord& r) { return r.value.id; },
            "The record identifier: the first word after \">\".")
        .def_prop_ro(
            "description", [](const PyFastaRecord& r) { return r.value.description; },
            "The rest of the header line after the identifier.")
        .def_prop_ro(
            "sequence", [](const PyFastaRecord& r) { return sequence::decode_lossy(r.value.sequence); },
            "The sequence letters, without line breaks.")
        .def("__len__", [](const PyFastaRecord& r) { return r.value.sequence.size(); })
        .def("__repr__", [](const PyFastaRecord& r) {
            // Shows the length in place of the letters, so that the repr of a long record stays
            // short.
            std::string out = "FastaRecord(id=";
            core::contract::append_debug_quoted(out, r.value.id);
            out += ", length=" + std::to_string(r.value.sequence.size()) + ")";
            return out;
        });
    attach(m, cls);
}

void register_functions(nb::module_& m) {
    // Every optional argument defaults to None, so that align() can tell an omitted one from one
    // that was given.
    m.def("align", &align, nb::arg("left"), nb::arg("right"), nb::kw_only(), nb::arg("mode").none() = nb::none(),
          nb::arg("scoring").none() = nb::none(), nb::arg("matrix").none() = nb::none(),
          nb::arg("gap_open").none() = nb::none(), nb::arg("gap_extend").none() = nb::none(),
          nb::arg("context").none() = nb::none(),
          nb::sig("def align(left: str, right: str, *, mode: str = \"global\", scoring: korvalin.sequence.Scoring | "
                  "None = None, matrix: korvalin.sequence.SubstitutionMatrix | None = None, gap_open: int | None = "
                  "None, gap_extend: int | None = None, context: korvalin.ExecutionContext | None = None) -> "
                  "korvalin.sequence.Alignment"),
          "Aligns two sequences globally, locally or semi-globally. With `scoring` (or neither score argument) "
          "residues score as equal or unequal. With `matrix` residues score from a substitution matrix and the "
          "affine gap costs are stated explicitly as `gap_open` and `gap_extend`, zero or negative; `scoring` and "
          "`matrix` are never combined.\n\n"
          "`mode` is \"global\" (end to end), \"local\" (the best-scoring pair of segments; an empty alignment "
          "when nothing scores above zero) or \"semi_global\" (gaps before the start and after the end of either "
          "sequence are free; the alignment holds the aligned region only, not those end gaps). A run of L gaps scores "
          "`gap_open + (L - 1) * gap_extend`.\n\n"
          "A gap is never directly followed by a gap in the other sequence: a column with a gap on one side is "
          "never next to a column with a gap on the other side. So "
          "`align(\"AXB\", \"AYB\", scoring=Scoring(mismatch_score=-5))` pairs X with Y (score -3) rather "
          "than giving `A-XB` over `AY-B`.\n\n"
          "Sequences are ASCII text, one character a residue: a character beyond ASCII is refused with a "
          "KorvalinValueError naming it.\n\n"
          "A large alignment runs under `context` and stops on Ctrl-C or `context.cancel()`. Local and "
          "semi-global alignments keep one byte of trace per cell, (len(left) + 1) * (len(right) + 1) bytes, "
          "reserved against the context's memory budget (MemoryBudgetError when it does not fit); a global "
          "alignment holds rows only.");
    m.def(
        "parse_fasta",
        [](nb::handle text_arg) {
            const std::string text = arguments::text(text_arg, "text");
            std::vector<seq::FastaRecord> records;
            std::size_t preamble = 0;
            {
                // The lock is released for the parsing alone. The inner scope takes it back before
                // the warning and the list, which both need it; `records` and `preamble` are
                // declared outside so that they outlive the scope.
                nb::gil_scoped_release unlocked;
                records = seq::parse_fasta(text, &preamble);
            }
            if (preamble > 0) {
                // Made only when lines were dropped. The record count goes into the message too,
                // so that a text without any header can be described differently.
                const core::Diagnostic finding =
                    core::Diagnostic(core::Code::warning(1004))
                        .with_message(seq::dropped_lines_message(text, records.size(), preamble));
                // Kept in a named string because the warning call below receives a pointer into
                // it.
                const std::string shown = finding.to_string();
                // A non-zero result means that the caller's filter turned the warning into an
                // exception. It is passed on, and the parsed records are discarded.
                if (PyErr_WarnEx(PyExc_UserWarning, shown.c_str(), error::caller_stack_level()) != 0)
                    throw nb::python_error();
            }
            nb::list out = nb::steal<nb::list>(PyList_New(static_cast<Py_ssize_t>(records.size())));
            if (!out.is_valid()) throw nb::python_error();
            for (std::size_t i = 0; i < records.size(); ++i) {
                // Moves each record out of the vector, so the sequences are not copied and the
                // vector's entries are not to be used afterwards.
                nb::object record = nb::cast(PyFastaRecord{std::move(records[i])}, nb::rv_policy::move);
                PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), record.release().ptr());
            }
            return out;
        },
        nb::arg("text"), nb::sig("def parse_fasta(text: str) -> list[korvalin.sequence.FastaRecord]"),
        "Parses FASTA text into records, preserving order. A leading byte-order mark is\n"
        "skipped and empty lines are ignored. Lines inside a record that start with `;`\n"
        "are comments, as old FASTA files have them, and are dropped. Lines before the\n"
        "first `>` header, comments among them, belong to no record and are dropped with a\n"
        "UserWarning (KORVALIN-W1004); a text with no header at all (an alignment in\n"
        "another format, say) gives no records and a warning that says so.");
    m.def(
        "write_fasta",
        [](nb::handle records_arg) {
            std::vector<seq::FastaRecord> records;
            // Copies every record while the lock is held, so the writer below needs no Python
            // object. An item of another type raises an error naming `records` before any text is
            // written.
            for (const nb::object& item : arguments::sequence(records_arg, "records")) {
                records.push_back(arguments::instance<PyFastaRecord>(item, "FastaRecord", "records").value);
            }
            std::string text;
            {
                nb::gil_scoped_release unlocked;
                text = seq::write_fasta(records);
            }
            // Record fields may hold text beyond ASCII, as the FastaRecord constructor does not
            // restrict them.
            return sequence::decode_lossy(text);
        },
        nb::arg("records"), nb::sig("def write_fasta(records: typing.Sequence[korvalin.sequence.FastaRecord]) -> str"),
        "Writes records as FASTA text.");
    m.def(
        "kmer_counts",
        [](nb::handle sequence_arg, nb::handle k_arg) {
            const std::string sequence = arguments::text(sequence_arg, "sequence");
            const std::uint64_t k = arguments::unsigned64(k_arg, "k");
            // A k-mer of length zero has no meaning, so it is refused before the counting starts.
            if (k == 0) value_error("k must be positive");
            std::vector<std::pair<std::string, std::uint32_t>> counts;
            {
                nb::gil_scoped_release unlocked;
                counts = seq::kmer_counts(sequence, k);
            }
            nb::list out = nb::steal<nb::list>(PyList_New(static_cast<Py_ssize_t>(counts.size())));
            if (!out.is_valid()) throw nb::python_error();
            for (std::size_t i = 0; i < counts.size(); ++i) {
                // The sequence is not limited to ASCII here, hence the lossy decoding of each
                // k-mer.
                nb::object pair = nb::make_tuple(sequence::decode_lossy(counts[i].first), counts[i].second);
                PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), pair.release().ptr());
            }
            return out;
        },
        nb::arg("sequence"), nb::arg("k"), nb::sig("def kmer_counts(sequence: str, k: int) -> list[tuple[str, int]]"),
        "Counts each distinct k-mer of a sequence.");
}

}  // namespace

// nb::cast in align() and parse_fasta() needs the Alignment and FastaRecord classes to be known by
// the first call, so a new result type has to be registered here as well.
void bind_sequence(nb::module_& m) {
    sequence::register_matrices_and_trees(m);
    register_alignment(m);
    register_fasta_record(m);
    register_scoring(m);
    register_functions(m);
}

}  // namespace korvalin::python
