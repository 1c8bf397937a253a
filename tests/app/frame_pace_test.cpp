// The window's least frame time: the target rate where one is set, else the display's.
#include <gtest/gtest.h>

#include "app/frame_pace.h"

namespace {

TEST(FramePace, TheTargetRateOrTheDisplaysAndNoMoreThanThirtyAFrameWhileMinimised) {
    struct Case {
        int target;
        bool minimised;
        int displayHz;
        double seconds;
    };
    const Case cases[] = {
        {100, false, 60, 0.01},         // FPSShow's 100, on any display
        {100, false, 0, 0.01},
        {-1, false, 144, 1.0 / 144},    // no target: the display's refresh
        {-1, false, 0, 1.0 / 60},       // ... or 60 where it is unknown (Xvfb reports 0 or 60)
        {0, false, 75, 1.0 / 75},
        {60, true, 60, 1.0 / 30},       // minimised
        {-1, true, 0, 1.0 / 30},
        {20, true, 60, 1.0 / 20},       // a target below 30 stays
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(bv::app::minFrameSeconds(c.target, c.minimised, c.displayHz), c.seconds)
            << c.target << " " << c.minimised << " " << c.displayHz;
}

}  // namespace
