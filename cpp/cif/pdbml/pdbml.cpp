/*
 * Turns PDBML, the XML form of mmCIF, into a CIF document and lowers that to a structure. XML
 * events are pulled one at a time and fed to a builder, which tracks the open datablock, category,
 * row and item. An item's text is gathered until its end tag and a row's items until the row ends;
 * only then is the row merged into its category's columns. The first parse error stops the read.
 */
#include "cif/pdbml/pdbml.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "cif/lower/entry.hpp"
#include "cif/pdbml/xml_reader.hpp"
#include "core/span/text_fault.hpp"
#include "core/span/utf8.hpp"

namespace korvalin::cif::pdbml {

// Only the XML case prints the offset in its text; the other kinds show it through with_offset.
// The parser's text is escaped so that the message stays valid UTF-8.
std::string PdbmlError::message() const {
    switch (kind_) {
        case Kind::Xml: {
            std::string out = "invalid PDBML/XML: " + core::escape_invalid_utf8(xml_);
            if (offset_) out += " at byte " + std::to_string(*offset_);
            return out;
        }
        case Kind::NoDatablock: return "PDBML/XML has no datablock";
        case Kind::InvalidNesting: return "invalid PDBML category or row nesting";
        case Kind::InvalidUtf8: return "PDBML input is not valid UTF-8";
        case Kind::UnsupportedEntity: return "unsupported PDBML XML entity reference";
        case Kind::NulByte: return "PDBML input holds a NUL byte, which no text does";
    }
    return "invalid PDBML";
}

core::Diagnostic PdbmlError::to_diagnostic() const {
    return with_offset(core::Diagnostic(core::Code::error(1201)).with_message(message()));
}

core::Diagnostic PdbmlError::with_offset(core::Diagnostic diagnostic) const {
    if (offset_) diagnostic.with_context("offset", std::to_string(*offset_));
    return diagnostic;
}

core::Diagnostic decoding_failure(const PdbmlError& error) {
    return core::Diagnostic(core::Code::error(1102))
        .with_message("PDBML/XML could not be decoded")
        .with_context("decoder", error.message())
        .with_context("remedy", kDecodingRemedy);
}

std::string PdbmlReadError::message() const {
    if (!lowering_) return pdbml_.message();
    return "PDBML semantic lowering failed with " + std::to_string(findings_.size()) + " findings";
}

std::vector<core::Diagnostic> PdbmlReadError::to_diagnostics() const {
    if (!lowering_) return {pdbml_.to_diagnostic()};
    return findings_;
}

// Each stage returns its failure at once. The document is lent to the lowering and moved into the
// result only at the end.
std::expected<PdbmlRead, PdbmlReadError> read_pdbml(std::string_view bytes, const core::ReadOptions& options) {
    auto document = parse_pdbml_document(bytes);
    if (!document) return std::unexpected(PdbmlReadError(std::move(document.error())));
    auto lowered = lower::lower(*document, options);
    if (!lowered) return std::unexpected(PdbmlReadError(std::move(lowered.error().diagnostics)));
    auto outcome = options.finish(std::move(lowered->structure), std::move(lowered->findings));
    if (!outcome) return std::unexpected(PdbmlReadError(std::move(outcome.error().diagnostics)));
    return PdbmlRead{std::move(*document), std::move(outcome->structure), std::move(outcome->findings)};
}

namespace {

using Kind = PdbmlError::Kind;

// A bracketed item family of the mmCIF dictionary: `stem` followed by one or
// two indices from 1 to 3, and in some categories by "_esd".
struct Bracketed {
    std::string_view category;
    std::string_view stem;
    std::uint8_t indices;
    bool esd;
};

// A stem that begins another, as origx begins origx_vector, needs no special order: for
// origx_vector1 the shorter stem finds "_v" where its indices belong, and the search goes on.
constexpr Bracketed kBracketed[] = {
    {"pdbx_struct_oper_list", "matrix", 2, false},
    {"pdbx_struct_oper_list", "vector", 1, false},
    {"struct_ncs_oper", "matrix", 2, false},
    {"struct_ncs_oper", "vector", 1, false},
    {"atom_site", "aniso_U", 2, true},
    {"atom_site", "aniso_B", 2, true},
    {"atom_site_anisotrop", "U", 2, true},
    {"atom_site_anisotrop", "B", 2, true},
    {"atom_sites", "fract_transf_matrix", 2, false},
    {"atom_sites", "fract_transf_vector", 1, false},
    {"atom_sites", "Cartn_transf_matrix", 2, false},
    {"atom_sites", "Cartn_transf_vector", 1, false},
    {"database_PDB_matrix", "origx", 2, false},
    {"database_PDB_matrix", "origx_vector", 1, false},
    {"database_PDB_matrix", "scale", 2, false},
    {"database_PDB_matrix", "scale_vector", 1, false},
};

bool is_index(char c) noexcept { return c >= '1' && c <= '3'; }

// A name that is not UTF-8 counts as the empty name.
std::string_view checked_local_name(std::string_view qualified) {
    const std::string_view local = local_name(qualified);
    return core::is_valid_utf8(local) ? local : std::string_view{};
}

std::optional<std::string_view> find_attribute(const XmlEvent& event, std::string_view local) {
    for (const XmlAttribute& a : event.attributes) {
        if (checked_local_name(a.name) == local) return a.raw_value;
    }
    return std::nullopt;
}

class PdbmlBuilder {
public:
    // `input` is the whole input: the events' texts are views into it, and
    // failures name their offset in it.
    explicit PdbmlBuilder(std::string_view input) : input_(input) {}

    std::expected<void, PdbmlError> start(const XmlEvent& event);
    std::expected<void, PdbmlError> end(std::string_view local);
    std::expected<void, PdbmlError> text(std::string_view content);
    std::expected<void, PdbmlError> reference(std::string_view name);
    std::expected<Document, PdbmlError> finish() &&;

private:
    // An element inside a row whose end tag has not come yet. Its text may arrive in several
    // pieces, so it is parsed only when complete.
    struct OpenItem {
        std::string name;
        bool nil = false;
        std::string text;
    };
    using Row = std::vector<std::pair<std::string, CifValue>>;

    // Needs category_ and block_ set; end() checks both before the call.
    std::expected<void, PdbmlError> merge_row(Row row);
    // An attribute's value; like item text, it must be UTF-8.
    std::expected<std::string, PdbmlError> decoded(std::string_view raw) const;
    std::expected<bool, PdbmlError> nil_flag(const XmlEvent& event) const;
    // Where a view into the input starts in it.
    std::uint64_t offset_of(std::string_view part) const noexcept {
        // Holds only for a view cut from input_ itself, so callers pass the raw text and not a
        // decoded copy.
        return static_cast<std::uint64_t>(part.data() - input_.data());
    }

    std::string_view input_;
    // What is open at each level, empty when nothing is; the nesting checks rest on that.
    std::optional<DataBlock> block_;
    std::vector<DataBlock> finished_;
    std::optional<std::string> category_;
    std::optional<Row> row_;
    std::optional<OpenItem> item_;
};

std::expected<std::string, PdbmlError> PdbmlBuilder::decoded(std::string_view raw) const {
    // Fault offsets count from the start of the raw value, so its own start is added: a bad byte
    // after 3 valid ones, in a value that starts at byte 40, is reported at 43.
    auto value = decode_attribute(raw);
    if (!value)
        return std::unexpected(PdbmlError(Kind::Xml, value.error().message, offset_of(raw) + value.error().offset));
    // References decode to UTF-8: a fault is a byte of the raw value.
    if (const auto bad = core::find_utf8_error(raw)) {
        return std::unexpected(PdbmlError(Kind::InvalidUtf8, {}, offset_of(raw) + bad->valid_up_to));
    }
    return std::move(*value);
}

// A missing attribute means false, while one that cannot be decoded is an error. ASCII case is
// ignored, so TRUE counts too.
std::expected<bool, PdbmlError> PdbmlBuilder::nil_flag(const XmlEvent& event) const {
    auto raw = find_attribute(event, "nil");
    if (!raw) return false;
    auto value = decoded(*raw);
    if (!value) return std::unexpected(value.error());
    // Checked first so that the loop can index four bytes; " true" with its space has five and
    // reads as false.
    if (value->size() != 4) return false;
    static constexpr std::string_view kTrue = "true";
    for (std::size_t i = 0; i < 4; ++i) {
        char c = (*value)[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kTrue[i]) return false;
    }
    return true;
}

// The qualified name is needed to spot namespace declarations: xmlns:PDBx has the local name PDBx,
// which alone would pass for an item.
bool skipped_row_attribute(std::string_view qualified, std::string_view local) {
    return qualified == "xmlns" || qualified.starts_with("xmlns:") || local == "nil" || local == "schemaLocation" ||
           local.starts_with("xmlns");
}

// The order of the tests decides what an element is: a datablock, a category by its ending, a row
// by the open category's name, and last, inside a row, an item. Elements that match nothing, such
// as a wrapper around the datablocks, have no effect.
std::expected<void, PdbmlError> PdbmlBuilder::start(const XmlEvent& event) {
    const std::string_view local = checked_local_name(event.name);
    if (local == "datablock") {
        auto raw = find_attribute(event, "datablockName");
        if (!raw) return std::unexpected(PdbmlError(Kind::NoDatablock));
        auto name = decoded(*raw);
        if (!name) return std::unexpected(name.error());
        block_.emplace(std::move(*name));
        return {};
    }
    if (local.ends_with("Category")) {
        if (category_ || row_) return std::unexpected(PdbmlError(Kind::InvalidNesting));
        // Eight is the length of "Category": atom_siteCategory opens atom_site, the name its row
        // elements must then have.
        category_.emplace(local.substr(0, local.size() - 8));
        return {};
    }
    if (category_ && local == *category_) {
        if (row_) return std::unexpected(PdbmlError(Kind::InvalidNesting));
        // Attributes go in ahead of the child elements, which matters in merge_row, where the
        // first item of a name wins: an attribute id of 1 beats a child id of 2.
        Row row;
        for (const XmlAttribute& a : event.attributes) {
            const std::string_view attr_local = checked_local_name(a.name);
            if (skipped_row_attribute(a.name, attr_local)) continue;
            auto value = decoded(a.raw_value);
            if (!value) return std::unexpected(value.error());
            row.emplace_back(mmcif_item_name(*category_, attr_local), CifValue::parse(*value, QuoteStyle::Bare));
        }
        row_.emplace(std::move(row));
        return {};
    }
    if (row_) {
        auto nil = nil_flag(event);
        if (!nil) return std::unexpected(nil.error());
        item_.emplace(OpenItem{std::string(local), *nil, {}});
    }
    return {};
}

// Works from the inside out: an open item is tried first, so its end tag does not reach the row
// and category tests.
std::expected<void, PdbmlError> PdbmlBuilder::end(std::string_view local) {
    if (item_ && local == item_->name) {
        OpenItem item = std::move(*item_);
        item_.reset();
        // A nil item is unknown whatever text it held. Other text is trimmed here, once whole, so
        // that indentation around a value does not become part of it.
        CifValue value = item.nil ? CifValue::unknown()
                                  : CifValue::parse(core::trim_unicode_whitespace(item.text), QuoteStyle::Bare);
        if (!row_) return std::unexpected(PdbmlError(Kind::InvalidNesting));
        row_->emplace_back(mmcif_item_name(category_ ? std::string_view(*category_) : std::string_view(), item.name),
                           std::move(value));
        return {};
    }
    if (category_ && local == *category_) {
        if (!row_) return std::unexpected(PdbmlError(Kind::InvalidNesting));
        // A category outside any datablock fails here, when its first row ends, and not at its
        // start tag.
        if (!block_) return std::unexpected(PdbmlError(Kind::NoDatablock));
        Row row = std::move(*row_);
        row_.reset();
        return merge_row(std::move(row));
    }
    if (local.ends_with("Category")) {
        category_.reset();
        return {};
    }
    if (local == "datablock") {
        if (!block_) return std::unexpected(PdbmlError(Kind::NoDatablock));
        finished_.push_back(std::move(*block_));
        block_.reset();
    }
    return {};
}

// Keeps the category's columns equally long. Say id and name hold 2 rows and the new row brings id
// and type: id gets its value, name gets unknown, and type starts with two unknowns before its
// value, so all three hold 3.
std::expected<void, PdbmlError> PdbmlBuilder::merge_row(Row row) {
    Category& category = block_->category_mut(*category_, core::ByteSpan{});
    const std::size_t n = category.row_count();
    const std::size_t existing = category.column_count();
    std::vector<bool> used(row.size(), false);
    // The first item of each name counts; later ones are dropped.
    std::vector<bool> first(row.size(), true);
    for (std::size_t i = 0; i < row.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (row[j].first == row[i].first) {
                first[i] = false;
                break;
            }
        }
    }
    for (std::size_t c = 0; c < existing; ++c) {
        const std::string& name = category.item_name(c);
        CifValue value = CifValue::unknown();
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (first[i] && row[i].first == name) {
                value = row[i].second;
                used[i] = true;
                break;
            }
        }
        category.column_at_mut(c).push(std::move(value), QuoteStyle::Bare);
    }
    // What is still unused has no column yet. The n unknowns stand for the earlier rows; without
    // them the value would land in the first row.
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (!first[i] || used[i]) continue;
        Column& column = category.column_mut(row[i].first);
        for (std::size_t k = 0; k < n; ++k) column.push(CifValue::unknown(), QuoteStyle::Bare);
        column.push(std::move(row[i].second), QuoteStyle::Bare);
    }
    return {};
}

// Text outside an item, such as indentation between rows, is dropped. Pieces are appended
// untrimmed, since a space at the edge of one may lie inside the whole value.
std::expected<void, PdbmlError> PdbmlBuilder::text(std::string_view content) {
    if (!item_) return {};
    if (const auto bad = core::find_utf8_error(content)) {
        return std::unexpected(PdbmlError(Kind::InvalidUtf8, {}, offset_of(content) + bad->valid_up_to));
    }
    item_->text.append(content);
    return {};
}

// Appends the character between the text pieces around it, so the value comes together in input
// order.
std::expected<void, PdbmlError> PdbmlBuilder::reference(std::string_view name) {
    if (!item_) return {};
    auto c = resolve_reference(name);
    if (!c) return std::unexpected(PdbmlError(Kind::UnsupportedEntity));
    append_utf8(item_->text, *c);
    return {};
}

// Only datablocks whose end tag was seen count. Their contents are moved out, so the builder is
// spent afterwards.
std::expected<Document, PdbmlError> PdbmlBuilder::finish() && {
    if (finished_.empty()) return std::unexpected(PdbmlError(Kind::NoDatablock));
    Document document;
    for (DataBlock& block : finished_) document.push(std::move(block));
    return document;
}

}  // namespace

std::expected<Document, PdbmlError> parse_pdbml_document(std::string_view bytes) {
    // No XML text holds a NUL byte, not even escaped.
    if (const std::optional<core::Position> nul = core::find_nul_byte(bytes)) {
        return std::unexpected(PdbmlError(Kind::NulByte, {}, nul->byte_offset));
    }
    XmlReader reader(bytes);
    PdbmlBuilder builder(bytes);
    XmlEvent event;
    for (;;) {
        if (auto read = reader.next(event); !read) {
            return std::unexpected(PdbmlError(Kind::Xml, read.error().message, read.error().offset));
        }
        // Starts out as success, so event kinds that call no builder method pass the check after
        // the switch.
        std::expected<void, PdbmlError> step;
        switch (event.kind) {
            case XmlEventKind::Eof: {
                auto document = std::move(builder).finish();
                if (!document) return std::unexpected(std::move(document.error().at_offset(event.offset)));
                return document;
            }
            case XmlEventKind::Start: step = builder.start(event); break;
            case XmlEventKind::Empty:
                // An empty element gets both calls, so a row given by attributes alone is merged
                // like any other. A failed start skips the end and keeps its error.
                step = builder.start(event);
                if (step) step = builder.end(checked_local_name(event.name));
                break;
            case XmlEventKind::End: step = builder.end(checked_local_name(event.name)); break;
            case XmlEventKind::Text:
            case XmlEventKind::CData: step = builder.text(event.text); break;
            case XmlEventKind::Reference: step = builder.reference(event.text); break;
            case XmlEventKind::Comment:
            case XmlEventKind::ProcessingInstruction:
            case XmlEventKind::Declaration:
                // Passed over, yet held to UTF-8 as every other byte is.
                if (const auto bad = core::find_utf8_error(event.text)) {
                    const auto at = static_cast<std::uint64_t>(event.text.data() - bytes.data()) + bad->valid_up_to;
                    return std::unexpected(PdbmlError(Kind::InvalidUtf8, {}, at));
                }
                break;
            default: break;
        }
        // Errors such as InvalidNesting are raised without a place, so the event's offset is
        // handed on here.
        if (!step) return std::unexpected(std::move(step.error().at_offset(event.offset)));
    }
}

// XML names cannot hold brackets, so the dictionary's form is rebuilt: in atom_site, aniso_U12_esd
// becomes aniso_U[1][2]_esd. A name that fits no family comes back unchanged.
std::string mmcif_item_name(std::string_view category, std::string_view item) {
    for (const Bracketed& family : kBracketed) {
        if (family.category != category || !item.starts_with(family.stem)) continue;
        const std::string_view rest = item.substr(family.stem.size());
        // With fewer characters left than indices, the second substr below could throw: a bare
        // "matrix" leaves none where two are needed.
        if (rest.size() < family.indices) continue;
        const std::string_view indices = rest.substr(0, family.indices);
        const std::string_view suffix = rest.substr(family.indices);
        if (!std::all_of(indices.begin(), indices.end(), is_index)) continue;
        // The whole name must be used up: vector12 takes 1 as its index and leaves "2", so it is
        // not rewritten.
        if (!suffix.empty() && !(family.esd && suffix == "_esd")) continue;
        std::string name(family.stem);
        for (char index : indices) name.append({'[', index, ']'});
        name += suffix;
        return name;
    }
    return std::string(item);
}

}  // namespace korvalin::cif::pdbml
