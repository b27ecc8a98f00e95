#include "platform/drag_tracker.h"

#include <gtest/gtest.h>

namespace sorvane::platform {
namespace {

std::string name_of(const std::optional<PageEvent>& event) { return event ? event->name : "(none)"; }

TEST(DragTracker, AFileDragEntersMovesAndDropsWithThePathsGtkSentDuringTheMotion) {
    DragTracker drag;
    // GTK: a motion first, the data only afterwards.
    EXPECT_FALSE(drag.moved({10, 20}));
    auto enter = drag.data_received({"/music/a b.wav", "/music/שיר.mp3"}, {10, 20});
    ASSERT_TRUE(enter);
    EXPECT_EQ(enter->name, "drag-enter");
    EXPECT_EQ(enter->payload_json, R"({"paths":["/music/a b.wav","/music/שיר.mp3"],"position":{"x":10,"y":20}})");
    // The data comes again with every motion; the drag is entered only once.
    EXPECT_FALSE(drag.data_received({"/music/a b.wav", "/music/שיר.mp3"}, {11, 21}));
    auto over = drag.moved({12, 22});
    ASSERT_TRUE(over);
    EXPECT_EQ(over->name, "drag-over");
    EXPECT_EQ(over->payload_json, R"({"position":{"x":12,"y":22}})");

    // GTK emits drag-leave just before drag-drop: the leave must not reach the page.
    EXPECT_TRUE(drag.left());
    auto drop = drag.dropped({30, 40});
    ASSERT_TRUE(drop);
    EXPECT_EQ(drop->name, "drag-drop");
    EXPECT_EQ(drop->payload_json, R"({"paths":["/music/a b.wav","/music/שיר.mp3"],"position":{"x":30,"y":40}})");
    EXPECT_FALSE(drag.leave_settled());
    // WebKit asks for the data once more after the drop: that starts no new drag.
    EXPECT_FALSE(drag.data_received({"/music/a b.wav"}, {30, 40}));
}

TEST(DragTracker, ALeaveWithoutADropReachesThePageOnceSettled) {
    DragTracker drag;
    drag.moved({1, 1});
    ASSERT_EQ(name_of(drag.data_received({"/a.wav"}, {1, 1})), "drag-enter");
    EXPECT_TRUE(drag.left());
    auto leave = drag.leave_settled();
    ASSERT_TRUE(leave);
    EXPECT_EQ(leave->name, "drag-leave");
    EXPECT_EQ(leave->payload_json, "null");
    // The next drag enters afresh.
    drag.moved({2, 2});
    EXPECT_EQ(name_of(drag.data_received({"/b.wav"}, {2, 2})), "drag-enter");
}

TEST(DragTracker, ADragThatComesBackBeforeTheLeaveSettlesStaysEntered) {
    DragTracker drag;
    drag.moved({1, 1});
    drag.data_received({"/a.wav"}, {1, 1});
    drag.left();
    EXPECT_EQ(name_of(drag.moved({3, 3})), "drag-over");
    EXPECT_FALSE(drag.leave_settled());
}

TEST(DragTracker, ADropBeforeItsDataIsSentWhenTheDataArrives) {
    DragTracker drag;
    EXPECT_FALSE(drag.dropped({5, 6}));
    auto drop = drag.data_received({"/a.wav"}, {0, 0});
    ASSERT_TRUE(drop);
    EXPECT_EQ(drop->name, "drag-drop");
    EXPECT_EQ(drop->payload_json, R"({"paths":["/a.wav"],"position":{"x":5,"y":6}})");
}

TEST(DragTracker, DragsOfNoFilesProduceNothing) {
    DragTracker drag;
    drag.moved({1, 1});
    EXPECT_FALSE(drag.data_received({}, {1, 1}));
    EXPECT_FALSE(drag.moved({2, 2}));
    EXPECT_FALSE(drag.left());
    EXPECT_FALSE(drag.leave_settled());
}

TEST(DragTracker, OnlyFileUrisBecomePathsDecoded) {
    EXPECT_EQ(file_paths_from_uris({"file:///music/a%20b.wav", "https://example.com/x.wav", "file:///%D7%A9.mp3",
                                    "not a uri"}),
              (std::vector<std::string>{"/music/a b.wav", "/ש.mp3"}));
}

// A name that is not UTF-8 (Windows-1255 from an old disc) reaches the page as the file URI
// that names it, never as text with its bytes replaced.
TEST(DragTracker, APathThatIsNotUtf8ReachesThePageAsItsFileUri) {
    EXPECT_EQ(file_paths_from_uris({"file:///old%20disc/%E9%F9%F8.wav"}),
              (std::vector<std::string>{"file:///old%20disc/%E9%F9%F8.wav"}));
}

}  // namespace
}  // namespace sorvane::platform
