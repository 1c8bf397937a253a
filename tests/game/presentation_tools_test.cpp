// The frame-rate label, the development screenshot tool and the on-screen joystick.
#include <cmath>
#include <filesystem>
#include <fstream>

#include "audio_test_world.h"
#include "frontend/fps_show.h"
#include "frontend/screenshot_tool.h"
#include "input/on_screen_joystick.h"
#include "lang/multi_lang.h"
#include "platform/core/loader.h"
#include "platform/render/visual.h"

using namespace audiotest;
using bv::FPSShow;
using bv::OnScreenJoystick;
using bv::TakeScreenshotPelmo;

namespace {

// Runs the frame-rate label, the screenshot tool and the on-screen joystick in small scenes
// described as JSON, without a window. ToolRig loads the scene into an engine of its own, and its
// frame method feeds scripted keys, touches or pointer events into exactly one frame, after which
// a test reads the component's fields. RecordingPass stands in for the drawing of labels and keeps
// what would have been shown. Stick adds the joystick scene and runs one frame first, so its tests
// start from a settled stick. The language and the screenshot folders outlive an engine, so tests
// that depend on them set them up first.
struct RecordingPass : bv::InterfacePass {
    struct Label {
        bv::Rect rect;
        std::string text;
    };
    std::vector<Label> labels;
    // The text is copied, because the view need not outlive the call. Font size and colour play no
    // part in these tests.
    void label(const bv::Rect& r, std::string_view text, int, bv::Color) override { labels.push_back({r, std::string(text)}); }
};

struct ToolRig {
    bv::Engine e;
    // The types are registered before loading, since the JSON names components by string, and the
    // screen size is set before the scene that is laid out on it.
    explicit ToolRig(json objects, int width = 1280, int height = 720) {
        bv::registerUiTypes();
        bv::registerRenderTypes();
        bv::app::registerAllTypes();
        e.device().screenWidth = width;
        e.device().screenHeight = height;
        e.setScene(bv::loadSceneJson(e, "ToolTest", {{"objects", objects}}, "tool test scene"));
    }
    bv::GameObject* object(const std::string& n) { return e.scene()->findObject(n); }
    // One frame of `dt` real seconds with these scripted input events.
    void frame(json events = json::array(), float dt = 0.02f) {
        // The events are stamped with the number of the frame about to run, so callers never count
        // frames. Each call replaces the whole script, and a call without events runs a frame with
        // no new input. The list is taken by value, so the stamps do not reach the caller's copy.
        std::uint64_t next = e.time().frameCount + 1;
        for (auto& ev : events) ev["frame"] = next;
        e.input().setScript(bv::InputScript::parse({{"events", events}}, "tool test"));
        e.frame(dt);
    }
};

json component(const std::string& name, const std::string& type) {
    return {{"name", name}, {"components", {{{"type", type}}}}};
}

TEST(FPSShow, SetsTheTargetRateAndMeasuresOnRealTimeWhileTheWorldIsFrozen) {
    ToolRig r(json::array({component("Fps", "FPSShow")}));
    // No frame has run yet: loading the scene is enough to set the rate.
    EXPECT_EQ(r.e.time().targetFrameRate, 100);
    auto* fps = r.object("Fps")->getComponent<FPSShow>();
    // With game time stopped, a rate taken from game time would have no interval to divide by.
    r.e.time().timeScale = 0;
    r.frame();  // starts, taking the clock, and counts this frame
    EXPECT_EQ(fps->m_FPS, 0.0f);
    r.frame();
    EXPECT_NEAR(fps->m_FPS, 100.0f, 1e-2f);  // two frames in 0.02 s
    // Shorter than the interval: the rate stays and the frame is counted.
    r.frame(json::array(), 0.004f);
    EXPECT_NEAR(fps->m_FPS, 100.0f, 1e-2f);
    // 0.004 s is too short to close a measurement, so this frame waits to be counted in the next
    // one.
    EXPECT_EQ(fps->m_FrameUpdate, 1);
    r.frame(json::array(), 0.008f);
    // Two frames over 0.004 + 0.008 = 0.012 s give about 166.7, and closing the measurement sets
    // the count back to zero.
    EXPECT_NEAR(fps->m_FPS, 2 / 0.012f, 0.1f);
    EXPECT_EQ(fps->m_FrameUpdate, 0);
}

// Under the gold label at the right of the top row, scaled as the canvases are: clear of the
// hold countdown in the middle (1280 x 720) and of the gold label itself in portrait (540 x 960).
TEST(FPSShow, TheLabelSitsUnderTheGoldLabelClearOfTheCountdownAndGoesToTheLog) {
    struct Case {
        int width, height;
    } cases[] = {{1280, 720}, {540, 960}, {1920, 1080}};
    for (const Case& c : cases) {
        ToolRig r(json::array({component("Fps", "FPSShow")}), c.width, c.height);
        r.e.time().timeScale = 0;
        r.frame(json::array(), 0.25f);
        // The first frame only starts the clock, so the measured interval is this frame's 0.25 s
        // while the count is two: 2 / 0.25 = 8.
        r.frame(json::array(), 0.25f);  // two frames in 0.25 s
        LogLines log;
        RecordingPass pass;
        r.e.scene()->interfacePass(pass);
        ASSERT_EQ(pass.labels.size(), 1u);
        const bv::Rect l = pass.labels[0].rect;
        // The scale is the geometric mean of the width and height ratios to 1280 x 720. For 540 x
        // 960 that is the root of 0.421875 x 1.3333 = 0.5625, so 0.75; for 1920 x 1080 it is 1.5.
        const float s = std::sqrt(float(c.width) / 1280 * float(c.height) / 720);
        // The countdown: 170 wide in the middle, 20 to 108 under the top; the gold: 190 wide at
        // the right, 16 to 64 under the top (reference pixels, as the level scene lays them out).
        const bv::Rect countdown{c.width / 2.0f - 85 * s, c.height - 108 * s, 170 * s, 88 * s};
        // y grows upwards from the bottom edge, so a distance from the top is subtracted from the
        // height. At 540 x 960 the gold label starts at x = 540 - 154.5 = 385.5 and y = 960 - 48 =
        // 912.
        const bv::Rect gold{c.width - 206 * s, c.height - 64 * s, 190 * s, 48 * s};
        auto overlap = [](const bv::Rect& a, const bv::Rect& b) {
            // Strict comparisons: rectangles that merely share an edge do not overlap.
            return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
        };
        EXPECT_FALSE(overlap(l, countdown)) << c.width << "x" << c.height;
        EXPECT_FALSE(overlap(l, gold)) << c.width << "x" << c.height;
        EXPECT_GE(l.x, 0.0f);
        EXPECT_LE(l.x + l.w, float(c.width));
        EXPECT_GT(l.y, c.height / 2.0f);  // in the top row's band, not over the middle
        EXPECT_EQ(pass.labels[0].text, "FPS: 8");
        EXPECT_EQ(log.count("FPS: 8"), 1);
    }
}

TEST(TakeScreenshotPelmo, PressingFInTheGameDoesNothing) {
    ToolRig r(json::array({component("Shot", "TakeScreenshotPelmo")}));
    auto* shot = r.object("Shot")->getComponent<TakeScreenshotPelmo>();
    EXPECT_TRUE(shot->m_IsFeatureDisable);
    r.frame(json::array({{{"key", "f"}, {"down", true}}}));
    r.frame(json::array({{{"key", "f"}, {"down", false}}}));
    // One frame more than the key needs, because a capture is taken in the frame after its request
    // and would otherwise go unnoticed.
    r.frame();
    EXPECT_FALSE(shot->m_TakeScreenshot);
    EXPECT_EQ(shot->lastCapturePath(), "");
}

TEST(TakeScreenshotPelmo, WhenSwitchedOnFCapturesInTheNextFrameIntoItsFolder) {
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "bv_shots";
    ToolRig r(json::array({{{"name", "Shot"},
                            {"components", {{{"type", "TakeScreenshotPelmo"}, {"folder", dir.string()}}}}}}));
    auto* shot = r.object("Shot")->getComponent<TakeScreenshotPelmo>();
    shot->m_IsFeatureDisable = false;
    // The two frames below bring the time to about 12.74 s, and the file name keeps the whole
    // seconds, 12.
    r.e.time().time = 12.7;
    r.frame(json::array({{{"key", "f"}, {"down", true}}}));
    // The press only raises the request. The path stays empty until the next frame carries it out.
    EXPECT_TRUE(shot->m_TakeScreenshot);
    EXPECT_EQ(shot->lastCapturePath(), "");
    r.frame(json::array({{{"key", "f"}, {"down", false}}}));
    EXPECT_FALSE(shot->m_TakeScreenshot);
    EXPECT_EQ(shot->lastCapturePath(), (dir / "Screenshot12.png").string());

    // A file name cannot leave the folder.
    for (const char* name : {"../../etc/x", "/tmp/y", "a\\..\\b"}) {
        // The names try a climb to parent folders, an absolute path and backslashes. Joining a
        // folder with an absolute path would drop the folder altogether, so the name has to be
        // reduced before it is joined.
        shot->fileName = name;
        EXPECT_EQ(std::filesystem::path(shot->capturePath()).parent_path(), dir) << name;
    }
    // The button handler raises the same request flag as the key.
    shot->OnTakeScreenshotButtonPressed();
    EXPECT_TRUE(shot->m_TakeScreenshot);
}

// A scene with two controls for one stored setting: FpsToggle listens for a key beside the label's
// component, and a canvas button calls toggle on the FpsSwitch of its own object. The key name is
// a parameter so that a test can pass one that does not exist.
json fpsObjects(const std::string& key = "f") {
    json button = {{"name", "Switch"},
                   {"components",
                    {{{"type", "UIRect"}},
                     {{"type", "Image"}},
                     {{"type", "Button"}, {"onClick", {{{"target", "."}, {"component", "FpsSwitch"}, {"op", "toggle"}}}}},
                     {{"type", "FpsSwitch"}}}},
                   {"children", {{{"name", "Label"}, {"components", {{{"type", "UIRect"}}, {{"type", "Text"}}}}}}}};
    return json::array({{{"name", "Fps"}, {"components", {{{"type", "FPSShow"}}, {{"type", "FpsToggle"}, {"key", key}}}}},
                        {{"name", "Canvas"}, {"components", {{{"type", "Canvas"}}}}, {"children", {button}}}});
}

TEST(FpsToggle, TheKeyAndTheSettingsSwitchFlipTheStoredValueThatShowsTheLabel) {
    ToolRig r(fpsObjects());
    auto* fps = r.object("Fps")->getComponent<FPSShow>();
    auto* label = r.object("Label")->getComponent<bv::Text>();
    auto* image = r.object("Switch")->getComponent<bv::Image>();
    auto* sw = r.object("Switch")->getComponent<bv::FpsSwitch>();
    EXPECT_EQ(r.e.time().targetFrameRate, 100);  // set whether the label shows or not
    // The language is static and may hold what an earlier test left, so it is set before any
    // caption is read.
    bv::GameLanguageManager::languageStr = "en";
    struct Step {
        const char* what;
        json events;
        bool shown;
        const char* caption;
    };
    // The steps build on each other: every one starts from the setting and the keys the one before
    // left. Only the press of F flips the setting, so holding it, releasing it or pressing another
    // key changes nothing.
    const Step steps[] = {
        {"off by default", json::array(), false, "Off"},
        {"F", json::array({{{"key", "f"}, {"down", true}}}), true, "On"},
        {"F held", json::array(), true, "On"},
        {"F released", json::array({{{"key", "f"}, {"down", false}}}), true, "On"},
        {"the switch", json::array({{{"press", "/Canvas/Switch"}}}), false, "Off"},
        {"the switch again", json::array({{{"press", "/Canvas/Switch"}}}), true, "On"},
        {"another key", json::array({{{"key", "p"}, {"down", true}}}), true, "On"},
        {"F again", json::array({{{"key", "f"}, {"down", true}}}), false, "Off"},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        r.frame(st.events);
        // The fallback of -1 makes a value that was never stored count as off.
        EXPECT_EQ(r.e.store().getInt("fpsShowKey", -1) == 1, st.shown);
        EXPECT_EQ(fps->enabled(), st.shown);
        EXPECT_EQ(label->text, st.caption);
        // Compared in both directions: the switch has its on colour when the label shows, and must
        // not have it otherwise.
        EXPECT_EQ(image->color == sw->onColor, st.shown);
    }
    // The label is drawn from the frame after it is switched on, and not after it is off.
    for (bool on : {true, false}) {
        // F is still down from the last step or pass. It is released first, so that the next event
        // is a new press and not a held key.
        r.frame(json::array({{{"key", "f"}, {"down", false}}}));
        r.frame(json::array({{{"key", "f"}, {"down", true}}}));
        r.frame();
        RecordingPass pass;
        r.e.scene()->interfacePass(pass);
        EXPECT_EQ(pass.labels.size(), on ? 1u : 0u) << on;
    }
    bv::GameLanguageManager::languageStr = "cn";
    // Nothing is toggled here, so the caption has to follow the language by itself within one
    // frame.
    r.frame();
    EXPECT_EQ(label->text, "关");
    bv::GameLanguageManager::languageStr = "en";
    r.frame();
    EXPECT_EQ(label->text, "Off");
}

TEST(FpsToggle, AStoredOnShowsTheLabelFromTheFirstFrameAndABadKeyNameIsAnError) {
    bv::app::registerAllTypes();
    // A bare engine instead of ToolRig, because the stored value must be in place before the scene
    // loads and ToolRig loads it in its constructor.
    bv::Engine e;
    e.store().setInt("fpsShowKey", 1);  // as a store file from the last run would hold it
    e.setScene(bv::loadSceneJson(e, "FpsTest", {{"objects", fpsObjects()}}, "fps test scene"));
    e.frame(0.02f);
    EXPECT_TRUE(e.scene()->findObject("Fps")->getComponent<FPSShow>()->enabled());

    bv::Engine bad;
    try {
        // Loading and the first frame are both inside the try block, so the error may come from
        // either.
        bad.setScene(bv::loadSceneJson(bad, "FpsTest", {{"objects", fpsObjects("f13")}}, "fps test scene"));
        bad.frame(0.02f);
        ADD_FAILURE() << "no error for an unknown key name";
    } catch (const bv::SceneError& err) {
        // The message has to name both the field and the rejected value, so that whoever edits the
        // scene can find the mistake.
        EXPECT_NE(std::string(err.what()).find("FpsToggle.key"), std::string::npos) << err.what();
        EXPECT_NE(std::string(err.what()).find("f13"), std::string::npos) << err.what();
    }
}

// The tool has its own key, stays on, and reports to a note that starts hidden and stays up for
// 0.1 s. The folder is the caller's, which keeps each test's files apart.
json shotObjects(const std::filesystem::path& dir) {
    json note = {{"name", "Note"},
                 {"components", {{{"type", "UIRect"}}, {{"type", "Image"}}}},
                 {"children", {{{"name", "Text"}, {"components", {{{"type", "UIRect"}}, {{"type", "Text"}}}}}}}};
    return json::array({{{"name", "Canvas"}, {"components", {{{"type", "Canvas"}}}}, {"children", {note}}},
                        {{"name", "Shot"},
                         {"components",
                          {{{"type", "TakeScreenshotPelmo"},
                            {"folder", dir.string()},
                            {"key", "f12"},
                            {"keepOn", true},
                            {"note", "/Canvas/Note"},
                            {"noteSeconds", 0.1}}}}}});
}

TEST(TakeScreenshotPelmo, KeptOnItTakesItsOwnKeyAndNotesTheResultFromTheNextFrame) {
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "bv_shots_kept";
    // Leftover files would change the expected name, since a name already on disk gets a suffix.
    std::filesystem::remove_all(dir);
    bv::GameLanguageManager::languageStr = "en";
    ToolRig r(shotObjects(dir));
    auto* shot = r.object("Shot")->getComponent<TakeScreenshotPelmo>();
    bv::GameObject* note = r.object("Note");
    auto* noteText = note->child("Text")->getComponent<bv::Text>();
    // keepOn leaves the feature switched on after loading, where the tool is otherwise off by
    // default.
    EXPECT_FALSE(shot->m_IsFeatureDisable);
    EXPECT_FALSE(note->activeSelf());
    r.frame(json::array({{{"key", "f"}, {"down", true}}}));  // not its key
    r.frame();
    EXPECT_FALSE(shot->m_TakeScreenshot);
    r.frame(json::array({{{"key", "f12"}, {"down", true}}}));
    EXPECT_TRUE(shot->m_TakeScreenshot);
    r.frame();  // the capture: nothing on screen says so yet
    EXPECT_EQ(shot->lastCapturePath(), (dir / "Screenshot0.png").string());
    EXPECT_FALSE(note->activeSelf());
    r.frame();
    // Third frame of the sequence: the press raises the request, the next frame captures, and only
    // this one shows the note, so the note cannot appear in its own picture.
    ASSERT_TRUE(note->activeSelf());
    EXPECT_EQ(noteText->text, "Screenshot not saved");  // headless: there is no window to capture
    r.frame(json::array(), 0.05f);
    EXPECT_TRUE(note->activeSelf());
    // 0.05 + 0.06 = 0.11 s since the note appeared, just over its 0.1 s; the frame before had
    // reached only half of that.
    r.frame(json::array(), 0.06f);  // noteSeconds of real time have passed
    EXPECT_FALSE(note->activeSelf());
}

TEST(TakeScreenshotPelmo, AFileOfTheSameSecondIsKept) {
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "bv_shots_suffix";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ToolRig r(shotObjects(dir));
    auto* shot = r.object("Shot")->getComponent<TakeScreenshotPelmo>();
    r.e.time().time = 7.2;
    EXPECT_EQ(shot->capturePath(), (dir / "Screenshot7.png").string());
    // Only the existence of the files counts, not their content. With the plain name and _2 both
    // taken, the next free suffix is _3.
    for (const char* f : {"Screenshot7.png", "Screenshot7_2.png"}) std::ofstream(dir / f) << "png";
    EXPECT_EQ(shot->capturePath(), (dir / "Screenshot7_3.png").string());
    r.e.time().time = 8.0;
    // A new second starts again with the plain name, since nothing on disk has it.
    EXPECT_EQ(shot->capturePath(), (dir / "Screenshot8.png").string());
    std::filesystem::remove_all(dir);
}

// The joystick's base (120 px wide) with its knob (20 px) at the base's centre: r = 50.
json joystickScene(bool withCamera = true) {
    json knob = {{"name", "SolidBallImg"},
                 {"components",
                  {{{"type", "UIRect"}, {"size", {20, 20}}}, {{"type", "Image"}, {"raycastTarget", false}}}}};
    json base = {{"name", "Rocker"},
                 {"components",
                  {{{"type", "UIRect"}, {"anchorMin", {0, 0}}, {"anchorMax", {0, 0}}, {"size", {120, 120}}},
                   {{"type", "Image"}, {"raycastTarget", false}},
                   {{"type", "RockerContralPlayer"}, {"solidBall", "SolidBallImg"}}}},
                 {"children", {knob}}};
    json objs = json::array({{{"name", "Canvas"}, {"components", {{{"type", "Canvas"}}}}, {"children", {base}}}});
    // The rig stands 10 units up, so a pan that changed its height would show. Leaving it out
    // gives the scene without a camera.
    if (withCamera) objs.push_back({{"name", "Rig"}, {"position", {0, 10, 0}}, {"components", {{{"type", "Camera"}}}}});
    return objs;
}

struct Stick : ToolRig {
    OnScreenJoystick* joystick;
    Stick() : ToolRig(joystickScene()) {
        joystick = object("Rocker")->getComponent<OnScreenJoystick>();
        // The joystick settles in its first frame. Without this one, a test's first touch would
        // arrive together with the start-up.
        frame();
    }
    // Read afresh from the layout on each call, so a value taken before a frame does not follow
    // the stick.
    Vec2 base() { return OnScreenJoystick::screenPosition(*object("Rocker")->getComponent<bv::UIRect>()); }
    Vec2 knob() { return OnScreenJoystick::screenPosition(*joystick->solidBall); }
    static json touch(const char* phase, float x, float y, int finger = 0) {
        return {{"touch", phase}, {"finger", finger}, {"pos", {x, y}}};
    }
};

void expectAt(Vec2 got, Vec2 want, const char* what) {
    EXPECT_NEAR(got.x, want.x, 1e-3f) << what;
    EXPECT_NEAR(got.y, want.y, 1e-3f) << what;
}

TEST(OnScreenJoystick, TheStickFollowsTheFingerInsideItsCircleAndReturnsHomeOnRelease) {
    Stick s;
    EXPECT_EQ(s.joystick->skill, s.object("SolidBallImg")->getComponent<bv::UIRect>());
    EXPECT_EQ(s.joystick->cameraRig, s.object("Rig"));
    // Home is a tenth of the screen from the left and from the bottom: 0.1 x 1280 = 128 and 0.1 x
    // 720 = 72.
    expectAt(s.base(), {128, 72}, "home");
    // Half the base minus half the knob, 60 - 10 = 50, which keeps the knob's edge inside the
    // base.
    EXPECT_NEAR(s.joystick->stickRadius(), 50, 1e-4f);

    s.frame(json::array({Stick::touch("began", 384, 360)}));
    expectAt(s.base(), {384, 360}, "base under the touch");
    EXPECT_TRUE(s.joystick->controlling);
    // The base has moved under the finger, so the offset is zero and there is no direction to
    // report.
    EXPECT_EQ(s.joystick->inputH, 0.0f);
    EXPECT_EQ(s.joystick->inputV, 0.0f);
    s.frame();  // held still on the centre
    EXPECT_EQ(s.joystick->inputH, 0.0f);

    // The input is a direction of length one, however far the finger is; only the knob is held to
    // the radius. At (584, 360) the finger is 200 px out, so the knob stops at 384 + 50 = 434
    // while distance stays 200. At (387, 364) the offset (3, 4) has length 5 and gives (0.6, 0.8).
    struct Case {
        float x, y;
        Vec2 knob;
        float h, v, distance;
    } cases[] = {{414, 360, {414, 360}, 1, 0, 30},
                 {584, 360, {434, 360}, 1, 0, 200},
                 {384, 380, {384, 380}, 0, 1, 20},
                 {384, 160, {384, 310}, 0, -1, 200},
                 {387, 364, {387, 364}, 0.6f, 0.8f, 5}};
    for (const Case& c : cases) {
        s.frame(json::array({Stick::touch("moved", c.x, c.y)}));
        expectAt(s.knob(), c.knob, "knob");
        EXPECT_NEAR(s.joystick->inputH, c.h, 1e-6f);
        EXPECT_NEAR(s.joystick->inputV, c.v, 1e-6f);
        EXPECT_EQ(s.joystick->moveX, s.joystick->inputH);
        EXPECT_EQ(s.joystick->moveZ, s.joystick->inputV);
        EXPECT_NEAR(s.joystick->distance, c.distance, 1e-4f);
    }
    // Letting go clears the finger as well as the input, so the stick is free for the next touch.
    s.frame(json::array({Stick::touch("ended", 387, 364)}));
    EXPECT_FALSE(s.joystick->controlling);
    EXPECT_EQ(s.joystick->controlFinger, -1);
    expectAt(s.base(), {128, 72}, "base home");
    expectAt(s.knob(), {128, 72}, "knob home");
    EXPECT_EQ(s.joystick->inputH, 0.0f);
    EXPECT_EQ(s.joystick->inputV, 0.0f);
}

TEST(OnScreenJoystick, TouchesOutsideTheStickAreaAreIgnored) {
    // One point too far left, one too high and one too low. The other coordinate of each lies
    // within the area, so a single bound has to reject it.
    for (Vec2 p : {Vec2{0.03f * 1280, 0.5f * 720}, Vec2{0.3f * 1280, 0.8f * 720}, Vec2{0.3f * 1280, 0.09f * 720}}) {
        Stick s;
        s.frame(json::array({Stick::touch("began", p.x, p.y)}));
        EXPECT_FALSE(s.joystick->controlling);
        EXPECT_EQ(s.joystick->controlFinger, -1);
        expectAt(s.base(), {128, 72}, "home");
    }
}

TEST(OnScreenJoystick, APanFingerSlidesTheRigOverTheGround) {
    Stick s;
    LogLines log;
    // At 80% of the width the touch pans instead of taking the stick. Finger 3 shows that the
    // touch's own number is remembered.
    s.frame(json::array({Stick::touch("began", 1024, 360, 3)}));
    EXPECT_TRUE(s.joystick->ifMoveMap);
    EXPECT_EQ(s.joystick->moveMapFinger, 3);
    EXPECT_FALSE(s.joystick->controlling);
    s.frame(json::array({Stick::touch("moved", 1124, 410, 3)}));
    // 100 and 50 pixels in 0.02 s at 0.3 units per pixel per second.
    const Vec3 p = s.object("Rig")->position();
    EXPECT_NEAR(p.x, 0.6f, 1e-5f);
    EXPECT_NEAR(p.y, 10.0f, 1e-6f);
    EXPECT_NEAR(p.z, 0.3f, 1e-5f);
    // Frozen world: no movement.
    s.e.time().timeScale = 0;
    s.frame(json::array({Stick::touch("moved", 1224, 410, 3)}));
    EXPECT_NEAR(s.object("Rig")->position().x, 0.6f, 1e-5f);
    // The release is handled although time is still frozen, and it logs its line once.
    s.frame(json::array({Stick::touch("ended", 1224, 410, 3)}));
    EXPECT_FALSE(s.joystick->ifMoveMap);
    EXPECT_EQ(s.joystick->moveMapFinger, -1);
    EXPECT_EQ(log.count("cancleContralMap"), 1);
}

TEST(OnScreenJoystick, AnyPointerReleaseSendsTheStickHome) {
    Stick s;
    s.frame(json::array({{{"pointer", "down"}, {"pos", {384, 360}}}}));
    EXPECT_TRUE(s.joystick->controlling);
    expectAt(s.base(), {384, 360}, "base under the pointer");
    s.frame(json::array({{{"pointer", "held"}, {"pos", {414, 360}}}}));
    EXPECT_EQ(s.joystick->inputH, 1.0f);
    // The release is far from the stick and outside its area, yet it ends the control: the
    // position of a release does not matter.
    s.frame(json::array({{{"pointer", "up"}, {"pos", {1000, 600}}}}));
    EXPECT_FALSE(s.joystick->controlling);
    expectAt(s.base(), {128, 72}, "home");
    // A press outside the area does not take the stick, and its release still cancels.
    s.frame(json::array({{{"pointer", "down"}, {"pos", {1000, 600}}}}));
    EXPECT_FALSE(s.joystick->controlling);
    s.frame(json::array({{{"pointer", "up"}, {"pos", {1000, 600}}}}));
    expectAt(s.base(), {128, 72}, "home");
}

TEST(OnScreenJoystick, WithARigSpeedTheStickDrivesTheRigWithinItsBound) {
    Stick s;
    // A speed above zero turns on driving by the stick; the limit is set low enough to be reached
    // within the test.
    s.joystick->rigSpeed = 10;
    s.joystick->rigLimit = 3;
    const Vec3 start = s.object("Rig")->position();
    s.frame(json::array({Stick::touch("began", 384, 360)}));
    EXPECT_EQ(s.object("Rig")->position(), start);  // no direction yet
    s.frame(json::array({Stick::touch("moved", 484, 360)}));
    // Full right: 10 units a second for 0.02 s.
    EXPECT_NEAR(s.object("Rig")->position().x, start.x + 0.2f, 1e-5f);
    EXPECT_NEAR(s.object("Rig")->position().z, start.z, 1e-6f);
    // No event arrives, but the finger is still down, so the rig goes on by another 0.2.
    s.frame();
    EXPECT_NEAR(s.object("Rig")->position().x, start.x + 0.4f, 1e-5f);
    // The new direction replaces the old one: x keeps its 0.4 and only z changes.
    s.frame(json::array({Stick::touch("moved", 384, 260)}));  // full down: back along -z
    EXPECT_NEAR(s.object("Rig")->position().x, start.x + 0.4f, 1e-5f);
    EXPECT_NEAR(s.object("Rig")->position().z, start.z - 0.2f, 1e-5f);
    for (int i = 0; i < 40; ++i) s.frame();  // 0.8 s more would be 8 units: held at the bound
    EXPECT_NEAR(s.object("Rig")->position().z, start.z - 3, 1e-5f);
    EXPECT_NEAR(s.object("Rig")->position().y, start.y, 1e-6f);
    s.frame(json::array({Stick::touch("ended", 384, 260)}));
    const Vec3 released = s.object("Rig")->position();
    // Once released, the stick has no direction, so a further frame must leave the rig exactly
    // where it is.
    s.frame();
    EXPECT_EQ(s.object("Rig")->position(), released);
    // Frozen time: the stick moves the knob but not the rig.
    s.e.time().timeScale = 0;
    s.frame(json::array({Stick::touch("began", 384, 360)}));
    s.frame(json::array({Stick::touch("moved", 484, 360)}));
    EXPECT_TRUE(s.joystick->controlling);
    EXPECT_EQ(s.object("Rig")->position(), released);
}

TEST(OnScreenJoystick, AMouseDragInThePanAreaSlidesTheRigAsAPanFingerWould) {
    Stick s;
    const Vec3 start = s.object("Rig")->position();
    s.frame(json::array({{{"pointer", "down"}, {"pos", {1000, 300}}}}));
    EXPECT_FALSE(s.joystick->controlling);
    EXPECT_TRUE(s.joystick->pointerPan);
    // 100 and 50 pixels at 0.3 units per pixel per second for 0.02 s are 0.6 along x and 0.3 along
    // z, as for a finger.
    s.frame(json::array({{{"pointer", "held"}, {"pos", {1100, 350}}}}));
    EXPECT_NEAR(s.object("Rig")->position().x, start.x + 0.6f, 1e-5f);
    EXPECT_NEAR(s.object("Rig")->position().z, start.z + 0.3f, 1e-5f);
    s.frame(json::array({{{"pointer", "up"}, {"pos", {1100, 350}}}}));
    EXPECT_FALSE(s.joystick->pointerPan);
    // Movement without a press: the release ended the pan, so another 100 pixels leave the rig in
    // place.
    s.frame(json::array({{{"pointer", "held"}, {"pos", {1200, 350}}}}));
    EXPECT_NEAR(s.object("Rig")->position().x, start.x + 0.6f, 1e-5f);
    // A press that takes the stick does not pan.
    s.frame(json::array({{{"pointer", "down"}, {"pos", {300, 300}}}}));
    EXPECT_TRUE(s.joystick->controlling);
    EXPECT_FALSE(s.joystick->pointerPan);
}

TEST(OnScreenJoystick, EscapeQuits) {
    Stick s;
    EXPECT_FALSE(s.e.quitRequested());
    s.frame(json::array({{{"key", "escape"}, {"down", true}}}));
    // Quitting is a request flag on the engine, so the test can read it after the frame without
    // the run ending.
    EXPECT_TRUE(s.e.quitRequested());
}

TEST(OnScreenJoystick, WithoutAMainCameraItWarnsAndPansNothing) {
    // Opened before the rig, so a warning written while the scene loads is counted too.
    LogLines log;
    ToolRig r(joystickScene(false));
    r.frame();
    EXPECT_EQ(log.count("Warning: no main camera found. Third person character needs a Camera tagged \"MainCamera\", "
                        "for camera-relative controls."),
              1);
    auto* joystick = r.object("Rocker")->getComponent<OnScreenJoystick>();
    EXPECT_EQ(joystick->cameraRig, nullptr);
    r.frame(json::array({Stick::touch("began", 1024, 360)}));
    r.frame(json::array({Stick::touch("moved", 1124, 360)}));
    // The gesture is still tracked, so the move above goes through the pan with a null rig and has
    // nothing to slide.
    EXPECT_TRUE(joystick->ifMoveMap);
}

}  // namespace
