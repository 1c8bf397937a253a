#pragma once
// The frame-rate label, measured on real time so it goes on while the world is frozen. It
// also fixes the game's target frame rate. Beside it, the switch that shows or hides it by a
// key and a store value, and the settings window's button for that value.
#include <string>

#include "platform/core/input.h"
#include "platform/core/reflect.h"
#include "platform/core/ui.h"
#include "progression/store_keys.h"

namespace bv {

class Store;

class FPSShow : public Component {
    BV_COMPONENT(FPSShow)
    static void describe(TypeBuilder<FPSShow>& t);

    static constexpr int kTargetFrameRate = 100;  // frames per second

    float m_LastUpdateShowTime = 0;      // real seconds since start-up
    float m_UpdateShowDeltaTime = 0.01f;  // seconds between two measurements, at least
    int m_FrameUpdate = 0;
    float m_FPS = 0;

    // Where the label goes: under the top row's right-hand label, 190 x 30 reference pixels
    // 72 under the top edge and 206 in from the right, and its text's size (22 reference pixels).
    static Rect labelRect();
    static int fontSize();
    static float scale();  // screen pixels per reference pixel, as the game's canvases have it
    // "FPS: " and the last measured rate.
    std::string labelText() const;

    void onLoad() override;
    void onStart() override;
    void update() override;
    void onInterface(InterfacePass& pass) override;
};

// On the FPSShow's object: the label shows while the store value `storeKey` is not 0 (it is
// off by default), and `key` flips that value. The FPSShow keeps setting the target frame rate
// either way, since its load pass runs before this one switches it off.
class FpsToggle : public Component {
    BV_COMPONENT(FpsToggle)
    static void describe(TypeBuilder<FpsToggle>& t);

    std::string key = "f";  // a key name of the input scripts
    std::string storeKey = keys::kShowFps;

    static bool shown(const Store& store, const std::string& storeKey);
    static void flip(Store& store, const std::string& storeKey);

    void onLoad() override;
    void update() override;

private:
    void apply();
    Key key_ = Key::None;
    FPSShow* fps_ = nullptr;
};

// A settings window's button for the same store value, or another on/off one (`storeKey`; the
// smoothing switch sets it to keys::kSmoothing, with `defaultOn`): its press flips it, and its
// label (the first Text below it) reads On or Off in the game's language, its Image in the
// matching colour.
class FpsSwitch : public Component {
    BV_COMPONENT(FpsSwitch)
    static void describe(TypeBuilder<FpsSwitch>& t);

    std::string storeKey = keys::kShowFps;
    bool defaultOn = false;  // what the switch reads while the store holds no value for storeKey
    Color onColor{0.18f, 0.62f, 0.43f, 1};
    Color offColor{0.29f, 0.33f, 0.41f, 1};

    void toggle();
    bool isOn() const;
    void update() override;

private:
    int shownState_ = -1;  // 0 off, 1 on, as last written to the label
    std::string shownLanguage_;
};

}  // namespace bv
