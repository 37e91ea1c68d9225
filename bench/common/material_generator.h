// A generated material database for the benchmarks: analysed materials spread over libraries
// "lib_001"…, summaries of 200 to 500 CJK and Latin characters, 3 to 10 keywords, and (with a
// dimension above 0) one vector each, about 5 % of them stale. The same seed gives the same rows.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "common/bench_data.h"
#include "material_search/embeddings.h"
#include "material_store/sucai_db.h"

namespace kanvo::bench {

// Frequent characters and words, so that terms of a query meet a share of the rows.
inline const std::vector<std::string>& material_cjk_pool() {
  // Built once, on the first call, and shared by all later ones.
  static const std::vector<std::string> pool = [] {
    std::vector<std::string> out;
    const std::string_view text =
        "海边日落城市夜景山川河流森林雪山咖啡街道人群旅行美食天空云朵阳光沙滩海浪灯光建筑桥梁车辆花草树木"
        "雨雪风景夕阳清晨黄昏星空湖泊草原沙漠古镇公园广场市场校园运动音乐舞蹈孩子老人朋友家庭工作生活";
    for (std::size_t pos = 0; pos < text.size();) {
      const std::size_t start = pos;
      // next_scalar moves `pos` past one character, so each entry is a whole UTF-8 character: the
      // first runs from byte 0 to 3.
      next_scalar(text, pos);
      out.emplace_back(text.substr(start, pos - start));
    }
    return out;
  }();
  return pool;
}

inline const std::vector<std::string>& material_latin_words() {
  // The mixed case gives searches that ignore case something to fold.
  static const std::vector<std::string> words = {"sunset", "Beach", "city",  "Night", "travel", "mountain", "river",
                                                 "coffee", "street", "SKY", "cloud", "forest", "snow",     "food"};
  return words;
}

inline std::string material_summary(std::mt19937_64& random) {
  // random() % 301 is 0 to 300, so the target lies between 200 and 500 characters.
  const std::size_t target = 200 + random() % 301;
  std::string out;
  std::size_t chars = 0;
  while (chars < target) {
    // About one draw in four adds a Latin word. The last word may pass the target: at 199 of 200,
    // "mountain " brings the summary to 208.
    if (random() % 4 == 0) {
      const auto& word = material_latin_words()[random() % material_latin_words().size()];
      out += word;
      out += ' ';
      chars += word.size() + 1;
    } else {
      out += material_cjk_pool()[random() % material_cjk_pool().size()];
      ++chars;
    }
  }
  return out;
}

inline std::vector<double> material_vector(std::mt19937_64& random, std::size_t dimension) {
  std::uniform_real_distribution<double> any(-1.0, 1.0);
  std::vector<double> v(dimension);
  for (double& x : v) x = any(random);
  return v;
}

// `libraries` must be above 0 when there are materials, because rows are dealt out with a
// remainder by it.
struct MaterialSet {
  int materials = 0;
  int libraries = 20;
  // 0: no vectors.
  std::size_t dimension = 0;
};

// Writes the set into the material database of the current data folder (LOCALAPPDATA), which
// must hold no libraries of these ids yet.
inline void generate_materials(const MaterialSet& set) {
  auto db = material_store::open_sucai_db();
  must(db ? ok() : fail(db.error()));
  // One transaction for all rows spares a commit per insert, and IMMEDIATE takes the write lock at
  // the start.
  must(db->exec("BEGIN IMMEDIATE"));
  auto library = db->prepare("INSERT INTO libraries (id, name, root_path, created_at, updated_at) VALUES (?, ?, ?, 1, 1)");
  for (int l = 1; l <= set.libraries; ++l) {
    library->reset();
    must(library->bind_all(fmt::format("lib_{:03}", l), fmt::format("图库 {}", l), fmt::format("/media/library{}", l)));
    must(library->run());
  }
  auto material = db->prepare(
      "INSERT INTO materials (id, library_id, path, relative_path, file_name, type, summary, keywords_json, "
      "analysis_status, embedding_status, created_at, updated_at) "
      "VALUES (?, ?, '', ?, ?, ?, ?, ?, 'completed', ?, ?, ?)");
  auto vector = db->prepare(
      "INSERT INTO material_embeddings (id, material_id, provider, model, source_text, source_hash, embedding_json, "
      "dimension, created_at, updated_at) VALUES (?, ?, 'bench', 'bench-1', ?, 'h', ?, ?, ?, ?)");
  // All rows draw from this one sequence, so adding, removing or moving a draw changes every later
  // row. Vectors draw from it too, so sets with different dimensions share the first summary but
  // not the following ones.
  std::mt19937_64 random(2024);
  const auto& pool = material_cjk_pool();
  const auto& latin = material_latin_words();
  for (int i = 0; i < set.materials; ++i) {
    const std::string id = fmt::format("mat_{:06}", i);
    const std::string summary = material_summary(random);
    Json keywords = Json::array();
    // 3 plus 0 to 7 gives 3 to 10 keywords, each a Latin word or two characters joined.
    const int keyword_count = 3 + static_cast<int>(random() % 8);
    for (int k = 0; k < keyword_count; ++k) {
      keywords.push_back(random() % 2 == 0 ? latin[random() % latin.size()]
                                           : pool[random() % pool.size()] + pool[random() % pool.size()]);
    }
    const std::string keywords_json = to_compact(keywords);
    const std::string file = fmt::format("clip_{:06}.mp4", i);
    material->reset();
    // Materials go round the libraries in turn: with 20 of them, i = 25 lands in "lib_006". The
    // times rise with i, so sorting by them gives a definite order.
    must(material->bind_all(id, fmt::format("lib_{:03}", 1 + i % set.libraries), file, file,
                            random() % 3 == 0 ? "image" : "video", summary, keywords_json,
                            set.dimension > 0 ? "completed" : "pending", i, i));
    must(material->run());
    if (set.dimension == 0) continue;
    std::string text = material_search::material_embedding_source_text(summary, keywords_json);
    // One row in 20 stores a source text that no longer equals the one built from its summary and
    // keywords, which makes its vector stale.
    if (random() % 20 == 0) text += "（旧）";  // stale
    vector->reset();
    // Embedding ids run one ahead of the material ids: "emb_000001" belongs to "mat_000000".
    must(vector->bind_all(fmt::format("emb_{:06}", i + 1), id, text, to_compact(Json(material_vector(random, set.dimension))),
                          static_cast<std::int64_t>(set.dimension), i, i));
    must(vector->run());
  }
  must(db->exec("COMMIT"));
}

}  // namespace kanvo::bench
