#include "frontend/screenshot_tool.h"

#include <cstdint>
#include <filesystem>

#include "platform/core/engine.h"
#include "platform/core/log.h"
#include "platform/render/visual.h"

namespace bv {

void TakeScreenshotPelmo::describe(TypeBuilder<TakeScreenshotPelmo>& t) {
    t.field("fileName", &TakeScreenshotPelmo::fileName)
        .field("folder", &TakeScreenshotPelmo::folder)
        .op("OnTakeScreenshotButtonPressed", &TakeScreenshotPelmo::OnTakeScreenshotButtonPressed);
}

std::string TakeScreenshotPelmo::capturePath() const {
    std::filesystem::path dir = folder;
    if (dir.empty()) {
        const std::string& store = engine().store().path();
        dir = store.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(store).parent_path();
        dir /= "screenshots";
    }
    std::string stem = fileName;
    for (char& c : stem) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '-';
        if (!keep) c = '_';
    }
    stem += std::to_string(std::int64_t(gameTime().time));
    return (dir / (stem + ".png")).string();
}

void TakeScreenshotPelmo::onLoad() { m_IsFeatureDisable = true; }

void TakeScreenshotPelmo::update() {
    if (m_IsFeatureDisable) return;
    if (m_TakeScreenshot) {
        lastPath_ = capturePath();
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(lastPath_).parent_path(), ec);
        if (!requestScreenCapture(lastPath_)) log::info("screenshot: no window to capture");
        m_TakeScreenshot = false;
        return;
    }
    if (engine().input().getKeyDown(Key::F)) m_TakeScreenshot = true;
}

}  // namespace bv
