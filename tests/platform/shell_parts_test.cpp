// The shell's decisions that need no window: origins, listeners, the dialog's options and
// answers, the event script and the command line.
#include <gtest/gtest.h>

#include "platform/file_dialog.h"
#include "platform/listener_registry.h"
#include "platform/opener.h"
#include "platform/origin.h"
#include "platform/page_events.h"
#include "platform/shell_options.h"

namespace sorvane::platform {
namespace {

// The own origin is the sorvane scheme with host exactly "app", with or without path, query or
// fragment; a longer host, a different first host segment, a port, user info, another scheme, the
// empty string and the form without "//" are all refused.
TEST(Origin, OnlyTheApplicationsOwnOriginIsTheApplication) {
    for (const char* own :
         {"sorvane://app/", "sorvane://app", "sorvane://app/legal/terms_en.md", "sorvane://app/?q=1#x"})
        EXPECT_TRUE(is_app_origin(own)) << own;
    for (const char* foreign : {"sorvane://app.evil.example/", "sorvane://evil/app/", "sorvane://app:8080/",
                                "sorvane://user@app/", "https://app/", "about:blank", "file:///etc/passwd", "",
                                "sorvane:app"})
        EXPECT_FALSE(is_app_origin(foreign)) << foreign;
}

TEST(Origin, OnlyHttpsAddressesWithAHostMayOpen) {
    EXPECT_TRUE(is_https_url("https://sorvane.app/download"));
    // Refused here are plain http, a scheme without a host, non-https schemes, and any address
    // that carries user info before its host.
    for (std::string refused : {"http://sorvane.app/", "file:///etc/passwd", "javascript:alert(1)", "https://",
                                "https:relative", "mailto:a@b.c", "sorvane://app/", "",
                                "https://user:pw@example.com", "https://user@example.com/",
                                "https://sorvane.app@evil.example/"}) {
        EXPECT_FALSE(is_https_url(refused)) << refused;
        // Refused before the desktop is asked, so nothing is launched here.
        EXPECT_EQ(open_in_browser(refused), std::unexpected("Not allowed to open url " + refused));
    }
}

TEST(ListenerRegistry, ListenersAreCountedPerEventAndIdsAreNeverReused) {
    ListenerRegistry registry;
    auto first = registry.listen("indexing-progress");
    auto second = registry.listen("indexing-progress");
    EXPECT_NE(first, second);
    EXPECT_TRUE(registry.has_listeners("indexing-progress"));
    EXPECT_FALSE(registry.has_listeners("indexing-done"));

    // An id given with the wrong event name removes nothing, so the first listener still counts
    // toward "indexing-progress".
    registry.unlisten("indexing-done", first);  // the id belongs to another event
    registry.unlisten("indexing-progress", first);
    EXPECT_TRUE(registry.has_listeners("indexing-progress"));
    registry.unlisten("indexing-progress", second);
    EXPECT_FALSE(registry.has_listeners("indexing-progress"));

    auto third = registry.listen("drag-drop");
    // Both earlier ids have been released by now, yet the new id is still larger, so ids keep
    // rising instead of being reused.
    EXPECT_GT(third, second);
    // clear drops the listeners of every event at once.
    registry.clear();
    EXPECT_FALSE(registry.has_listeners("drag-drop"));
}

TEST(PageEvents, TheEventNameIsQuotedAndThePayloadPassedAsJson) {
    EXPECT_EQ(event_script("file-queued", R"({"id":1})"),
              R"(window.__sorvane_event && window.__sorvane_event("file-queued", {"id":1});)");
    // The name is quoted and escaped like a JSON string, so its quotes cannot end the call; the
    // payload goes in verbatim, which is why "null" stays bare.
    EXPECT_EQ(event_script(R"(x"); alert("1)", "null"),
              R"(window.__sorvane_event && window.__sorvane_event("x\"); alert(\"1", null);)");
}

TEST(FileDialog, OptionsAreReadWithTheirDefaults) {
    // An empty object gives single selection and no filters.
    auto none = read_dialog_options(nlohmann::json::object());
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->multiple);
    EXPECT_TRUE(none->filters.empty());

    auto full = read_dialog_options(nlohmann::json::parse(
        R"({"multiple": true, "filters": [{"name": "Audio", "extensions": ["wav", "mp3"]}]})"));
    ASSERT_TRUE(full);
    EXPECT_TRUE(full->multiple);
    ASSERT_EQ(full->filters.size(), 1u);
    EXPECT_EQ(full->filters[0].name, "Audio");
    EXPECT_EQ(full->filters[0].extensions, (std::vector<std::string>{"wav", "mp3"}));
}

TEST(FileDialog, MalformedOptionsAreRefused) {
    // In order: multiple that is not a boolean, filters that are not an array, a filter without
    // extensions, a non-string extension, and a filter that is not an object.
    for (const char* args : {R"({"multiple": "yes"})", R"({"filters": {}})", R"({"filters": [{"name": "A"}]})",
                             R"({"filters": [{"name": "A", "extensions": [3]}]})", R"({"filters": [7]})"}) {
        auto options = read_dialog_options(nlohmann::json::parse(args));
        ASSERT_FALSE(options) << args;
        EXPECT_TRUE(options.error().starts_with("invalid dialog options: ")) << options.error();
    }
}

TEST(FileDialog, ExtensionsMatchInAnyLetterCase) {
    // Each letter becomes a bracket of its lower and upper case and digits stay as they are, so
    // "mp3" and "M4A" both match files in any case.
    EXPECT_EQ(extension_pattern("mp3"), "*.[mM][pP]3");
    EXPECT_EQ(extension_pattern("M4A"), "*.[mM]4[aA]");
}

TEST(FileDialog, TheAnswerIsNullOnePathOrAList) {
    // No paths gives null in either mode; single mode gives one JSON string, multiple mode always
    // gives an array, and non-ASCII paths are kept unescaped.
    EXPECT_EQ(dialog_result_json(false, {}), "null");
    EXPECT_EQ(dialog_result_json(true, {}), "null");
    EXPECT_EQ(dialog_result_json(false, {"/a.wav"}), R"("/a.wav")");
    EXPECT_EQ(dialog_result_json(true, {"/a.wav"}), R"(["/a.wav"])");
    EXPECT_EQ(dialog_result_json(true, {"/a.wav", "/ב.mp3"}), R"(["/a.wav","/ב.mp3"])");
}

TEST(ShellOptions, AutomationOnlyWithItsFlagAndUnknownArgumentsRefused) {
    std::vector<const char*> none;
    EXPECT_FALSE(read_shell_options(none)->automation);
    std::vector<const char*> automation{"--automation"};
    EXPECT_TRUE(read_shell_options(automation)->automation);
    // A misspelled flag is refused rather than ignored, and the error names it.
    std::vector<const char*> unknown{"--automaton"};
    auto refused = read_shell_options(unknown);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "unknown argument: --automaton");
}

}  // namespace
}  // namespace sorvane::platform
