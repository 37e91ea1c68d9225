// Unicode character properties from ICU. Kept apart from text.cpp so that only this file
// sees ICU's headers.
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <climits>
#include <cstdint>
#include <string>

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

std::string unicode_lower(std::string_view text) {
  std::string valid = utf8_lossy(text);
  if (valid.empty() || valid.size() > static_cast<std::size_t>(INT32_MAX / 4)) return valid;
  const auto length = static_cast<int32_t>(valid.size());

  UErrorCode status = U_ZERO_ERROR;
  std::u16string wide(valid.size(), u'\0');  // UTF-16 never needs more units than UTF-8 bytes
  int32_t wide_length = 0;
  u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &wide_length, valid.data(), length, &status);
  if (U_FAILURE(status)) return valid;

  // Lower-casing may grow the text (a few characters become three); ask again when it does.
  std::u16string lower(static_cast<std::size_t>(wide_length) + 16, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const int32_t needed = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(), wide_length,
                                        "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      lower.assign(static_cast<std::size_t>(needed), u'\0');
      continue;
    }
    if (U_FAILURE(status)) return valid;
    lower.resize(static_cast<std::size_t>(needed));
    break;
  }
  if (U_FAILURE(status)) return valid;

  std::string out(lower.size() * 3, '\0');
  int32_t out_length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_length, lower.data(),
              static_cast<int32_t>(lower.size()), &status);
  if (U_FAILURE(status)) return valid;
  out.resize(static_cast<std::size_t>(out_length));
  return out;
}

}  // namespace kanvo
