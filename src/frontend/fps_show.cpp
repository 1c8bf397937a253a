#include "frontend/fps_show.h"

#include "lang/multi_lang.h"
#include "lang/text_format.h"
#include "lang/ui_words.h"
#include "platform/core/engine.h"
#include "platform/core/loader.h"
#include "platform/core/log.h"
#include "platform/core/store.h"

namespace bv {

void FPSShow::describe(TypeBuilder<FPSShow>& t) {
    t.field("m_UpdateShowDeltaTime", &FPSShow::m_UpdateShowDeltaTime);
}

Rect FPSShow::labelRect() {
    const Device& d = engine().device();
    // The label's top edge is at the top of the screen; rects count y from the bottom.
    return Rect{float(d.screenWidth / 2), float(d.screenHeight - 100), 100, 100};
}

std::string FPSShow::labelText() const { return "FPS: " + formatNumber(m_FPS); }

void FPSShow::onLoad() { gameTime().targetFrameRate = kTargetFrameRate; }

void FPSShow::onStart() { m_LastUpdateShowTime = float(gameTime().realtimeSinceStartup); }

void FPSShow::update() {
    ++m_FrameUpdate;
    const float now = float(gameTime().realtimeSinceStartup);
    if (now - m_LastUpdateShowTime >= m_UpdateShowDeltaTime) {
        m_FPS = float(m_FrameUpdate) / (now - m_LastUpdateShowTime);
        m_FrameUpdate = 0;
        m_LastUpdateShowTime = now;
    }
}

void FPSShow::onInterface(InterfacePass& pass) {
    const std::string text = labelText();
    pass.label(labelRect(), text, 24, Color{1, 1, 1, 1});
    log::info(text);
}

void FpsToggle::describe(TypeBuilder<FpsToggle>& t) {
    t.field("key", &FpsToggle::key).field("storeKey", &FpsToggle::storeKey);
}

bool FpsToggle::shown(const Store& store, const std::string& storeKey) { return store.getInt(storeKey, 0) != 0; }

void FpsToggle::flip(Store& store, const std::string& storeKey) {
    store.setInt(storeKey, shown(store, storeKey) ? 0 : 1);
}

void FpsToggle::onLoad() {
    key_ = keyFromName(key);
    if (key_ == Key::None)
        throw SceneError(gameObject().path() + ": FpsToggle.key: '" + key + "' is not a key name");
    fps_ = gameObject().getComponent<FPSShow>();
    apply();
}

void FpsToggle::update() {
    if (engine().input().getKeyDown(key_)) flip(engine().store(), storeKey);
    apply();
}

void FpsToggle::apply() {
    const bool on = shown(engine().store(), storeKey);
    if (fps_ && fps_->enabled() != on) {
        fps_->setEnabled(on);
        // Measured afresh from the moment it shows.
        if (on) {
            fps_->m_FrameUpdate = 0;
            fps_->m_LastUpdateShowTime = float(gameTime().realtimeSinceStartup);
        }
    }
}

void FpsSwitch::describe(TypeBuilder<FpsSwitch>& t) {
    t.field("storeKey", &FpsSwitch::storeKey)
        .field("defaultOn", &FpsSwitch::defaultOn)
        .field("onColor", &FpsSwitch::onColor)
        .field("offColor", &FpsSwitch::offColor)
        .op("toggle", &FpsSwitch::toggle);
}

void FpsSwitch::toggle() { engine().store().setInt(storeKey, isOn() ? 0 : 1); }

bool FpsSwitch::isOn() const { return engine().store().getInt(storeKey, defaultOn ? 1 : 0) != 0; }

void FpsSwitch::update() {
    const int state = isOn() ? 1 : 0;
    const std::string& language = GameLanguageManager::getLanguageStr();
    if (state == shownState_ && language == shownLanguage_) return;
    shownState_ = state;
    shownLanguage_ = language;
    if (auto* img = gameObject().getComponent<Image>()) img->color = state ? onColor : offColor;
    if (auto* text = gameObject().getComponentInChildren<Text>(true)) text->text = UiWords::get(language, state ? "on" : "off");
}

}  // namespace bv
