/*
 * Fixes the text that passes between the web page and the native side. A page's address decides
 * whether it may call, its JSON message is then parsed into a kind, a name and arguments, and
 * events and drag data travel back as script or JSON. Expected strings are mostly compared whole,
 * so key order, escaping and number format are part of what is tested.
 */
#include "platform/page_protocol.h"

#include <gtest/gtest.h>

namespace kanvo::platform {
namespace {

TEST(PageProtocol, OnlyTheApplicationsOwnOriginMayCall) {
  struct Case {
    const char* uri;
    bool own;
  };
  const std::vector<Case> cases = {
      {"kanvo://localhost/index.html", true},
      {"kanvo://localhost/", true},
      {"kanvo://localhost", false},
      {"kanvo://localhost.evil.example/index.html", false},
      {"kanvo://localhost:8080/index.html", false},
      {"kanvo://other/index.html", false},
      {"https://localhost/index.html", false},
      {"about:blank", false},
      {"", false},
      {nullptr, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_page(c.uri), c.own) << (c.uri ? c.uri : "(null)");
}

TEST(PageProtocol, ReadsCallsAndRefusesMalformedOnes) {
  struct Case {
    const char* name;
    const char* message;
    bool valid;
    PageCallKind kind;
    const char* command;
    const char* args;  // compact JSON
  };
  // Missing args become an empty object, while args of another type pass through unchanged, so a
  // command must check their shape itself. In refused rows the kind, command and args are fillers
  // that the loop never compares.
  const std::vector<Case> cases = {
      {"command", R"({"kind":"invoke","name":"get_cache_dir","args":{"a":[1,2]}})", true, PageCallKind::Invoke,
       "get_cache_dir", R"({"a":[1,2]})"},
      {"shell operation without args", R"({"kind":"shell","name":"window.hide"})", true, PageCallKind::Shell,
       "window.hide", "{}"},
      {"args that are not an object reach the command as sent", R"({"kind":"invoke","name":"x","args":[1]})", true,
       PageCallKind::Invoke, "x", "[1]"},
      {"a repeated key keeps the last", R"({"kind":"shell","kind":"invoke","name":"x"})", true, PageCallKind::Invoke,
       "x", "{}"},
      {"unknown kind", R"({"kind":"eval","name":"x"})", false, {}, "", ""},
      {"name not text", R"({"kind":"invoke","name":7})", false, {}, "", ""},
      {"no kind", R"({"name":"x"})", false, {}, "", ""},
      {"not an object", R"(["invoke","x"])", false, {}, "", ""},
      {"not JSON", "invoke x", false, {}, "", ""},
      {"empty", "", false, {}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = read_page_call(c.message);
    ASSERT_EQ(call.has_value(), c.valid);
    if (!c.valid) {
      // Every refusal gives the same text, whatever was wrong with the message.
      EXPECT_EQ(call.error(), "malformed call");
      continue;
    }
    EXPECT_EQ(call->kind, c.kind);
    EXPECT_EQ(call->name, c.command);
    EXPECT_EQ(to_compact(call->args), c.args);
  }
}

TEST(PageProtocol, EventScriptCarriesNameAndPayloadAsStrings) {
  // The payload is JSON encoded a second time as a string literal, so the page's function receives
  // text rather than an object. The leading check makes the script do nothing while that function
  // is undefined.
  EXPECT_EQ(emit_script("resource-download-progress", R"({"stage":"done"})"),
            R"(window.__kanvoEmit && window.__kanvoEmit("resource-download-progress", "{\"stage\":\"done\"}");)");
  // Quotes, backslashes and line breaks cannot end the string literal early.
  EXPECT_EQ(emit_script("e\"v", "\"a\\b\n</script>"),
            R"(window.__kanvoEmit && window.__kanvoEmit("e\"v", "\"a\\b\n</script>");)");
}

TEST(PageProtocol, MarkerScriptNamesTheAssetBaseAndServiceOrigins) {
  // Object.freeze is shallow, so the origin list needs its own freeze. The property is also
  // neither writable nor configurable, which keeps page scripts from replacing it.
  EXPECT_EQ(marker_script(false, "http://127.0.0.1:1/t\"/", {"https://a.example", "http://127.0.0.1:2"}),
            "Object.defineProperty(window, '__KANVO_SHELL__', {value: Object.freeze({transport: 'webkit', test: false, "
            "assetBase: \"http://127.0.0.1:1/t\\\"/\", serviceOrigins: Object.freeze("
            "[\"https://a.example\",\"http://127.0.0.1:2\"])}), writable: false, configurable: false});");
  EXPECT_NE(marker_script(true, "", {}).find("test: true"), std::string::npos);
}

TEST(PageProtocol, DragPayloadsCarryPathsOnlyOnEnterAndDrop) {
  // Enter keeps its paths key even when the list is empty, and whole coordinates print as 1.0
  // because they are floating point. Over drops the path it was given, and leave drops the
  // position as well.
  EXPECT_EQ(to_compact(drag_event_payload("enter", {}, 1, 2)),
            R"({"paths":[],"position":{"x":1.0,"y":2.0},"type":"enter"})");
  EXPECT_EQ(to_compact(drag_event_payload("over", {"/a"}, 3, 4)), R"({"position":{"x":3.0,"y":4.0},"type":"over"})");
  EXPECT_EQ(to_compact(drag_event_payload("drop", {"/a", "/b c"}, 5, 6)),
            R"({"paths":["/a","/b c"],"position":{"x":5.0,"y":6.0},"type":"drop"})");
  EXPECT_EQ(to_compact(drag_event_payload("leave", {"/a"}, 0, 0)), R"({"type":"leave"})");
}

}  // namespace
}  // namespace kanvo::platform
