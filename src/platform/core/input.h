#pragma once
// The input service: keys, named axes, touches and the pointer, fed by devices or by an
// input script. Positions are pixels with the origin at the lower-left corner.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/core/math.h"

namespace bv {

enum class Key : int {
    None = 0, Left, Right, Up, Down, A, D, W, S, Space, Return, Escape, Backspace, F11, F12, P, R, Tab, F,
    Pause,  // the keyboard's Pause key and a controller's Start
    Count
};
Key keyFromName(std::string_view name);  // "left", "a", "escape", "f11", ... ; None when unknown
const char* keyName(Key k);

enum class TouchPhase { Began, Moved, Stationary, Ended, Canceled };
bool touchPhaseFromName(std::string_view name, TouchPhase& out);

struct Touch {
    int fingerId = 0;
    TouchPhase phase = TouchPhase::Began;
    Vec2 position;       // pixels, origin lower left
    Vec2 deltaPosition;  // pixels moved since the last frame
    bool captured = false;  // landed on the interface: the arena does not see it
    // Reported by a device since the last frame began: its phase and movement are for the
    // coming frame (a window delivers its events before the frame that handles them).
    bool reported = false;
};

// A request from a script or a controller to act on a UI object by path.
struct UiAction {
    enum Kind { Press, SetSlider } kind = Press;
    std::string path;
    float value = 0;
};

// Timed input events by frame number, from a JSON file (see docs/input-scripts.md). The file is
// parsed as it is read and each event kept in 16 bytes, names (axes, object paths) once in a
// table, so a long script costs memory in proportion to its events, not to its text.
class InputScript {
public:
    // One event as a device or a script delivers it.
    struct Event {
        std::uint64_t frame = 0;
        // StickEv: a controller's stick at `pos`. ScreenEv: the screen became `pos` pixels
        // (width, height). FocusEv: the window lost (`down` false) or regained focus.
        enum Kind { TouchEv, PointerEv, KeyEv, AxisEv, PressEv, SliderEv, StickEv, ScreenEv, FocusEv } kind = TouchEv;
        int finger = 0;
        TouchPhase phase = TouchPhase::Began;
        int pointerState = 0;  // 0 down, 1 held, 2 up
        Vec2 pos;
        Key key = Key::None;
        bool down = false;
        std::string name;  // axis name or UI object path
        float value = 0;
    };
    // An event as a script keeps it.
    struct Stored {
        std::uint32_t frame = 0;
        std::uint8_t kind = 0;  // Event::Kind
        std::uint8_t code = 0;  // TouchEv: the phase; PointerEv: the state; KeyEv: the key
        std::int16_t aux = 0;   // TouchEv: the finger; KeyEv, FocusEv: `down`
        union {
            struct {
                float x, y;
            } pos;  // TouchEv, PointerEv, StickEv, ScreenEv
            struct {
                std::uint32_t name;  // index into names()
                float value;
            } named;  // AxisEv, PressEv, SliderEv
        } u{};
    };
    static constexpr std::uint64_t kLastFrame = UINT32_MAX;
    static constexpr int kMinFinger = INT16_MIN, kMaxFinger = INT16_MAX;

    // Throws std::runtime_error naming the file, the event index and the field (a FileReadError
    // when the file cannot be read). `top`, when given, receives the file's top-level fields
    // other than "events" (a recording's header), or an empty object for a bare array.
    static InputScript load(const std::string& path, nlohmann::json* top = nullptr);
    static InputScript parse(const nlohmann::json& j, const std::string& sourceName);
    static InputScript parseText(std::string_view text, const std::string& sourceName, nlohmann::json* top = nullptr);
    // The events as the "events" array of a script file, which parse() reads back as they were.
    static nlohmann::json toJson(const std::vector<Event>& events);

    // Sorted by frame; events of one frame in file order.
    std::size_t size() const { return events_.size(); }
    bool empty() const { return events_.empty(); }
    std::uint64_t frameAt(std::size_t i) const { return events_[i].frame; }
    Event event(std::size_t i) const;
    const std::vector<Stored>& stored() const { return events_; }
    const std::vector<std::string>& names() const { return names_; }

private:
    friend class ScriptReader;
    std::vector<Stored> events_;
    std::vector<std::string> names_;
};

class Input {
public:
    Input();

    // Frame boundary: advances the phases that the last frame saw (Began -> Stationary, Ended
    // touches leave) and keeps those devices reported since, applies the script's events for
    // `frame`, and moves the smoothed axes by `dt` real seconds.
    void beginFrame(std::uint64_t frame, float dt);

    // While held (the game is paused), the game's readers below see no key, axis, touch or
    // pointer; the interface still takes touches and the pointer, and the raw readers see all.
    void setHeld(bool held) { held_ = held; }
    bool held() const { return held_; }

    // Keyboard --------------------------------------------------------------
    bool getKey(Key k) const { return !held_ && keys_[int(k)]; }
    bool getKeyDown(Key k) const { return !held_ && down_[int(k)]; }
    bool rawKey(Key k) const { return keys_[int(k)]; }
    bool rawKeyDown(Key k) const { return down_[int(k)]; }
    Vec2 rawStick() const { return stick_; }  // a controller's stick or d-pad, held or not
    // "Horizontal" (left/right arrows, A/D, stick x) and "Vertical" (up/down, W/S, stick y):
    // keys rise and fall at 3 units per second and snap to 0 on reversal; a stick or a
    // scripted value is taken as it is. Unknown names give 0.
    float getAxis(std::string_view name) const;
    float getAxisRaw(std::string_view name) const;

    // Touches and pointer ------------------------------------------------------
    // Touches and the pointer that the interface took (a press on a button) are hidden here.
    int touchCount() const { return held_ ? 0 : int(visible_.size()); }
    const Touch& touch(int i) const { return visible_[std::size_t(i)]; }
    bool mouseButtonDown() const { return pointerDown_ && !pointerCaptured_ && !held_; }
    bool mouseButton() const { return pointerHeld_ && !pointerCaptured_ && !held_; }
    bool mouseButtonUp() const { return pointerUp_ && !pointerCaptured_ && !held_; }
    Vec2 mousePosition() const { return pointerPos_; }
    // Every touch, captured or not, and the raw pointer (for the interface itself).
    const std::vector<Touch>& allTouches() const { return touches_; }
    bool rawPointerDown() const { return pointerDown_; }
    bool rawPointerHeld() const { return pointerHeld_; }
    bool rawPointerUp() const { return pointerUp_; }
    void captureTouch(int fingerId);
    void capturePointer() { pointerCaptured_ = true; }
    bool pointerCaptured() const { return pointerCaptured_; }
    // After the interface has seen this frame's input: fixes what the arena sees.
    void finishFrame();

    // Device side (SDL backend, tests) ---------------------------------------
    // A device event for the next frame: applied in beginFrame before the script's events of
    // that frame, exactly as a script event is, so a recorded run replays the same.
    void queue(const InputScript::Event& e) { queue_.push_back(e); }
    // Applies screen and focus events (the engine sets the device's size and tells the scene).
    void setSystemHandler(std::function<void(const InputScript::Event&)> f) { system_ = std::move(f); }
    // While on, every event beginFrame applies (devices' and the script's) is kept with its frame.
    void setRecording(bool on) {
        recording_ = on;
        if (on) recorded_.reserve(4096);
    }
    const std::vector<InputScript::Event>& recorded() const { return recorded_; }
    // The calls below act at once, between frames.
    void keyEvent(Key k, bool down);
    void touchEvent(int finger, TouchPhase phase, Vec2 pos);
    void pointerEvent(int state, Vec2 pos);  // 0 down, 1 move while held or hover, 2 up
    void setStick(Vec2 v) { stick_ = v; }
    void setAxisOverride(std::string_view name, float v);
    std::vector<UiAction>& uiActions() { return uiActions_; }
    // Clears all device state (a new scene keeps nothing pressed).
    void reset();

    void setScript(InputScript s) { script_ = std::move(s); scriptPos_ = 0; }
    const InputScript& script() const { return script_; }
    bool hasScript() const { return !script_.empty(); }
    // Frames of the script not yet reached.
    bool scriptDone() const { return scriptPos_ >= script_.size(); }

private:
    struct Axis {
        float value = 0;
        float override = 0;
        bool overridden = false;
    };
    float rawKeys(int axis) const;
    void apply(const InputScript::Event& e);

    std::array<bool, int(Key::Count)> keys_{};
    std::array<bool, int(Key::Count)> down_{};
    std::array<bool, int(Key::Count)> pendingDown_{};
    std::array<Axis, 2> axes_{};
    Vec2 stick_;
    std::vector<Touch> touches_;
    std::vector<Touch> visible_;
    bool pointerCaptured_ = false;
    bool held_ = false;
    bool pointerDown_ = false, pointerHeld_ = false, pointerUp_ = false;
    bool pendingPointerDown_ = false, pendingPointerUp_ = false;
    Vec2 pointerPos_;
    std::vector<UiAction> uiActions_;
    InputScript script_;
    std::size_t scriptPos_ = 0;
    std::vector<InputScript::Event> queue_;
    std::function<void(const InputScript::Event&)> system_;
    bool recording_ = false;
    std::vector<InputScript::Event> recorded_;
    bool inBeginFrame_ = false;  // the frame boundary is applying the script's events
};

}  // namespace bv
