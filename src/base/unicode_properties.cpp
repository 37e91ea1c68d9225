// Unicode character properties from ICU. Kept apart from text.cpp so that only this file
// sees ICU's headers.
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/text.h"

namespace kanvo {

namespace {

// ICU takes a signed code point; anything beyond the Unicode range has no properties.
bool in_unicode_range(char32_t c) { return c <= 0x10FFFF; }

struct CaseMapClose {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// One root-locale case map per thread: ICU's maps are not shared between threads.
UCaseMap* root_case_map() {
  thread_local std::unique_ptr<UCaseMap, CaseMapClose> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, CaseMapClose> opened(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status));
    if (U_FAILURE(status)) opened.reset();
    return opened;
  }();
  return map.get();
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  bool ascii = true;
  for (const char ch : text) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  // ASCII letters lower-case to ASCII in every Unicode version: no need to ask ICU.
  if (ascii) return ascii_lower(text);
  UCaseMap* map = root_case_map();
  if (map == nullptr || text.size() > static_cast<std::size_t>(INT32_MAX / 2)) return std::string(text);
  // Lower-casing rarely changes the length; ICU says how much room it needs when it does.
  std::string out(text.size() + text.size() / 2 + 16, '\0');
  for (int round = 0; round < 2; ++round) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                                 static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && written > 0) {
      out.assign(static_cast<std::size_t>(written), '\0');
      continue;
    }
    if (U_FAILURE(status) || written < 0) break;
    out.resize(static_cast<std::size_t>(written));
    return out;
  }
  return std::string(text);
}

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
