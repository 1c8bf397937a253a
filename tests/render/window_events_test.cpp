// SDL events into the engine through WindowEvents: the key and controller mapping, the
// pointer and touches in pixels from the lower left, quit and minimise.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/engine.h"
#include "platform/render/window.h"
#include "platform/render/window_events.h"

using namespace bv;

namespace {

// Synthetic SDL events go through the real SDL queue, and the tests check what the engine's input
// reports after them. SetUp opens an offscreen window and joins it to the engine through
// WindowEvents, or skips the test if no window can be made. The key, button and finger helpers
// fill in an SDL_Event and hand it to push, which queues it, polls and begins the next frame, so
// expectations may follow directly. Tests that need to look between poll and frame do those steps
// by hand. All of them share one engine and one rising frame number per test.
class WindowEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to be set before the window is created, because SDL reads it when its video
        // subsystem starts. The final 1 replaces any value already in the environment.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        window_ = gfx::Window::create(320, 240, false, false, &error_);
        if (!window_) GTEST_SKIP() << "no window here: " << error_;
        events_ = std::make_unique<gfx::WindowEvents>(*window_, e_);
        events_->poll();  // whatever the new window queued
    }
    // Also runs after a skipped SetUp, when both pointers are null and the resets do nothing. The
    // event source goes first because it was built on the window.
    void TearDown() override {
        events_.reset();
        window_.reset();
    }

    // The event, polled, then the frame boundary at which the input takes it.
    void push(SDL_Event ev) {
        ev.common.timestamp = SDL_GetTicks();
        // A return of 1 means queued; 0 means an event filter dropped it and a negative value is
        // an error. A failed ASSERT leaves only this helper, so the calling test carries on.
        ASSERT_EQ(SDL_PushEvent(&ev), 1) << SDL_GetError();
        events_->poll();
        // Incremented before use, so the first push of a test runs as frame 1.
        e_.input().beginFrame(++frame_, 0.0f);
    }
    // Only the scancode is filled in and the keycode stays 0, so the mapping is exercised by
    // physical key.
    void key(SDL_Scancode s, bool down, bool repeat = false) {
        SDL_Event ev{};
        ev.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        ev.key.keysym.scancode = s;
        ev.key.repeat = repeat ? 1 : 0;
        push(ev);
    }
    void button(Uint8 b, bool down) {
        SDL_Event ev{};
        ev.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
        ev.cbutton.button = b;
        push(ev);
    }
    // SDL gives finger positions as fractions of the window from its upper left, so y = 0.75 is a
    // quarter of the height above the bottom.
    void finger(Uint32 type, SDL_FingerID id, float x, float y) {
        SDL_Event ev{};
        ev.type = type;
        ev.tfinger.fingerId = id;
        ev.tfinger.x = x;
        ev.tfinger.y = y;
        push(ev);
    }
    // Adds up the bools from getKey, starting at 1 to leave out the enumerator with value 0. A
    // total of 1 beside the expected key shows that no second key went down with it.
    int keysHeld() {
        int n = 0;
        for (int k = 1; k < int(Key::Count); ++k) n += e_.input().getKey(Key(k));
        return n;
    }

    // Declared before events_ so that it outlives it: members are destroyed in reverse order.
    Engine e_;
    std::uint64_t frame_ = 0;
    std::unique_ptr<gfx::Window> window_;
    std::unique_ptr<gfx::WindowEvents> events_;
    std::string error_;
};

TEST_F(WindowEventsTest, KeysAndControllerButtonsPressTheirKeys) {
    const struct {
        SDL_Scancode scancode;
        Key key;
    } keys[] = {{SDL_SCANCODE_LEFT, Key::Left},       {SDL_SCANCODE_RIGHT, Key::Right},
                {SDL_SCANCODE_UP, Key::Up},           {SDL_SCANCODE_DOWN, Key::Down},
                {SDL_SCANCODE_A, Key::A},             {SDL_SCANCODE_D, Key::D},
                {SDL_SCANCODE_W, Key::W},             {SDL_SCANCODE_S, Key::S},
                {SDL_SCANCODE_SPACE, Key::Space},     {SDL_SCANCODE_RETURN, Key::Return},
                {SDL_SCANCODE_KP_ENTER, Key::Return}, {SDL_SCANCODE_ESCAPE, Key::Escape},
                {SDL_SCANCODE_AC_BACK, Key::Escape},  {SDL_SCANCODE_BACKSPACE, Key::Backspace},
                {SDL_SCANCODE_F12, Key::F12},         {SDL_SCANCODE_F, Key::F},
                {SDL_SCANCODE_P, Key::P},             {SDL_SCANCODE_R, Key::R},
                {SDL_SCANCODE_TAB, Key::Tab},         {SDL_SCANCODE_PAUSE, Key::Pause}};
    for (const auto& k : keys) {
        SCOPED_TRACE(keyName(k.key));
        key(k.scancode, true);
        EXPECT_TRUE(e_.input().getKey(k.key));
        EXPECT_EQ(keysHeld(), 1);
        key(k.scancode, false);
        EXPECT_EQ(keysHeld(), 0);
    }
    key(SDL_SCANCODE_Q, true);
    EXPECT_EQ(keysHeld(), 0) << "not a key of the game";
    // Space was released in the loop above, so a repeat treated as a press would show up here as
    // one held key.
    key(SDL_SCANCODE_SPACE, true, /*repeat=*/true);
    EXPECT_EQ(keysHeld(), 0) << "repeats are not presses";

    const struct {
        Uint8 button;
        Key key;
    } buttons[] = {{SDL_CONTROLLER_BUTTON_A, Key::Space},
                   {SDL_CONTROLLER_BUTTON_BACK, Key::Escape},
                   {SDL_CONTROLLER_BUTTON_START, Key::Pause}};
    for (const auto& b : buttons) {
        SCOPED_TRACE(int(b.button));
        button(b.button, true);
        EXPECT_TRUE(e_.input().getKey(b.key));
        button(b.button, false);
        EXPECT_EQ(keysHeld(), 0);
    }
    button(SDL_CONTROLLER_BUTTON_X, true);
    EXPECT_EQ(keysHeld(), 0);
    button(SDL_CONTROLLER_BUTTON_B, true);
    EXPECT_EQ(keysHeld(), 0) << "B is not Back: it must not quit";
}

TEST_F(WindowEventsTest, PointerAndTouchesArePixelsFromTheLowerLeftAndFingersTakeFreeSlots) {
    // Mouse events use the 320x240 window units, while the results are in the window's own pixels.
    // At 640x480, (40, 30) becomes x = 80 and y = 480 - 60 = 420.
    const float w = float(window_->width()), h = float(window_->height());
    SDL_Event press{};
    press.type = SDL_MOUSEBUTTONDOWN;
    press.button.button = SDL_BUTTON_LEFT;
    press.button.x = 40;
    press.button.y = 30;
    push(press);
    EXPECT_TRUE(e_.input().rawPointerHeld());
    EXPECT_NEAR(e_.input().mousePosition().x, 40 * w / 320, 1e-3f);
    EXPECT_NEAR(e_.input().mousePosition().y, h - 30 * h / 240, 1e-3f);
    press.type = SDL_MOUSEBUTTONUP;
    push(press);
    EXPECT_FALSE(e_.input().rawPointerHeld());

    finger(SDL_FINGERDOWN, 77, 0.25f, 0.75f);
    finger(SDL_FINGERDOWN, 5, 0.5f, 0.5f);
    // Kept as a reference, so the later checks see the list as it stands after each further frame.
    const auto& touches = e_.input().allTouches();
    ASSERT_EQ(touches.size(), 2u);
    // SDL's ids 77 and 5 become 0 and 1 by order of arrival, whatever their values.
    EXPECT_EQ(touches[0].fingerId, 0);
    EXPECT_EQ(touches[1].fingerId, 1);
    EXPECT_NEAR(touches[0].position.x, 0.25f * w, 1e-3f);
    EXPECT_NEAR(touches[0].position.y, 0.25f * h, 1e-3f);
    finger(SDL_FINGERUP, 77, 0.25f, 0.75f);
    EXPECT_EQ(touches[0].phase, TouchPhase::Ended);  // the frame the queued lift reached sees it
    e_.input().beginFrame(1, 0.02f);
    finger(SDL_FINGERDOWN, 9, 0.1f, 0.1f);
    // Finger 77 has left the list and finger 5 has moved to the front, still with id 1. The new
    // finger is appended after it, so an index in the list is not a finger id.
    ASSERT_EQ(touches.size(), 2u);
    EXPECT_EQ(touches[1].fingerId, 0) << "the freed slot";
}

// A device's events wait for the next frame and arrive there as a script's do: a new touch
// reports Began in that frame, the stick and focus changes come with it, and a recording of
// them replays the same input.
TEST_F(WindowEventsTest, EventsArriveAtTheNextFrameAsScriptEventsDoAndAreRecorded) {
    Input& in = e_.input();
    in.setRecording(true);
    SDL_Event ev{};
    ev.type = SDL_FINGERDOWN;
    ev.tfinger.fingerId = 3;
    ev.tfinger.x = 0.5f;
    ev.tfinger.y = 0.5f;
    // The steps of push without its beginFrame, so that the list can be checked while the touch is
    // still waiting.
    ev.common.timestamp = SDL_GetTicks();
    ASSERT_EQ(SDL_PushEvent(&ev), 1);
    events_->poll();
    EXPECT_TRUE(in.allTouches().empty()) << "before the frame";
    in.beginFrame(++frame_, 0.0f);
    ASSERT_EQ(in.allTouches().size(), 1u);
    EXPECT_EQ(in.allTouches()[0].phase, TouchPhase::Began);
    key(SDL_SCANCODE_RIGHT, true);
    EXPECT_TRUE(in.getKeyDown(Key::Right));
    // SDL_Event is a union, so the touch data is cleared before the window fields are set.
    ev = {};
    ev.type = SDL_WINDOWEVENT;
    ev.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    push(ev);
    ev.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    push(ev);

    const auto recorded = in.recorded();
    ASSERT_EQ(recorded.size(), 4u);
    EXPECT_EQ(recorded[0].kind, InputScript::Event::TouchEv);
    // Four frames have begun by now, one per event, so the touch belongs to frame 4 - 3 = 1.
    EXPECT_EQ(recorded[0].frame, frame_ - 3);
    EXPECT_EQ(recorded[1].kind, InputScript::Event::KeyEv);
    EXPECT_EQ(recorded[2].kind, InputScript::Event::FocusEv);
    EXPECT_FALSE(recorded[2].down);
    EXPECT_TRUE(recorded[3].down);
    // Written out and read back, the same events at the same frames.
    InputScript back = InputScript::parse(InputScript::toJson(recorded), "recording");
    ASSERT_EQ(back.size(), recorded.size());
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        EXPECT_EQ(back.event(i).frame, recorded[i].frame);
        EXPECT_EQ(back.event(i).kind, recorded[i].kind);
        // Compared exactly, so the position must come through the JSON without rounding.
        EXPECT_EQ(back.event(i).pos, recorded[i].pos);
        EXPECT_EQ(back.event(i).down, recorded[i].down);
    }
}

TEST_F(WindowEventsTest, MinimiseAndQuitReachTheEngine) {
    e_.input().setRecording(true);
    SDL_Event ev{};
    ev.type = SDL_WINDOWEVENT;
    ev.window.event = SDL_WINDOWEVENT_MINIMIZED;
    push(ev);
    EXPECT_TRUE(events_->minimised());
    ev.window.event = SDL_WINDOWEVENT_RESTORED;
    push(ev);
    EXPECT_FALSE(events_->minimised());
    // A hidden window counts as minimised.
    ev.window.event = SDL_WINDOWEVENT_HIDDEN;
    push(ev);
    EXPECT_TRUE(events_->minimised());
    ev.window.event = SDL_WINDOWEVENT_SHOWN;
    push(ev);
    EXPECT_FALSE(events_->minimised());
    std::vector<bool> focus;
    // The four window events should leave lost, gained, lost, gained in that order, although no
    // focus event was pushed.
    for (const auto& r : e_.input().recorded())
        if (r.kind == InputScript::Event::FocusEv) focus.push_back(r.down);
    EXPECT_EQ(focus, (std::vector<bool>{false, true, false, true})) << "each reaches the game as a focus change";
    // Checked before SDL_QUIT is sent, which shows that minimising or hiding the window does not
    // ask the engine to quit.
    EXPECT_FALSE(e_.quitRequested());
    ev = {};
    ev.type = SDL_QUIT;
    push(ev);
    EXPECT_TRUE(e_.quitRequested());
}

}  // namespace
