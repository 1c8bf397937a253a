// The window's least frame time: the target rate, no faster than the display.
#include <gtest/gtest.h>

#include "app/frame_pace.h"

namespace {

TEST(FramePace, TheTargetRateButNoFasterThanTheDisplayAndThirtyAFrameWhileMinimised) {
    struct Case {
        int target;
        bool minimised;
        int displayHz;
        double seconds;
    };
    const Case cases[] = {
        {100, false, 144, 0.01},        // FPSShow's 100 on a faster display
        {100, false, 60, 1.0 / 60},     // ... on a 60 Hz one: what vsync would allow
        {100, false, 0, 1.0 / 60},      // ... where the display does not say (Xvfb): 60
        {-1, false, 144, 1.0 / 144},    // no target: the display's refresh
        {-1, false, 0, 1.0 / 60},
        {0, false, 75, 1.0 / 75},
        {40, false, 60, 1.0 / 40},      // a target below the refresh
        {60, true, 60, 1.0 / 30},       // minimised
        {-1, true, 0, 1.0 / 30},
        {20, true, 60, 1.0 / 20},       // a target below 30 stays
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(bv::app::minFrameSeconds(c.target, c.minimised, c.displayHz), c.seconds)
            << c.target << " " << c.minimised << " " << c.displayHz;
}

}  // namespace
