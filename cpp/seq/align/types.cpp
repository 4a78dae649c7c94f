#include "seq/align/types.hpp"

namespace korvalin::seq {

std::string_view message(AlignError error) noexcept {
    switch (error) {
        case AlignError::OutOfRange: return "alignment dimensions or score exceed the supported exact range";
        case AlignError::NoCompletePath: return "alignment constraints exclude every complete path";
    }
    return {};
}

std::uint16_t code(AlignError error) noexcept { return error == AlignError::OutOfRange ? 1903 : 5105; }

}  // namespace korvalin::seq
