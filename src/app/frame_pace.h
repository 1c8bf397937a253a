#pragma once
// How long a frame of the window may take at the least, so that a display that does not hold
// the swap to its refresh (vsync not honoured, as under Xvfb) does not make the game draw
// frames nobody sees.

namespace bv::app {

// Seconds: one frame at the game's target frame rate (`targetFrameRate` > 0), but no faster
// than the display's refresh rate, 60 where `displayHz` is 0 (unknown), which is what the
// swap would allow where vsync works; and no more than 30 frames a second while minimised.
double minFrameSeconds(int targetFrameRate, bool minimised, int displayHz);

}  // namespace bv::app
