// Unicode character properties from ICU. Kept apart from text.cpp so that only this file
// sees ICU's headers.
#include <unicode/uchar.h>

#include "base/text.h"

namespace kanvo {

namespace {

// ICU takes a signed code point; anything beyond the Unicode range has no properties.
bool in_unicode_range(char32_t c) { return c <= 0x10FFFF; }

}  // namespace

bool is_unicode_alphabetic(char32_t c) {
  return in_unicode_range(c) && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

bool is_unicode_number(char32_t c) {
  if (!in_unicode_range(c)) return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

}  // namespace kanvo
