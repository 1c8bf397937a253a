/*
 * Measures the frame rate by counting updates against real time, draws it as a screen label, and
 * lets a key or a settings button show or hide it. The key and the button only write a store
 * value; FpsToggle reads that value back on every update and enables or disables the FPSShow on
 * its own object, so both reach the label the same way when they name the same store key.
 */
#include "frontend/fps_show.h"

#include <algorithm>
#include <cmath>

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

float FPSShow::scale() {
    // As the game's canvases scale: a 1280 x 720 reference, width and height weighed evenly.
    const Device& d = engine().device();
    // At 1920 x 1080 the scale is sqrt(1.5 * 1.5) = 1.5. The floor of 1 keeps a zero-sized device
    // from making it 0.
    const float w = float(std::max(1, d.screenWidth)), h = float(std::max(1, d.screenHeight));
    return std::sqrt((w / 1280.0f) * (h / 720.0f));
}

Rect FPSShow::labelRect() {
    const Device& d = engine().device();
    const float s = scale();
    // Under the top row's right-hand label (the gold, the title's language badge), from its
    // left edge: clear of the hold countdown in the middle and of the gold in portrait.
    // Rects count y from the bottom.
    return Rect{float(d.screenWidth) - 206 * s, float(d.screenHeight) - 72 * s - 30 * s, 190 * s, 30 * s};
}

int FPSShow::fontSize() { return std::max(10, int(std::lround(22 * scale()))); }

std::string FPSShow::labelText() const { return "FPS: " + formatNumber(m_FPS); }

void FPSShow::onLoad() { gameTime().targetFrameRate = kTargetFrameRate; }

void FPSShow::onStart() { m_LastUpdateShowTime = float(gameTime().realtimeSinceStartup); }

void FPSShow::update() {
    ++m_FrameUpdate;
    const float now = float(gameTime().realtimeSinceStartup);
    if (now - m_LastUpdateShowTime >= m_UpdateShowDeltaTime) {
        // Divides by the time that really passed, not by the interval: one 20 ms frame against a
        // 0.01 s interval gives 1 / 0.02 = 50.
        m_FPS = float(m_FrameUpdate) / (now - m_LastUpdateShowTime);
        m_FrameUpdate = 0;
        m_LastUpdateShowTime = now;
    }
}

void FPSShow::onInterface(InterfacePass& pass) {
    const std::string text = labelText();
    pass.label(labelRect(), text, fontSize(), Color{1, 1, 1, 1});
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
            // Real time runs on while the label is off; without this restart, 10 s hidden would
            // make the first rate about 1 / 10 = 0.1.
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

// defaultOn counts only while the key is absent, so with it set the first press stores 0.
// FpsToggle reads an absent value as off, so a switch on the same key needs defaultOn false to
// agree with it.
bool FpsSwitch::isOn() const { return engine().store().getInt(storeKey, defaultOn ? 1 : 0) != 0; }

void FpsSwitch::update() {
    const int state = isOn() ? 1 : 0;
    const std::string& language = GameLanguageManager::getLanguageStr();
    // shownState_ starts at -1, which matches neither state, so the first update always writes the
    // colour and the word.
    if (state == shownState_ && language == shownLanguage_) return;
    shownState_ = state;
    shownLanguage_ = language;
    if (auto* img = gameObject().getComponent<Image>()) img->color = state ? onColor : offColor;
    if (auto* text = gameObject().getComponentInChildren<Text>(true)) text->text = UiWords::get(language, state ? "on" : "off");
}

}  // namespace bv
