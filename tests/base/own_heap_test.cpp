#include "base/own_heap.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"

namespace kanvo {
namespace {

// Many small blocks, as a parsed tree has.
Json tree_of(int n) {
  Json out = Json::array();
  for (int i = 0; i < n; ++i) out.push_back(Json{{"id", "block " + std::to_string(i)}, {"n", i}});
  return out;
}

TEST(OwnHeapTest, WhatWasMadeInTheHeapOutlivesIt) {
  Json kept;
  Json made_before = tree_of(1000);
  std::vector<std::string> strings;
  {
    OwnHeap heap;
    kept = heap.run([] { return tree_of(5000); });
    // Blocks from elsewhere are freed into their own heap; the heap's own grow and shrink.
    heap.run([&] {
      made_before = Json();
      for (int i = 0; i < 100; ++i) strings.push_back(std::string(100, static_cast<char>('a' + i % 26)));
      Json dropped = tree_of(5000);
    });
    {
      OwnHeap inner;
      heap.run([&] { inner.run([&] { kept.push_back(tree_of(10)); }); });
    }
  }
  // Read, grown and freed after the heaps are gone, here and on another thread.
  ASSERT_EQ(kept.size(), 5001u);
  EXPECT_EQ(kept[4999]["id"], "block 4999");
  EXPECT_EQ(kept[5000][9]["n"], 9);
  kept.push_back(tree_of(100));
  EXPECT_EQ(strings[99], std::string(100, 'v'));
  std::thread([&] {
    kept = Json();
    strings.clear();
    strings.shrink_to_fit();
  }).join();
  EXPECT_TRUE(kept.is_null());
}

TEST(OwnHeapTest, RunHandsBackTheResult) {
  OwnHeap heap;
  EXPECT_EQ(heap.run([] { return 7; }), 7);
  int calls = 0;
  heap.run([&] { ++calls; });
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace kanvo
