#pragma once
// Development tool: saves the screen as a PNG when F is pressed or its button calls it.
// Switched off as soon as its scene loads; a development set-up switches it back on by
// clearing m_IsFeatureDisable.
#include <string>

#include "platform/core/reflect.h"

namespace bv {

class TakeScreenshotPelmo : public Component {
    BV_COMPONENT(TakeScreenshotPelmo)
    static void describe(TypeBuilder<TakeScreenshotPelmo>& t);

    std::string fileName = "Screenshot";  // stem of the file name
    // Folder the files go to; empty: "screenshots" in the folder of the persistent store.
    std::string folder;
    bool m_TakeScreenshot = false;
    bool m_IsFeatureDisable = false;

    void OnTakeScreenshotButtonPressed() { m_TakeScreenshot = true; }
    // The file a capture made now would write: the folder, then `fileName` with anything but
    // letters, digits, '_' and '-' replaced by '_', then whole seconds of game time, ".png".
    std::string capturePath() const;
    // The last path handed to the renderer (tests).
    const std::string& lastCapturePath() const { return lastPath_; }

    void onLoad() override;
    void update() override;

private:
    std::string lastPath_;
};

}  // namespace bv
