/*
 * A capture is spread over several updates. A key press or button call sets a request flag, the
 * next update to see it builds a path and asks for the capture, and a later frame shows a note
 * with the outcome. The path, the capture frame and the pending-note mark carry the state in
 * between. onLoad has to run first, since it resolves the key name and decides whether the tool
 * starts off.
 */
#include "frontend/screenshot_tool.h"

#include <cstdint>
#include <filesystem>

#include "lang/multi_lang.h"
#include "lang/ui_words.h"
#include "platform/core/engine.h"
#include "platform/core/loader.h"
#include "platform/core/log.h"
#include "platform/core/ui.h"
#include "platform/render/visual.h"

namespace bv {

void TakeScreenshotPelmo::describe(TypeBuilder<TakeScreenshotPelmo>& t) {
    t.field("fileName", &TakeScreenshotPelmo::fileName)
        .field("folder", &TakeScreenshotPelmo::folder)
        .field("key", &TakeScreenshotPelmo::key)
        .field("keepOn", &TakeScreenshotPelmo::keepOn)
        .field("note", &TakeScreenshotPelmo::note)
        .field("noteSeconds", &TakeScreenshotPelmo::noteSeconds)
        .op("OnTakeScreenshotButtonPressed", &TakeScreenshotPelmo::OnTakeScreenshotButtonPressed);
}

std::string TakeScreenshotPelmo::capturePath() const {
    std::filesystem::path dir = folder;
    if (dir.empty()) {
        const std::string& store = engine().store().path();
        // A store at /data/save.db gives /data/screenshots; with no store path the system's
        // temporary folder is the parent.
        dir = store.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(store).parent_path();
        dir /= "screenshots";
    }
    std::string stem = fileName;
    for (char& c : stem) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '-';
        if (!keep) c = '_';
    }
    // The cast drops the fraction: "My Shot!" at 12.7 seconds gives "My_Shot_12.png".
    stem += std::to_string(std::int64_t(gameTime().time));
    std::filesystem::path path = dir / (stem + ".png");
    std::error_code ec;
    // With the error code a failed check counts as "not there" instead of throwing, and the bound
    // keeps the search finite.
    for (int n = 2; std::filesystem::exists(path, ec) && n < 10000; ++n)
        path = dir / (stem + "_" + std::to_string(n) + ".png");
    return path.string();
}

void TakeScreenshotPelmo::onLoad() {
    key_ = keyFromName(key);
    if (key_ == Key::None)
        throw SceneError(gameObject().path() + ": TakeScreenshotPelmo.key: '" + key + "' is not a key name");
    m_IsFeatureDisable = !keepOn;
    if (note) note->setActive(false);
}

void TakeScreenshotPelmo::update() {
    const Time& time = gameTime();
    // Both note steps come before the disabled test, so a note still appears and expires if the
    // tool is switched off after a capture.
    if (noteDue_ && time.frameCount > captureFrame_) showNote();
    if (note && note->activeSelf() && !noteDue_ && time.realtimeSinceStartup >= noteUntil_) note->setActive(false);
    if (m_IsFeatureDisable) return;
    if (m_TakeScreenshot) {
        lastPath_ = capturePath();
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(lastPath_).parent_path(), ec);
        if (!requestScreenCapture(lastPath_)) log::info("screenshot: no window to capture");
        m_TakeScreenshot = false;
        // The capture is of this frame: the note shows from the next one, so it is not in the picture.
        if (note) note->setActive(false);
        captureFrame_ = time.frameCount;
        noteDue_ = true;
        return;
    }
    // Read after the capture branch, so a key press is served by the next update.
    if (engine().input().getKeyDown(key_)) m_TakeScreenshot = true;
}

void TakeScreenshotPelmo::showNote() {
    noteDue_ = false;
    if (!note) return;
    const bool saved = !engine().device().headless && lastScreenCaptureSucceeded();
    const std::string& language = GameLanguageManager::getLanguageStr();
    std::string text = UiWords::get(language, saved ? "shotsaved" : "shotfailed");
    if (saved) text += ": " + std::filesystem::path(lastPath_).filename().string();
    Text* label = note->getComponent<Text>();
    if (!label) label = note->getComponentInChildren<Text>(true);
    if (label) label->text = text;
    note->setActive(true);
    // Real time lets the note expire even while game time is frozen.
    noteUntil_ = gameTime().realtimeSinceStartup + double(noteSeconds);
}

}  // namespace bv
