/*
 * Takes the lowest rate that applies and returns its period: a 144 Hz display, a target of 60 and
 * a minimised window give 1/30 s.
 */
#include "app/frame_pace.h"

#include <algorithm>

namespace bv::app {

double minFrameSeconds(int targetFrameRate, bool minimised, int displayHz) {
    constexpr int kUnknownDisplayHz = 60;
    constexpr int kMinimisedHz = 30;
    int rate = displayHz > 0 ? displayHz : kUnknownDisplayHz;
    if (targetFrameRate > 0) rate = std::min(rate, targetFrameRate);
    if (minimised) rate = std::min(rate, kMinimisedHz);
    return 1.0 / double(rate);
}

}  // namespace bv::app
