/*
 * Turns input events from devices or a JSON script into the state that one frame of the game
 * reads. A script is checked in full and sorted by frame when it is loaded. At each frame boundary
 * beginFrame retires the last frame's transitions, applies the queued device events and then the
 * script's due events through one shared path, and only then moves the smoothed axes. Events given
 * directly between frames wait in pending flags or marked touches until that boundary. The
 * interface captures what it takes after beginFrame, and finishFrame then fixes the touches left
 * for the game.
 */
#include "platform/core/input.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/core/file_read.h"
#include "platform/core/json_text.h"

namespace bv {
namespace {
struct KeyNameEntry {
    Key key;
    const char* name;
};
// Searched in both directions, so a key needs a row here to be used in a script or written back to
// one. None has no row: keyName gives "none" for it, a name that parse refuses.
constexpr KeyNameEntry kKeyNames[] = {
    {Key::Left, "left"},     {Key::Right, "right"},   {Key::Up, "up"},       {Key::Down, "down"},
    {Key::A, "a"},           {Key::D, "d"},           {Key::W, "w"},         {Key::S, "s"},
    {Key::Space, "space"},   {Key::Return, "return"}, {Key::Escape, "escape"}, {Key::Backspace, "backspace"},
    {Key::F11, "f11"},       {Key::F12, "f12"},       {Key::P, "p"},         {Key::R, "r"},
    {Key::Tab, "tab"},       {Key::F, "f"},           {Key::Pause, "pause"},
};
// At 60 frames per second an axis moves 0.05 a frame, so it takes 20 frames, a third of a second,
// from rest to full.
constexpr float kSensitivity = 3.0f;  // units per second towards a pressed key
constexpr float kGravity = 3.0f;      // units per second back to rest
}  // namespace

Key keyFromName(std::string_view name) {
    for (auto& e : kKeyNames)
        if (name == e.name) return e.key;
    return Key::None;
}

const char* keyName(Key k) {
    for (auto& e : kKeyNames)
        if (e.key == k) return e.name;
    return "none";
}

// Returns false for an unknown name and leaves `out` as it was. Both spellings of cancelled are
// read; toJson writes the one with two l's.
bool touchPhaseFromName(std::string_view n, TouchPhase& out) {
    if (n == "began") out = TouchPhase::Began;
    else if (n == "moved") out = TouchPhase::Moved;
    else if (n == "stationary") out = TouchPhase::Stationary;
    else if (n == "ended") out = TouchPhase::Ended;
    else if (n == "cancelled" || n == "canceled") out = TouchPhase::Canceled;
    else return false;
    return true;
}

// A file that cannot be read leaves here as FileReadError, which is also a std::runtime_error, so
// callers that want to tell a missing file apart must catch it first.
InputScript InputScript::load(const std::string& path) {
    std::string text = readRegularFile(path, file_caps::kInputScript, "input script");
    const std::string name = json_text::clip(path, 200);
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(text);
    } catch (const std::exception& e) {
        throw std::runtime_error(name + ": not valid JSON: " + json_text::clip(e.what(), 240));
    }
    return parse(j, name);
}

// Accepts either a bare array or an object with an "events" array. The first bad event throws, so
// no partly read script is returned.
InputScript InputScript::parse(const nlohmann::json& root, const std::string& src) {
    const nlohmann::json* list = &root;
    if (root.is_object()) {
        if (!root.contains("events")) throw std::runtime_error(src + ": missing \"events\" array");
        list = &root["events"];
    }
    if (!list->is_array()) throw std::runtime_error(src + ": \"events\" must be an array");
    InputScript s;
    s.events_.reserve(list->size());
    for (std::size_t i = 0; i < list->size(); ++i) {
        const auto& e = (*list)[i];
        std::string where = src + ": events[" + std::to_string(i) + "]";
        auto fail = [&](const std::string& field, const std::string& why) -> std::runtime_error {
            return std::runtime_error(where + "." + field + ": " + why);
        };
        if (!e.is_object()) throw std::runtime_error(where + ": must be an object");
        // A frame written as 3.0 is refused too, since the JSON library holds it as a float and
        // not as an integer.
        if (!e.contains("frame") || !e["frame"].is_number_integer() || e["frame"].get<long long>() < 0)
            throw fail("frame", "must be a non-negative integer");
        Event ev;
        ev.frame = e["frame"].get<std::uint64_t>();
        auto readPos = [&](const char* field) {
            if (!e.contains(field)) throw fail(field, "missing");
            const auto& p = e[field];
            if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number())
                throw fail(field, "must be [x, y] in pixels");
            ev.pos = {p[0].get<float>(), p[1].get<float>()};
        };
        // The first field found in this order decides the kind: an event with both "touch" and
        // "key" is a touch, and its "key" is ignored.
        if (e.contains("touch")) {
            ev.kind = Event::TouchEv;
            if (!e["touch"].is_string() || !touchPhaseFromName(e["touch"].get<std::string>(), ev.phase))
                throw fail("touch", "must be began, moved, stationary, ended or cancelled");
            if (e.contains("finger")) {
                if (!e["finger"].is_number_integer()) throw fail("finger", "must be an integer");
                ev.finger = e["finger"].get<int>();
            }
            readPos("pos");
        } else if (e.contains("pointer")) {
            ev.kind = Event::PointerEv;
            std::string st = e["pointer"].is_string() ? e["pointer"].get<std::string>() : "";
            if (st == "down") ev.pointerState = 0;
            else if (st == "held" || st == "move") ev.pointerState = 1;
            else if (st == "up") ev.pointerState = 2;
            else throw fail("pointer", "must be down, held or up");
            readPos("pos");
        } else if (e.contains("key")) {
            ev.kind = Event::KeyEv;
            // The key is stored while it is tested, so the branch needs no second lookup.
            if (!e["key"].is_string() || (ev.key = keyFromName(e["key"].get<std::string>())) == Key::None)
                throw fail("key", "unknown key name");
            if (!e.contains("down") || !e["down"].is_boolean()) throw fail("down", "must be true or false");
            ev.down = e["down"].get<bool>();
        } else if (e.contains("axis")) {
            ev.kind = Event::AxisEv;
            if (!e["axis"].is_string()) throw fail("axis", "must be an axis name");
            ev.name = e["axis"].get<std::string>();
            if (!e.contains("value") || !e["value"].is_number()) throw fail("value", "must be a number");
            // Out-of-range axis values are pulled in rather than refused: 2.5 becomes 1. The
            // slider value further down is kept as written, because its range is not known here.
            ev.value = std::clamp(e["value"].get<float>(), -1.0f, 1.0f);
        } else if (e.contains("press")) {
            ev.kind = Event::PressEv;
            if (!e["press"].is_string()) throw fail("press", "must be an object path");
            ev.name = e["press"].get<std::string>();
        } else if (e.contains("slider")) {
            ev.kind = Event::SliderEv;
            if (!e["slider"].is_string()) throw fail("slider", "must be an object path");
            ev.name = e["slider"].get<std::string>();
            if (!e.contains("value") || !e["value"].is_number()) throw fail("value", "must be a number");
            ev.value = e["value"].get<float>();
        } else if (e.contains("stick")) {
            ev.kind = Event::StickEv;
            readPos("stick");
            // Written as a negated test so that a NaN, for which both comparisons are false, is
            // refused as well.
            if (!(std::fabs(ev.pos.x) <= 1 && std::fabs(ev.pos.y) <= 1)) throw fail("stick", "must be [x, y] within -1..1");
        } else if (e.contains("screen")) {
            ev.kind = Event::ScreenEv;
            readPos("screen");
            if (!(ev.pos.x >= 1 && ev.pos.y >= 1 && ev.pos.x <= 16384 && ev.pos.y <= 16384))
                throw fail("screen", "must be [width, height] in pixels, 1 to 16384");
        } else if (e.contains("focus")) {
            ev.kind = Event::FocusEv;
            if (!e["focus"].is_boolean()) throw fail("focus", "must be true or false");
            ev.down = e["focus"].get<bool>();
        } else {
            throw std::runtime_error(where + ": needs one of touch, pointer, key, axis, press, slider, stick, screen, focus");
        }
        s.events_.push_back(std::move(ev));
    }
    // beginFrame walks the events with one forward cursor, so they must be in frame order. The
    // sort is stable because a key's down and up in the same frame must be applied in the order
    // they were written.
    std::stable_sort(s.events_.begin(), s.events_.end(),
                     [](const Event& a, const Event& b) { return a.frame < b.frame; });
    return s;
}

nlohmann::json InputScript::toJson(const std::vector<Event>& events) {
    // Indexed by the enum's value, so the names must stay in the order of TouchPhase; the next
    // table follows the pointer states 0, 1 and 2 in the same way.
    static const char* const kPhases[] = {"began", "moved", "stationary", "ended", "cancelled"};
    static const char* const kPointer[] = {"down", "held", "up"};
    nlohmann::json out = nlohmann::json::array();
    for (const Event& e : events) {
        nlohmann::json j = {{"frame", e.frame}};
        const nlohmann::json pos = {e.pos.x, e.pos.y};
        switch (e.kind) {
        case Event::TouchEv:
            j["touch"] = kPhases[int(e.phase)];
            j["finger"] = e.finger;
            j["pos"] = pos;
            break;
        case Event::PointerEv:
            j["pointer"] = kPointer[std::clamp(e.pointerState, 0, 2)];
            j["pos"] = pos;
            break;
        case Event::KeyEv:
            j["key"] = keyName(e.key);
            j["down"] = e.down;
            break;
        case Event::AxisEv:
            j["axis"] = e.name;
            j["value"] = e.value;
            break;
        case Event::PressEv: j["press"] = e.name; break;
        case Event::SliderEv:
            j["slider"] = e.name;
            j["value"] = e.value;
            break;
        case Event::StickEv: j["stick"] = pos; break;
        case Event::ScreenEv: j["screen"] = pos; break;
        case Event::FocusEv: j["focus"] = e.down; break;
        }
        out.push_back(std::move(j));
    }
    return out;
}

Input::Input() {
    touches_.reserve(16);
    visible_.reserve(16);
    uiActions_.reserve(8);
    queue_.reserve(64);
}

// The script and its position, the recording, the held flag and the last pointer position are left
// as they are.
void Input::reset() {
    keys_.fill(false);
    down_.fill(false);
    pendingDown_.fill(false);
    axes_ = {};
    stick_ = {};
    touches_.clear();
    visible_.clear();
    pointerCaptured_ = false;
    pointerDown_ = pointerHeld_ = pointerUp_ = false;
    pendingPointerDown_ = pendingPointerUp_ = false;
    uiActions_.clear();
    queue_.clear();
}

// A press is noted only when the key was up, so keyboard repeats do not count as new presses. The
// note outlives the release: a key pressed and released between two frames still reads as pressed
// down in the next frame, though no longer as held.
void Input::keyEvent(Key k, bool down) {
    // Count equals the length of the key arrays, so using it as an index would run past their end.
    if (k == Key::None || k == Key::Count) return;
    if (down && !keys_[int(k)]) pendingDown_[int(k)] = true;
    keys_[int(k)] = down;
}

// Movement adds up until the next boundary: a touch at x 10 reported at 14 and then at 20 has
// moved 10, not 6. Events applied inside beginFrame leave `reported` false, so the next boundary
// ages them; direct reports set it, so that boundary keeps them for the coming frame.
void Input::touchEvent(int finger, TouchPhase phase, Vec2 pos) {
    for (auto& t : touches_) {
        if (t.fingerId != finger) continue;
        // A device's first report since the last frame began: that frame saw the touch's phase
        // and movement, so they start afresh for the coming one, as the frame boundary does.
        if (!t.reported && !inBeginFrame_) {
            t.phase = TouchPhase::Stationary;
            t.deltaPosition = {};
        }
        if (!inBeginFrame_) t.reported = true;
        t.deltaPosition += pos - t.position;
        t.position = pos;
        // A touch that began this frame reports Began even if it also moved.
        if (t.phase != TouchPhase::Began || phase == TouchPhase::Ended || phase == TouchPhase::Canceled)
            t.phase = phase;
        return;
    }
    // A lift of a finger that is not tracked has nothing to end. Other phases start a touch, and
    // it reports Began even if the device said Moved.
    if (phase == TouchPhase::Ended || phase == TouchPhase::Canceled) return;
    Touch t;
    t.fingerId = finger;
    t.phase = TouchPhase::Began;
    t.position = pos;
    t.reported = !inBeginFrame_;
    touches_.push_back(t);
}

// State 1 only moves the position. Press and release are kept as separate flags, so a click that
// fits between two frames shows both in the same frame.
void Input::pointerEvent(int state, Vec2 pos) {
    pointerPos_ = pos;
    if (state == 0) {
        pendingPointerDown_ = true;
        pointerHeld_ = true;
    } else if (state == 2) {
        pendingPointerUp_ = true;
        pointerHeld_ = false;
    }
}

// Zero removes the override and hands the axis back to the stick and the keys, so a script ends
// its hold on an axis with a value of 0.
void Input::setAxisOverride(std::string_view name, float v) {
    int i = name == "Horizontal" ? 0 : (name == "Vertical" ? 1 : -1);
    if (i < 0) return;
    axes_[std::size_t(i)].override = v;
    axes_[std::size_t(i)].overridden = v != 0.0f;
}

// Gives -1, 0 or 1. Opposite keys cancel out, and an arrow together with its letter key still
// counts once.
float Input::rawKeys(int axis) const {
    float v = 0;
    if (axis == 0) {
        if (keys_[int(Key::Right)] || keys_[int(Key::D)]) v += 1;
        if (keys_[int(Key::Left)] || keys_[int(Key::A)]) v -= 1;
    } else {
        if (keys_[int(Key::Up)] || keys_[int(Key::W)]) v += 1;
        if (keys_[int(Key::Down)] || keys_[int(Key::S)]) v -= 1;
    }
    return v;
}

void Input::beginFrame(std::uint64_t frame, float dt) {
    // Last frame's transitions end; touches that ended leave. What a device reported after the
    // last frame's updates (a touch that landed, moved or lifted) is this frame's to see.
    touches_.erase(std::remove_if(touches_.begin(), touches_.end(),
                                  [](const Touch& t) {
                                      return !t.reported &&
                                             (t.phase == TouchPhase::Ended || t.phase == TouchPhase::Canceled);
                                  }),
                   touches_.end());
    // Clearing the mark here means a touch reported before this frame keeps its phase for exactly
    // one boundary and is aged at the next, unless it is reported again.
    for (auto& t : touches_) {
        if (!t.reported) {
            t.phase = TouchPhase::Stationary;
            t.deltaPosition = {};
        }
        t.reported = false;
    }
    // The interface keeps the pointer from the press to the frame that handles its release; a
    // release that a device delivered before this frame is still to be handled.
    if (pointerUp_ || (!pointerHeld_ && !pendingPointerUp_)) pointerCaptured_ = false;
    // Must come before the events below, since apply sets down_ itself and a later copy would wipe
    // those presses.
    down_ = pendingDown_;
    pendingDown_.fill(false);
    inBeginFrame_ = true;
    // The devices' events since the last frame, then the script's for this one.
    for (InputScript::Event& e : queue_) {
        // Stamped before apply, which copies the event into the recording.
        e.frame = frame;
        apply(e);
    }
    queue_.clear();
    const auto& ev = script_.events();
    // Takes earlier frames as well, so events are caught up if frame numbers skip: after a jump
    // from 4 to 7, those of 5 and 6 are applied now. The recording then gets 7, the frame in which
    // they took effect.
    while (scriptPos_ < ev.size() && ev[scriptPos_].frame <= frame) {
        const auto& e = ev[scriptPos_++];
        apply(e);
        if (recording_) recorded_.back().frame = frame;
    }
    inBeginFrame_ = false;
    // Handed over after the events, so a press from the queue or the script is seen in this frame
    // and not the next.
    pointerDown_ = pendingPointerDown_;
    pointerUp_ = pendingPointerUp_;
    pendingPointerDown_ = pendingPointerUp_ = false;
    // Runs after the keys have changed, so a new press moves its axis in the same frame. With the
    // axis at 0.6 and only Left down, the value drops to 0 and then goes to -0.05 for a dt of
    // 1/60.
    for (int i = 0; i < 2; ++i) {
        Axis& a = axes_[std::size_t(i)];
        float raw = rawKeys(i);
        if (raw != 0) {
            if (raw * a.value < 0) a.value = 0;  // snap on reversal
            a.value = mathf::moveTowards(a.value, raw, kSensitivity * dt);
        } else {
            a.value = mathf::moveTowards(a.value, 0.0f, kGravity * dt);
        }
    }
}

// The one path for queued and scripted events, which is what makes a recording complete for both.
// Direct calls such as keyEvent do not pass through here and are not recorded.
void Input::apply(const InputScript::Event& e) {
    if (recording_) recorded_.push_back(e);
    switch (e.kind) {
    case InputScript::Event::TouchEv: touchEvent(e.finger, e.phase, e.pos); break;
    case InputScript::Event::PointerEv: pointerEvent(e.pointerState, e.pos); break;
    case InputScript::Event::KeyEv:
        if (e.key == Key::None || e.key == Key::Count) break;
        // Sets down_ directly instead of calling keyEvent, whose pending flag would show the press
        // one frame late.
        if (e.down && !keys_[int(e.key)]) down_[int(e.key)] = true;
        keys_[int(e.key)] = e.down;
        break;
    case InputScript::Event::AxisEv: setAxisOverride(e.name, e.value); break;
    case InputScript::Event::PressEv: uiActions_.push_back({UiAction::Press, e.name, 0}); break;
    case InputScript::Event::SliderEv: uiActions_.push_back({UiAction::SetSlider, e.name, e.value}); break;
    case InputScript::Event::StickEv: stick_ = e.pos; break;
    case InputScript::Event::ScreenEv:
    case InputScript::Event::FocusEv:
        // Calling an empty std::function throws, so without a handler these events are dropped,
        // though still recorded.
        if (system_) system_(e);
        break;
    }
}

// The mark stays until the touch is removed, so a finger that landed on a button stays hidden from
// the game when it slides off.
void Input::captureTouch(int fingerId) {
    for (auto& t : touches_)
        if (t.fingerId == fingerId) t.captured = true;
}

// The game reads copies made here, so a capture made later shows only after the next call. It has
// to run every frame, or the game keeps seeing the previous frame's touches.
void Input::finishFrame() {
    visible_.clear();
    for (auto& t : touches_)
        if (!t.captured) visible_.push_back(t);
}

// An override wins outright; otherwise the stronger of stick and keys is taken, sign included. A
// stick at -0.4 beats a key value of 0.25 and gives -0.4, and on a tie the keys win.
float Input::getAxis(std::string_view name) const {
    int i = name == "Horizontal" ? 0 : (name == "Vertical" ? 1 : -1);
    if (i < 0 || held_) return 0;
    const Axis& a = axes_[std::size_t(i)];
    if (a.overridden) return a.override;
    float s = i == 0 ? stick_.x : stick_.y;
    if (std::fabs(s) > std::fabs(a.value)) return s;
    return a.value;
}

// Same order of choice as getAxis, but with the keys unsmoothed: a pressed key counts as a full 1
// at once, so it wins over a stick at 0.7.
float Input::getAxisRaw(std::string_view name) const {
    int i = name == "Horizontal" ? 0 : (name == "Vertical" ? 1 : -1);
    if (i < 0 || held_) return 0;
    const Axis& a = axes_[std::size_t(i)];
    if (a.overridden) return a.override;
    float s = i == 0 ? stick_.x : stick_.y;
    float k = rawKeys(i);
    return std::fabs(s) > std::fabs(k) ? s : k;
}

}  // namespace bv

