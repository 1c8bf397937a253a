#pragma once
// How long a frame of the window may take at the least, so that a display that does not hold
// the swap to its refresh (vsync not honoured, as under Xvfb) does not make the game spin a
// core drawing frames nobody sees.

namespace bv::app {

// Seconds: one frame at the game's target frame rate when one is set (`targetFrameRate` > 0),
// else at the display's refresh rate (60 where `displayHz` is 0, unknown), and at no more
// than 30 a second while the window is minimised.
double minFrameSeconds(int targetFrameRate, bool minimised, int displayHz);

}  // namespace bv::app
