/*
 * Resolves Hall symbols, Hermann-Mauguin symbols with a cell, and bare lists of operations to
 * settings, and writes a setting into a symmetry set. A Hall symbol is first compared with the
 * known ones; failing that, it is split into a core and a change of basis, the core's operations
 * are fetched, and conjugate carries each into the new basis. Operations are compared as sets of
 * keys, so order, ids and whole-cell translations do not count. Their arithmetic is exact, in
 * integers and rationals, and its failures come back as diagnostics.
 */
#include "xtal/space_group/resolve.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "xtal/space_group/ccp4_settings.hpp"
#include "xtal/symmetry/diagnostics.hpp"

namespace korvalin::xtal::space_group {

namespace {

// The limits are held in 128 bits like the sums compared with them. A sum of three products of
// 32-bit numbers can reach 3 * 2^62, which does not fit in a signed 64-bit integer.
constexpr __int128 kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr __int128 kMax32 = std::numeric_limits<std::int32_t>::max();

bool resolve_is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trim_ascii_space(std::string_view text) noexcept {
    while (!text.empty() && resolve_is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && resolve_is_space(text.back())) text.remove_suffix(1);
    return text;
}

// An optionally signed decimal integer within 32 bits.
std::optional<std::int32_t> signed_integer(std::string_view text) noexcept {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // Catches a sign with no digits as well as an empty text.
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // Lets 2147483648 through, since "-2147483648" is valid and the sign is applied only after
        // the loop; the range test there rejects the positive number. Stopping here also keeps the
        // 64-bit value from overflowing on a long string of digits.
        if (value > kMax32 + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < kMin32 || value > kMax32) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// An entry beyond 32 bits is a capacity failure; a plain cast would silently yield a different
// rotation.
std::expected<Rotation, core::Diagnostic> narrow(const std::array<std::array<__int128, 3>, 3>& wide) {
    Rotation out{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            if (wide[i][j] < kMin32 || wide[i][j] > kMax32) return std::unexpected(symmetry_capacity());
            out[i][j] = static_cast<std::int32_t>(wide[i][j]);
        }
    }
    return out;
}

std::expected<Rotation, core::Diagnostic> multiply(const Rotation& a, const Rotation& b) {
    std::array<std::array<__int128, 3>, 3> wide{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // Row of `a` times column of `b`, so the order of the arguments matters.
            for (int k = 0; k < 3; ++k) wide[i][j] += static_cast<__int128>(a[i][k]) * b[k][j];
        }
    }
    return narrow(wide);
}

// The change of basis that undoes `basis`: P^-1 and -P^-1 p.
std::expected<SymmetryOperation, core::Diagnostic> inverse_basis(const SymmetryOperation& basis) {
    auto inverse = unimodular_inverse(basis.rotation);
    if (!inverse) return std::unexpected(std::move(inverse.error()));
    SymmetryOperation out{"basis", {}, *inverse};
    for (int i = 0; i < 3; ++i) {
        // Starting at zero and subtracting supplies the minus sign: with the identity rotation and
        // p = (0, 0, 1/3) the result is (0, 0, -1/3). It is not brought into [0, 1) here;
        // conjugate does that for the operations it makes with it.
        Rational q{};
        for (int j = 0; j < 3; ++j) {
            auto term = checked_mul(basis.translation[j], (*inverse)[i][j]);
            if (!term) return std::unexpected(std::move(term.error()));
            auto next = checked_sub(q, *term);
            if (!next) return std::unexpected(std::move(next.error()));
            q = *next;
        }
        out.translation[i] = q;
    }
    return out;
}

// The base setting of a core Hall symbol: its operations (taken back to the
// core when the catalogue writes the core with an origin shift) and number.
struct Base {
    std::vector<SymmetryOperation> operations;
    std::uint16_t number = 0;
};

std::expected<Base, core::Diagnostic> base_of(std::string_view core_symbol, std::span<const SpaceGroupSetting> all) {
    // A setting written as the bare core is preferred and needs no arithmetic. The second pass
    // serves a core that the catalogue holds only together with a basis.
    for (const SpaceGroupSetting& s : all) {
        if (normalized_equals(s.hall_symbol, core_symbol)) return Base{s.operations, s.international_number};
    }
    for (const SpaceGroupSetting& s : all) {
        if (!trim_ascii_space(s.hall_symbol).ends_with(')')) continue;  // cannot split
        std::string own = normalized(s.hall_symbol);
        auto split = split_basis(own);
        if (!split || split->core != core_symbol) continue;
        auto undo = inverse_basis(split->basis);
        if (!undo) return std::unexpected(std::move(undo.error()));
        Base base{{}, s.international_number};
        base.operations.reserve(s.operations.size());
        for (std::size_t k = 0; k < s.operations.size(); ++k) {
            // The catalogue's operations are the core's seen through the basis, so conjugating
            // with the inverse brings the core's back. For "P 31 2 (0 0 4)" the basis shifts by
            // 4/12 = 1/3 along z and the inverse by -1/3. The order of the operations is kept.
            auto op = conjugate(*undo, s.operations[k], k);
            if (!op) return std::unexpected(std::move(op.error()));
            base.operations.push_back(std::move(*op));
        }
        return base;
    }
    return std::unexpected(space_group_error());
}

}  // namespace

// Expects text that went through `normalized`, so that a basis ends at the very last character. A
// symbol without a basis fails here; it is not treated as a core with an identity basis.
std::expected<BasisSplit, core::Diagnostic> split_basis(std::string_view normalised) {
    if (normalised.empty() || normalised.back() != ')') return std::unexpected(space_group_error());
    std::size_t open = normalised.rfind('(');
    if (open == std::string_view::npos) return std::unexpected(space_group_error());
    std::string_view core_symbol = normalised.substr(0, open);
    while (!core_symbol.empty() && resolve_is_space(core_symbol.back())) core_symbol.remove_suffix(1);
    // The last character is ")", so the opening one lies before it and the length cannot wrap.
    // "()" gives an empty inner text, which fails below for want of three numbers.
    std::string_view inner = normalised.substr(open + 1, normalised.size() - open - 2);

    SymmetryOperation basis;
    basis.id = "basis";
    // A comma decides between the two forms: a triplet such as "(x-y,x,z)" states a rotation and a
    // translation, three integers such as "(0 0 4)" only a shift. The second form never sets the
    // rotation and so depends on the one a new SymmetryOperation has.
    if (inner.find(',') != std::string_view::npos) {
        auto triplet = parse_triplet(trim_ascii_space(inner));
        if (!triplet) return std::unexpected(space_group_error().with_context("basis", triplet.error().to_string()));
        basis.rotation = triplet->rotation;
        basis.translation = triplet->translation;
        return BasisSplit{core_symbol, std::move(basis)};
    }
    std::vector<std::string_view> pieces;
    std::size_t i = 0;
    while (i < inner.size()) {
        while (i < inner.size() && resolve_is_space(inner[i])) ++i;
        std::size_t start = i;
        while (i < inner.size() && !resolve_is_space(inner[i])) ++i;
        if (i > start) pieces.push_back(inner.substr(start, i - start));
    }
    if (pieces.size() != 3) return std::unexpected(space_group_error());
    for (int k = 0; k < 3; ++k) {
        auto value = signed_integer(pieces[k]);
        if (!value) return std::unexpected(space_group_error());
        // The integers count twelfths: 4 makes 1/3 and -3 makes -1/4. Negative shifts and shifts
        // of more than a cell are kept as they are.
        auto shift = Rational::make(*value, 12);
        if (!shift) return std::unexpected(std::move(shift.error()));
        basis.translation[k] = *shift;
    }
    return BasisSplit{core_symbol, std::move(basis)};
}

std::expected<Rotation, core::Diagnostic> unimodular_inverse(const Rotation& m) {
    __int128 d = determinant(m);
    // An integer matrix has an integer inverse only when its determinant is 1 or -1. Other values,
    // 0 included, are refused because a Rotation could not hold the result.
    if (d != 1 && d != -1) return std::unexpected(space_group_error());
    auto at = [&](int i, int j) { return static_cast<__int128>(m[i][j]); };
    std::array<std::array<__int128, 3>, 3> inverse{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // Cofactor of m[j][i], placed at (i, j): the adjugate.
            int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            // The inverse is the adjugate divided by d; as d is 1 or -1, multiplying by it gives
            // the same. The row and column indices run cyclically, which already supplies the
            // alternating signs of the cofactors.
            inverse[i][j] = d * (at(r0, c0) * at(r1, c1) - at(r0, c1) * at(r1, c0));
        }
    }
    return narrow(inverse);
}

std::expected<SymmetryOperation, core::Diagnostic> conjugate(const SymmetryOperation& basis,
                                                             const SymmetryOperation& operation, std::size_t index) {
    // For a basis (P, p) and an operation (W, w) the result has the rotation W' = P W P^-1 and the
    // translation p + P w - W' p. The new rotation must therefore be complete before the
    // translation loop starts.
    auto inverse = unimodular_inverse(basis.rotation);
    if (!inverse) return std::unexpected(std::move(inverse.error()));
    auto left = multiply(basis.rotation, operation.rotation);
    if (!left) return std::unexpected(std::move(left.error()));
    auto rotation = multiply(*left, *inverse);
    if (!rotation) return std::unexpected(std::move(rotation.error()));

    SymmetryOperation out;
    // The id follows the caller's index, not the id of the operation passed in: index 0 gives "1".
    out.id = std::to_string(index + 1);
    out.rotation = *rotation;
    for (int i = 0; i < 3; ++i) {
        // Along z, with P the identity, p = 1/3, w = 0 and an operation that negates z, the sum is
        // 1/3 + 0 - (-1/3) = 2/3.
        Rational acc = basis.translation[i];
        for (int j = 0; j < 3; ++j) {
            auto plus = checked_mul(operation.translation[j], basis.rotation[i][j]);
            if (!plus) return std::unexpected(std::move(plus.error()));
            auto sum = checked_add(acc, *plus);
            if (!sum) return std::unexpected(std::move(sum.error()));
            auto minus = checked_mul(basis.translation[j], (*rotation)[i][j]);
            if (!minus) return std::unexpected(std::move(minus.error()));
            auto difference = checked_sub(*sum, *minus);
            if (!difference) return std::unexpected(std::move(difference.error()));
            acc = *difference;
        }
        // Only the finished sum is reduced, so intermediate values may be negative or exceed 1; a
        // sum of -1/3 ends as 2/3.
        auto wrapped = modulo_one(acc);
        if (!wrapped) return std::unexpected(space_group_error());
        out.translation[i] = *wrapped;
    }
    return out;
}

namespace {

// The key of one operation; none when a translation cannot be reduced.
std::optional<OperationKey> key_of(const SymmetryOperation& op) {
    // The id is left out and translations are taken modulo one, so x+3/2 and x+1/2 have the same
    // key.
    OperationKey key;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) key.rotation[3 * i + j] = op.rotation[i][j];
        auto wrapped = modulo_one(op.translation[i]);
        if (!wrapped) return std::nullopt;
        key.translation[i] = *wrapped;
    }
    return key;
}

}  // namespace

std::set<OperationKey> operation_key(std::span<const SymmetryOperation> operations) {
    std::set<OperationKey> keys;
    for (const SymmetryOperation& op : operations) {
        // An operation without a key is left out, so the set can be smaller than the input even
        // without repeats. setting_of_operations calls key_of itself and can notice that case.
        if (auto key = key_of(op)) keys.insert(*key);
    }
    return keys;
}

std::size_t fold_repeated(std::vector<SymmetryOperation>& operations) {
    std::set<OperationKey> seen;
    const std::size_t before = operations.size();
    // The first of several equal operations stays. The survivors keep their order and their ids,
    // so the ids may show gaps afterwards. An operation without a key is kept, since it cannot be
    // compared.
    std::erase_if(operations, [&](const SymmetryOperation& op) {
        auto key = key_of(op);
        return key && !seen.insert(*key).second;
    });
    return before - operations.size();
}

std::expected<const SpaceGroupSetting*, core::Diagnostic> setting_of_operations(
    std::span<const SymmetryOperation> operations, const Catalogue& catalogue) {
    auto all = catalogue.settings();
    if (!all) return std::unexpected(std::move(all.error()));
    std::set<OperationKey> keys;
    for (const SymmetryOperation& op : operations) {
        auto key = key_of(op);
        // An operation that cannot be keyed makes the answer none rather than an error.
        if (!key) return nullptr;
        keys.insert(*key);
    }
    for (const SpaceGroupSetting& s : *all) {
        // Comparing sizes first spares building the key set of a setting that cannot match. `keys`
        // holds each operation once, so repeats in the input do not spoil the match.
        if (s.operations.size() == keys.size() && operation_key(s.operations) == keys) return &s;
    }
    if (&catalogue == &Catalogue::builtin()) {
        for (const SpaceGroupSetting& s : ccp4_only_settings()) {
            if (s.operations.size() == keys.size() && operation_key(s.operations) == keys) return &s;
        }
    }
    return nullptr;
}

std::expected<HallResolution, core::Diagnostic> resolve_hall(std::string_view symbol, const Catalogue& catalogue) {
    std::string name = normalized(symbol);
    auto all = catalogue.settings();
    if (!all) return std::unexpected(std::move(all.error()));
    for (const SpaceGroupSetting& s : *all) {
        // The operations stay empty when a setting is found; they are to be read from the setting.
        if (normalized_equals(s.hall_symbol, name)) return HallResolution{&s, {}, s.international_number};
    }
    if (&catalogue == &Catalogue::builtin()) {
        for (const SpaceGroupSetting& s : ccp4_only_settings()) {
            if (normalized_equals(s.hall_symbol, name)) return HallResolution{&s, {}, s.international_number};
        }
    }
    // A symbol that names nothing, and why when the basis says.
    const auto unknown = [&](core::Diagnostic inner) {
        // The inner diagnostic keeps its context, such as the reason a basis triplet failed, and
        // gets a new message. The symbol is quoted as the caller wrote it, not in its normalised
        // form.
        std::string message = "unknown Hall symbol \"";
        message.append(symbol).append("\"");
        return std::unexpected(std::move(inner).with_message(message).with_context("value", symbol));
    };
    auto split = split_basis(name);
    if (!split) return unknown(std::move(split.error()));
    auto base = base_of(split->core, *all);
    if (!base) return unknown(std::move(base.error()));

    HallResolution derived;
    derived.international_number = base->number;
    derived.operations.reserve(base->operations.size());
    for (std::size_t k = 0; k < base->operations.size(); ++k) {
        // The core is known by now, so a failure here lies in the basis or the arithmetic and is
        // returned without the unknown-symbol message.
        auto op = conjugate(split->basis, base->operations[k], k);
        if (!op) return std::unexpected(std::move(op.error()));
        derived.operations.push_back(std::move(*op));
    }
    // An unlisted spelling can still describe a listed setting: in "P 31 2 (0 0 16)" the shift is
    // 4/3, one whole cell more than the 1/3 of "P 31 2 (0 0 4)", and the wrapped operations are
    // the same. Testing the group number first avoids building keys for settings of other groups.
    std::set<OperationKey> keys = operation_key(derived.operations);
    for (const SpaceGroupSetting& s : *all) {
        if (s.international_number == base->number && operation_key(s.operations) == keys) {
            return HallResolution{&s, {}, s.international_number};
        }
    }
    return derived;
}

std::expected<const SpaceGroupSetting*, core::Diagnostic> space_group_by_hall(std::string_view symbol,
                                                                              const Catalogue& catalogue) {
    auto resolved = resolve_hall(symbol, catalogue);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    // A resolution derived through a basis has operations but no setting to point to, so it counts
    // as a failure here.
    if (!resolved->is_catalogue()) return std::unexpected(space_group_error());
    return resolved->setting;
}

std::expected<const SpaceGroupSetting*, core::Diagnostic> space_group_by_hermann_mauguin_in_cell(
    std::string_view symbol, const std::optional<core::UnitCell>& cell, const Catalogue& catalogue) {
    auto found = space_group_by_hermann_mauguin(symbol, catalogue);
    if (!found) return found;
    const SpaceGroupSetting& s = **found;
    if (s.choice != "H" && s.choice != "R") return found;
    std::string key = symbol_key(symbol);
    // Without a cell, or when the symbol itself states the axes by a leading H or a qualifier, the
    // first lookup stands.
    if (!cell || key.starts_with('H') || key.find(':') != std::string::npos) return found;
    // Rhombohedral axes show as three equal angles other than 90 degrees: 75, 75, 75 selects "R",
    // while 90, 90, 120 and 90, 90, 90 both select "H". The cell lengths play no part.
    bool rhombohedral = std::fabs(cell->alpha - cell->beta) < 0.01 && std::fabs(cell->beta - cell->gamma) < 0.01 &&
                        std::fabs(cell->alpha - 90.0) >= 0.01;
    std::string_view wanted = rhombohedral ? "R" : "H";
    auto all = catalogue.settings();
    if (!all) return std::unexpected(std::move(all.error()));
    for (const SpaceGroupSetting& other : *all) {
        if (other.international_number == s.international_number && other.choice == wanted) return &other;
    }
    return std::unexpected(space_group_error());
}

std::expected<void, core::Diagnostic> check_number(std::optional<std::uint16_t> declared, std::uint16_t symbol_number) {
    // An absent declared number agrees with whatever the symbol says.
    if (declared && *declared != symbol_number) {
        return std::unexpected(space_group_error()
                                   .with_message("space-group number " + std::to_string(*declared) +
                                                 " disagrees with the symbol, a setting of group " +
                                                 std::to_string(symbol_number))
                                   .with_context("declared_number", *declared)
                                   .with_context("symbol_number", symbol_number));
    }
    return {};
}

std::expected<void, core::Diagnostic> apply(SymmetrySet& set, const SpaceGroupSetting& setting) {
    // Checked before anything is written, so a disagreement leaves the set as it was.
    auto agreed = check_number(set.international_number, setting.international_number);
    if (!agreed) return agreed;
    // Cleared first, so that a setting with Hall number 0 does not leave an earlier number behind.
    set.hall_number.reset();
    if (setting.hall_number != 0) set.hall_number = setting.hall_number;
    set.international_number = setting.international_number;
    // Symbols already in the set stay as written and are filled in only when absent. The choice
    // below is different: it is overwritten, or cleared when the setting has none.
    if (!set.hermann_mauguin) set.hermann_mauguin = setting.hermann_mauguin;
    if (!set.hall_symbol) set.hall_symbol = setting.hall_symbol;
    if (setting.choice.empty()) {
        set.choice.reset();
    } else {
        set.choice = setting.choice;
    }
    set.operations = setting.operations;
    return {};
}

}  // namespace korvalin::xtal::space_group
