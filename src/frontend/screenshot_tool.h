#pragma once
// Saves the screen as a PNG when its key is pressed or its button calls it. As a development
// tool (the default) it is switched off as soon as its scene loads, and a development set-up
// switches it back on by clearing m_IsFeatureDisable; a scene that gives it to the player sets
// keepOn, and a key of its own.
#include <cstdint>
#include <string>

#include "platform/core/input.h"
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
    std::string key = "f";       // a key name of the input scripts
    bool keepOn = false;         // the load pass leaves the tool on
    // A UI object (with a Text on it or below it) that shows for `noteSeconds` of real time
    // after each capture, saying whether the file was written and its name; none: no note.
    GameObject* note = nullptr;
    float noteSeconds = 2.5f;

    void OnTakeScreenshotButtonPressed() { m_TakeScreenshot = true; }
    // The file a capture made now would write: the folder, then `fileName` with anything but
    // letters, digits, '_' and '-' replaced by '_', then whole seconds of game time, ".png".
    // Where that file exists already (two shots in a second, or while time stands still), a
    // "_2", "_3", ... before the extension keeps the earlier one.
    std::string capturePath() const;
    // The last path handed to the renderer (tests).
    const std::string& lastCapturePath() const { return lastPath_; }

    void onLoad() override;
    void update() override;

private:
    void showNote();
    std::string lastPath_;
    Key key_ = Key::F;
    std::uint64_t captureFrame_ = 0;  // frame of the last capture; its note waits for the next
    bool noteDue_ = false;
    double noteUntil_ = 0;  // real time
};

}  // namespace bv
