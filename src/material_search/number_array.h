// Stored material vectors are compact JSON arrays of a thousand or more numbers per row, and a
// search reads every one of them: this reader takes such a text straight into doubles, with no
// JSON tree per row, and refuses anything the JSON grammar does not allow.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace kanvo::material_search {

// Reads `text` as exactly one JSON array of numbers (JSON white space around the tokens only)
// into `out`, each number correctly rounded; a number too small for a double becomes a signed
// zero or a subnormal. False, with `out` unspecified, for anything else: another JSON value,
// a form JSON does not allow ("+1", "01", ".5", "1.", "-", "0x1", "Infinity", "NaN"), text
// after the closing bracket, a number too large for a double, or more than `max_elements`
// numbers.
bool parse_number_array(std::string_view text, std::vector<double>& out, std::size_t max_elements);

}  // namespace kanvo::material_search
