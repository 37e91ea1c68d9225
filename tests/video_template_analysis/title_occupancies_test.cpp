/*
 * Checks how title entries become records of the screen band and time span they occupy. A table
 * gives the entries and the expected records as JSON text; both are parsed and printed again, and
 * the strings are compared. The cases cover which entries count, how odd values are read, how y
 * picks the band, when a record is a duplicate and what happens when the end of a span overflows.
 */
#include "video_template_analysis/title_occupancies.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/inline_json.h"

namespace kanvo::video_template_analysis {
namespace {

using testing::json;

// The entries are parsed as one list and then split into the vector of Json values that the
// function takes, so a case can also hold entries that are not objects.
std::string occupancies(const char* entries) {
  const Json list = json(entries);
  return to_compact(Json(video_template_title_occupancies(list.get<std::vector<Json>>())));
}

// Goes through the same parse and print as the result, so layout and member order in the literals
// have no effect.
std::string expected(const char* records) { return to_compact(json(records)); }

// A record is a duplicate when band, start and end all match an earlier one, and the first is
// kept. Of the entries at 100 ms lasting 900, the two in the top band give one record and the
// middle one its own; the entry ending at 900 instead of 1000 overlaps but stays. This is why the
// band entries last 1 to 12 ms: with equal durations most would be dropped.
TEST(TitleOccupanciesTest, OneRecordPerBandAndSpan) {
  struct Case {
    const char* name;
    const char* entries;
    const char* records;
  };
  // From 0.18 up the band is top, from -0.18 down it is bottom, and 0.17 either way is middle. A
  // missing, null or unreadable y means top, while the text "nan" gives middle. The text " -0.5 "
  // is read as a number for the band, yet the record keeps y as it was given. A sample_text that
  // is present stays even when null; original_text steps in when the member is missing.
  const Case cases[] = {
      {"empty", "[]", "[]"},
      {"enabled false left out, missing or text counted",
       R"([{"enabled":false,"start_ms":0,"duration_ms":10,"index":1},
           {"start_ms":0,"duration_ms":20,"index":2},
           {"enabled":"false","start_ms":0,"duration_ms":30,"index":3},
           7, "x", null])",
       R"([{"end_ms":20,"position":"top","sample_text":null,"slot_index":2,"source":"title_slot","start_ms":0,"y":null},
           {"end_ms":30,"position":"top","sample_text":null,"slot_index":3,"source":"title_slot","start_ms":0,"y":null}])"},
      {"durations that are not positive integers",
       R"([{"duration_ms":0},{"duration_ms":-5},{"duration_ms":2.5},{"duration_ms":"10"},{"duration_ms":null},{}])",
       "[]"},
      {"starts that are not integers read 0",
       R"([{"start_ms":-5,"duration_ms":10,"index":1},{"start_ms":2.5,"duration_ms":11,"index":-2},
           {"start_ms":"10","duration_ms":12,"index":"3"}])",
       R"([{"end_ms":10,"position":"top","sample_text":null,"slot_index":1,"source":"title_slot","start_ms":0,"y":null},
           {"end_ms":11,"position":"top","sample_text":null,"slot_index":0,"source":"title_slot","start_ms":0,"y":null},
           {"end_ms":12,"position":"top","sample_text":null,"slot_index":0,"source":"title_slot","start_ms":0,"y":null}])"},
      {"bands",
       R"([{"duration_ms":1,"y":0.18},{"duration_ms":2,"y":-0.18},{"duration_ms":3,"y":0.17},
           {"duration_ms":4,"y":-0.17},{"duration_ms":5},{"duration_ms":6,"y":null},
           {"duration_ms":7,"y":"abc"},{"duration_ms":8,"y":" -0.5 "},{"duration_ms":9,"y":"nan"},
           {"duration_ms":10,"y":true},{"duration_ms":11,"y":"0x1p3"},{"duration_ms":12,"y":-1}])",
       R"([{"end_ms":1,"position":"top","sample_text":null,"slot_index":0,"source":"title_slot","start_ms":0,"y":0.18},
           {"end_ms":2,"position":"bottom","sample_text":null,"slot_index":0,"source":"title_slot","start_ms":0,"y":-0.18},
           {"end_ms":3,"position":"middle","sample_text":null,"slot_index":0,"source":"title_slot","start_ms":0,"y":0.17},
           {"end_ms":4,"position":"middle","sample_text":null,"slot_index":0,"source":"title_slot","start_ms":0,"y":-0.17},
           {"end_ms":5,"position":"top","sample_text":null,"slot_index":0,"source":"title_slot","start_ms":0,"y":null},
           {"end_ms":6,"position":"top","sample_text":null,"slot_index":0,"source":"title_slot","start_ms":0,"y":null},
           {"end_ms":7,"position":"top","sample_text":null,"slot_index":0,"source":"title_slot","start_ms":0,"y":"abc"},
           {"end_ms":8,"position":"bottom","sample_text":null,"slot_index":0,"source":"title_slot","start_ms":0,"y":" -0.5 "},
           {"end_ms":9,"position":"middle","sample_text":null,"slot_index":0,"source":"title_slot","start_ms":0,"y":"nan"},
           {"end_ms":10,"position":"top","sample_text":null,"slot_index":0,"source":"title_slot","start_ms":0,"y":true},
           {"end_ms":11,"position":"top","sample_text":null,"slot_index":0,"source":"title_slot","start_ms":0,"y":"0x1p3"},
           {"end_ms":12,"position":"bottom","sample_text":null,"slot_index":0,"source":"title_slot","start_ms":0,"y":-1}])"},
      {"a repeated band and span keeps the first; two bands give two",
       R"([{"start_ms":100,"duration_ms":900,"index":1,"sample_text":"first","y":0.5},
           {"start_ms":100,"duration_ms":900,"index":2,"sample_text":"second","y":0.3},
           {"start_ms":100,"duration_ms":900,"index":3,"sample_text":"third","y":0},
           {"start_ms":100,"duration_ms":800,"index":4,"sample_text":"overlap","y":0.3}])",
       R"([{"end_ms":1000,"position":"top","sample_text":"first","slot_index":1,"source":"title_slot","start_ms":100,"y":0.5},
           {"end_ms":1000,"position":"middle","sample_text":"third","slot_index":3,"source":"title_slot","start_ms":100,"y":0},
           {"end_ms":900,"position":"top","sample_text":"overlap","slot_index":4,"source":"title_slot","start_ms":100,"y":0.3}])"},
      {"sample text falls back to the original text but keeps a null",
       R"([{"duration_ms":1,"original_text":"orig"},{"duration_ms":2,"sample_text":null,"original_text":"orig"},
           {"duration_ms":3,"sample_text":5}])",
       R"([{"end_ms":1,"position":"top","sample_text":"orig","slot_index":0,"source":"title_slot","start_ms":0,"y":null},
           {"end_ms":2,"position":"top","sample_text":null,"slot_index":0,"source":"title_slot","start_ms":0,"y":null},
           {"end_ms":3,"position":"top","sample_text":5,"slot_index":0,"source":"title_slot","start_ms":0,"y":null}])"},
      {"the end saturates",
       R"([{"start_ms":18446744073709551000,"duration_ms":1000}])",
       R"([{"end_ms":18446744073709551615,"position":"top","sample_text":null,"slot_index":0,"source":"title_slot","start_ms":18446744073709551000,"y":null}])"},
  };
  // In the last case 18446744073709551000 plus 1000 exceeds the largest 64-bit value,
  // 18446744073709551615. The end stops there; plain unsigned addition would wrap around to 384,
  // before the start.
  for (const Case& c : cases) EXPECT_EQ(occupancies(c.entries), expected(c.records)) << c.name;
}

}  // namespace
}  // namespace kanvo::video_template_analysis
