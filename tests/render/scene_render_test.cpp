// A scene built in code, drawn by the render system into an offscreen window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/render/render_system.h"
#include "platform/render/renderer.h"
#include "platform/render/window.h"
#include "support/alloc_count.h"
#include "render/scene_support.h"

using namespace bv;
using scene_test::set;

namespace {

// Every test reads pixels against this size, so SetUp puts the shared window back to it whenever
// it differs.
constexpr int kW = 480, kH = 270;

// One pixel's colour without its alpha. The channels are ints rather than bytes so that
// differences can go below zero.
struct Px {
    int r, g, b;
    // A rough brightness from 0 to 765, used to tell darker from lighter whatever the hue.
    int sum() const { return r + g + b; }
};
// The largest difference in one channel, not a sum: (200, 10, 10) against (190, 60, 10) gives 50.
int distance(Px a, Px b) { return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}); }

// The window and renderer are made once and shared by the suite, while each test gets its own
// Engine, so scene changes in one test do not reach the next.
class SceneRender : public ::testing::Test {
protected:
    // The renderer is created from the window, so the window comes first. If either fails,
    // renderer_ stays null, error_ is kept for the message and SetUp skips the tests.
    static void SetUpTestSuite() {
        // Must be set before the window is created, since SDL picks its video driver when video
        // starts. The 1 replaces a value already in the environment.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        window_ = gfx::Window::create(kW, kH, false, false, &error_);
        if (window_) renderer_ = gfx::Renderer::create(*window_, {}, &error_);
    }
    static void TearDownTestSuite() {
        // Reverse order of creation: the renderer was built on the window and goes before it.
        renderer_.reset();
        window_.reset();
    }
    void SetUp() override {
        // Skipping returns from SetUp here, so engine_ stays null and the test body does not run.
        if (!renderer_) GTEST_SKIP() << "no GL context here: " << error_;
        if (window_->width() != kW || window_->height() != kH) window_->setSize(kW, kH);
        engine_ = std::make_unique<Engine>();
        installRenderer(*engine_, *window_, *renderer_);
    }
    void TearDown() override {
        // TearDown runs even after a skip in SetUp, when there is no engine to take down.
        if (engine_) {
            // Detach while the engine still exists; the renderer outlives it and serves the next
            // test.
            uninstallRenderer(*engine_);
            engine_.reset();
        }
    }

    // Floor, a red box at the origin, a camera, a sun, and a canvas with a label and a button.
    void buildArena() {
        auto s = scene_test::newScene(*engine_, "Arena");
        GameObject* floor = s->createObject("Floor");
        floor->setLayer(8);  // Ground
        auto* fm = floor->addComponent<MeshRenderer>();
        fm->mesh = "box";
        fm->size = {40, 1, 40};
        // The box is 1 high, so moving it down by half puts the floor's top at y = 0. The red box,
        // 1.5 high and centred at 0.75, then stands exactly on it.
        fm->offset = {0, -0.5f, 0};
        fm->color = {0.42f, 0.70f, 0.40f, 1};
        box_ = s->createObject("Box");
        box_->setLocalPosition({0, 0.75f, 0});
        auto* bm = box_->addComponent<MeshRenderer>();
        bm->size = {1.5f, 1.5f, 1.5f};
        bm->color = {0.90f, 0.12f, 0.10f, 1};
        GameObject* cam = s->createObject("Camera");
        // The look direction is target minus position, (0, -3.25, 7), which puts the box's centre
        // in the middle of the screen. The tests sample that point.
        cam->setPositionAndRotation({0, 4, -7}, Quat::lookRotation(Vec3{0, 0.75f, 0} - Vec3{0, 4, -7}));
        camera_ = cam->addComponent<Camera>();
        GameObject* sun = s->createObject("Sun");
        sun->setLocalRotation(Quat::lookRotation({0.3f, -0.9f, 0.4f}));
        sun->addComponent<DirectionalLight>();

        GameObject* ui = s->createObject("Canvas");
        ui->addComponent<Canvas>();
        GameObject* label = s->createObject("Label", ui);
        auto* lr = label->addComponent<UIRect>();
        // Anchors and pivot share the upper left corner, so the position (24, -24) means 24 to the
        // right and 24 down from it.
        lr->anchorMin = lr->anchorMax = lr->pivot = {0, 1};
        lr->position = {24, -24};
        lr->size = {420, 90};
        text_ = label->addComponent<Text>();
        text_->text = "Level 3\n等级 3";
        text_->fontSize = 40;
        text_->alignment = TextAlign::UpperLeft;
        GameObject* button = s->createObject("Restart", ui);
        auto* br = button->addComponent<UIRect>();
        br->anchorMin = br->anchorMax = br->pivot = {1, 0};
        br->position = {-30, 30};
        br->size = {300, 110};
        image_ = button->addComponent<Image>();
        image_->color = {0.25f, 0.60f, 0.95f, 1};
        button_ = button->addComponent<Button>();
        GameObject* caption = s->createObject("Text", button);
        // With anchors on opposite corners and zero extra size, the caption spans the whole
        // button. The later lines fetch the same UIRect that is added here.
        caption->addComponent<UIRect>()->anchorMax = {1, 1};
        caption->getComponent<UIRect>()->anchorMin = {0, 0};
        caption->getComponent<UIRect>()->size = {0, 0};
        auto* ct = caption->addComponent<Text>();
        ct->text = "Restart";
        ct->fontSize = 44;
        GameObject* volume = s->createObject("Volume", ui);
        auto* vr = volume->addComponent<UIRect>();
        vr->anchorMin = vr->anchorMax = vr->pivot = {0, 0};
        vr->position = {40, 40};
        vr->size = {360, 48};
        slider_ = volume->addComponent<Slider>();
        slider_->value = 0.65f;
        // Ownership moves to the engine, so s must not be used after this. The pointers kept in
        // the fixture refer to objects inside that scene.
        engine_->setScene(std::move(s));
    }

    // Advances the engine by one sixtieth of a second, then copies the picture out as four bytes
    // per pixel, 518400 in all. Being a copy, it can be compared with later frames.
    std::vector<uint8_t> frame() {
        engine_->frame(1 / 60.0f);
        std::vector<uint8_t> px(std::size_t(kW) * kH * 4);
        // A non-fatal check, because ASSERT macros cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(renderer_->readPixels(0, 0, kW, kH, px.data()));
        return px;
    }
    static Px at(const std::vector<uint8_t>& img, int x, int y) {
        // Rows follow one another without padding: (240, 135) starts at byte (135 * 480 + 240) * 4
        // = 260160. The caller must keep x and y inside the window.
        const uint8_t* p = &img[(std::size_t(y) * kW + std::size_t(x)) * 4];
        return {p[0], p[1], p[2]};
    }
    // Pixels that differ by more than `tol` between two frames inside a rect (pixels, lower-left origin).
    static int changed(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, Rect r, int tol = 40) {
        // Parts of the rect outside the window are skipped, and the bounds are tested before at()
        // is called, so a rect may hang over an edge.
        int n = 0;
        for (int y = int(r.y); y < int(r.y + r.h); ++y)
            for (int x = int(r.x); x < int(r.x + r.w); ++x)
                if (x >= 0 && y >= 0 && x < kW && y < kH && distance(at(a, x, y), at(b, x, y)) > tol) ++n;
        return n;
    }
    void save(const char* name) {
        std::string path = std::string("/tmp/brunvale_scene_") + name + ".png";
        EXPECT_TRUE(renderer_->screenshot(path)) << path;
    }

    // Static, so these live from SetUpTestSuite to TearDownTestSuite.
    static inline std::unique_ptr<gfx::Window> window_;
    static inline std::unique_ptr<gfx::Renderer> renderer_;
    static inline std::string error_;
    std::unique_ptr<Engine> engine_;
    // Not owned: these point into the engine's scene and stay null until buildArena runs.
    // GoogleTest builds a new fixture object for each test, so they start null again.
    GameObject* box_ = nullptr;
    Camera* camera_ = nullptr;
    Text* text_ = nullptr;
    Image* image_ = nullptr;
    Button* button_ = nullptr;
    Slider* slider_ = nullptr;
};

}  // namespace

TEST_F(SceneRender, BoxFloorAndLabelShow) {
    buildArena();
    EXPECT_FALSE(engine_->device().headless);
    auto img = frame();
    save("arena");
    // The camera looks at the box: red in the middle of the screen.
    Px mid = at(img, kW / 2, kH / 2);
    // Lighting shifts the exact shade, so the checks use wide bounds instead of the material's own
    // colour.
    EXPECT_GT(mid.r, 140);
    EXPECT_LT(mid.g, 90);
    EXPECT_LT(mid.b, 90);
    // Green floor below the box, sky above the horizon.
    Px floor = at(img, kW / 2, 12);
    EXPECT_GT(floor.g, floor.r);
    EXPECT_GT(floor.g, floor.b);
    Px sky = at(img, 8, kH - 6);
    EXPECT_GT(sky.b, sky.r);

    // Nothing in the scene moves, so emptying the text makes the label the only cause of a
    // difference between the two frames.
    text_->text.clear();
    auto blank = frame();
    Rect labelRect = text_->gameObject().getComponent<UIRect>()->screenRect();
    EXPECT_GT(changed(img, blank, labelRect), 200) << "the label draws letters";
    // The rect runs from the bottom of the screen to 12 pixels below the label, over its full
    // width.
    EXPECT_EQ(changed(img, blank, {0, 0, float(kW), labelRect.y - 12}), 0) << "and nothing outside its rect";
}

TEST_F(SceneRender, PatternTintsAMeshAndOneThatDoesNotLoadWarnsOnce) {
    buildArena();
    auto* floor = engine_->scene()->findObject("Floor")->getComponent<MeshRenderer>();
    const Rect strip{0, 0, float(kW), 30};  // floor near the camera, clear of the canvas
    // Counts distinct colours in the bottom 30 rows. Each channel drops its low three bits so
    // faint shading does not count as a new colour, and the rest is packed into one key: (107,
    // 178, 102) becomes 13, 22, 12 and then 14028.
    auto colours = [&](const std::vector<uint8_t>& img) {
        std::set<int> seen;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < kW; ++x) {
                Px p = at(img, x, y);
                seen.insert((p.r >> 3) << 10 | (p.g >> 3) << 5 | (p.b >> 3));
            }
        return int(seen.size());
    };
    auto plain = frame();
    floor->texture = "floor_tiles";
    floor->tile = 4;
    auto tiled = frame();
    // The tolerance is 12 instead of the default 40, because the pattern changes the floor's shade
    // only a little.
    EXPECT_GT(changed(plain, tiled, strip, 12), 300) << "the tiles' grout darkens the floor";
    EXPECT_GT(colours(tiled), colours(plain) + 5);
    // Guards against the floor's texture carrying over to a mesh that has none.
    Px mid = at(tiled, kW / 2, kH / 2);
    EXPECT_GT(mid.r, 140) << "the box without a pattern is as it was";

    floor->texture = "no_such_pattern";
    // Two frames are drawn while stderr is captured. A single newline in the result shows that the
    // second frame did not repeat the warning.
    testing::internal::CaptureStderr();
    auto missing = frame();
    frame();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("texture 'no_such_pattern'"), std::string::npos) << err;
    EXPECT_NE(err.find("textures/no_such_pattern.png"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "once: " << err;
    // Almost exact: with the texture missing, the strip must match the first frame to within 2 per
    // channel.
    EXPECT_EQ(changed(plain, missing, strip, 2), 0) << "and the floor draws in plain colour";
}

TEST_F(SceneRender, ButtonLooksPressedAndDisabled) {
    buildArena();
    Rect r = button_->gameObject().getComponent<UIRect>()->screenRect();
    int cx = int(r.x + r.w * 0.1f), cy = int(r.y + r.h / 2);  // clear of the caption
    Px normal = at(frame(), cx, cy);
    // The state is set directly, without pointer input, so only the drawing is under test.
    button_->pressed = true;
    Px pressed = at(frame(), cx, cy);
    save("button_pressed");
    // Cleared first, so that the next sample shows the disabled look alone.
    button_->pressed = false;
    button_->interactable = false;
    Px disabled = at(frame(), cx, cy);
    EXPECT_LT(pressed.sum(), normal.sum() - 60) << "pressed is darker";
    EXPECT_GT(distance(disabled, normal), 30) << "not interactable is dimmed";
    // Dimmed towards what lies behind it, not to black.
    EXPECT_GT(disabled.sum(), 150);
}

TEST_F(SceneRender, ImageFillAndCanvasOrder) {
    buildArena();
    Rect r = image_->gameObject().getComponent<UIRect>()->screenRect();
    int y = int(r.y + r.h / 2);
    // Samples at 20% and 80% of the width, one on each side of the edge that a half fill leaves.
    int leftX = int(r.x + r.w * 0.2f), rightX = int(r.x + r.w * 0.8f);
    auto full = frame();
    image_->fillAmount = 0.5f;
    auto half = frame();
    EXPECT_LT(distance(at(full, leftX, y), at(half, leftX, y)), 8);
    EXPECT_GT(distance(at(full, rightX, y), at(half, rightX, y)), 40) << "the right half is empty";

    // A second canvas with a higher sort order draws over the first, whatever the scene order.
    Scene& s = *engine_->scene();
    GameObject* top = s.createObject("Overlay");
    // Kept inactive until its own sort order and the first canvas's are both set.
    top->setActive(false);
    top->addComponent<Canvas>()->sortOrder = 5;
    GameObject* panel = s.createObject("Panel", top);
    // Far larger than the window, so the panel covers all of it, including the corner sampled at
    // (4, 4).
    panel->addComponent<UIRect>()->size = {4000, 4000};
    panel->addComponent<Image>()->color = {1, 0.85f, 0.2f, 1};
    // Raises the button's canvas to 10, above the overlay's 5, although the overlay was created
    // later.
    image_->gameObject().getComponentInParent<Canvas>()->sortOrder = 10;
    top->setActive(true);
    auto covered = frame();
    EXPECT_LT(distance(at(covered, leftX, y), at(full, leftX, y)), 8) << "the button's canvas is on top";
    EXPECT_GT(distance(at(covered, 4, 4), at(full, 4, 4)), 40) << "the panel covers the arena";
}

TEST_F(SceneRender, FramesAllocateNothingOnceWarm) {
    buildArena();
    Scene& s = *engine_->scene();
    for (int i = 0; i < 40; ++i) {
        GameObject* o = s.createObject("Piece");
        // Lays the 40 pieces out in five rows of eight: i = 13 gives column 5 and row 1, so x = 3
        // and z = 2.
        o->setLocalPosition({float(i % 8) * 2 - 7, 0.5f, float(i / 8) * 2});
        auto* m = o->addComponent<MeshRenderer>();
        m->mesh = i % 3 == 0 ? "sphere" : i % 3 == 1 ? "cylinder" : "capsule";
        m->color = {0.3f + 0.015f * float(i), 0.5f, 0.8f, 1};
    }
    GameObject* fxo = s.createObject("Confetti");
    auto* fx = fxo->addComponent<ParticleEffect>();
    // Looping keeps particles coming through both the warm-up and the measured frames, so emission
    // is measured too.
    fx->looping = true;
    fx->emitRate = 200;
    fx->colors = {{1, 0.3f, 0.4f, 1}, {1, 0.85f, 0.2f, 1}, {0.2f, 0.8f, 0.7f, 1}};
    fx->play();
    // The GL driver may compile a shader variant the first time it meets some state: warm up
    // with the same motion as the measured frames.
    for (int i = 0; i < 90; ++i) {
        box_->setLocalEulerAngles({0, float(i) * 6, 0});
        engine_->frame(1 / 60.0f);
    }
    // Read only after the warm-up. The loop below calls engine_->frame directly, because the
    // fixture's frame() allocates a pixel buffer each time and would spoil the count.
    std::uint64_t before = bvtest::heapAllocations();
    for (int i = 0; i < 60; ++i) {
        box_->setLocalEulerAngles({0, float(i) * 6, 0});
        engine_->frame(1 / 60.0f);
    }
    EXPECT_EQ(bvtest::heapAllocations(), before);
    // The 40 pieces, floor and box make 42 meshes. This shows that the frames really drew the
    // scene and did not avoid allocating by drawing nothing.
    EXPECT_GT(renderer_->stats().meshes, 40);
}

TEST_F(SceneRender, FollowCameraChasesSmoothlyAtAnyFrameRate) {
    // Needs no drawing: the screen stays the window's size.
    uninstallRenderer(*engine_);
    // With the renderer detached, the size is set by hand for the projection to screen points
    // below. TearDown uninstalls a second time, so that call has to stay harmless when repeated.
    engine_->device().screenWidth = kW;
    engine_->device().screenHeight = kH;
    // The same second of chase at 30 and at 120 frames per second ends in the same place.
    Vec3 ends[2];
    int rates[2] = {30, 120};
    for (int k = 0; k < 2; ++k) {
        auto s = scene_test::newScene(*engine_, "Chase");
        GameObject* kart = s->createObject("KartClassic_Player");
        GameObject* cam = s->createObject("Camera");
        cam->addComponent<Camera>();
        auto* follow = cam->addComponent<FollowCamera>();
        engine_->setScene(std::move(s));
        // The test never sets the target: this first frame has to find the kart and put the camera
        // straight at its offset, with no smoothing.
        engine_->frame(1 / 60.0f);
        EXPECT_EQ(follow->target, kart) << "found by name";
        EXPECT_NEAR(distance(cam->position(), kart->position() + Vec3{0, 6, -9}), 0, 1e-3f) << "snapped behind";
        kart->setLocalPosition({0, 0, 6});
        // Exactly one second either way: 30 steps of 1/30 or 120 steps of 1/120.
        for (int i = 0; i < rates[k]; ++i) engine_->frame(1.0f / float(rates[k]));
        ends[k] = cam->position();
        // Looking ahead of the kart: the kart sits below the middle of the screen.
        Vec3 sp = Camera::main()->worldToScreenPoint(kart->position());
        // A positive z means the kart is in front of the camera.
        EXPECT_GT(sp.z, 0);
        EXPECT_LT(sp.y, float(kH) / 2);
        EXPECT_NEAR(sp.x, float(kW) / 2, 1.0f);
    }
    // Holds only if the smoothing decays exponentially with time: 30 factors of e^(-5/30) and 120
    // of e^(-5/120) both multiply to e^-5. A fixed fraction per frame would fail.
    EXPECT_NEAR(distance(ends[0], ends[1]), 0, 1e-3f);
    // A kart that turns about: the camera swings round it, never through it.
    GameObject* kart = engine_->scene()->findObject("KartClassic_Player");
    GameObject* cam = engine_->scene()->findObject("Camera");
    kart->setLocalEulerAngles({0, 180, 0});
    float closest = 1e9f;
    for (int i = 0; i < 180; ++i) {
        engine_->frame(1 / 60.0f);
        Vec3 d = cam->position() - kart->position();
        // Horizontal distance only, since the camera's height would hide a pass over the kart. A
        // straight slide from 9 behind to 9 in front would bring this near zero.
        closest = std::min(closest, std::sqrt(d.x * d.x + d.z * d.z));
    }
    EXPECT_GT(closest, 5.0f);
    EXPECT_NEAR(cam->position().z, kart->position().z + 9, 0.1f) << "behind it again, on the other side";
    // Exponential approach: after 1 s at smoothing 5 only e^-5 of the 6-unit step is left.
    EXPECT_NEAR(ends[0].z, -9 + 6 * (1 - std::exp(-5.0f)), 1e-3f);
}

TEST_F(SceneRender, FollowCameraTurnsNoFasterThanItsBound) {
    uninstallRenderer(*engine_);
    engine_->device().screenWidth = kW;
    engine_->device().screenHeight = kH;
    // The camera's bearing about the kart, degrees.
    auto bearing = [](GameObject* cam, GameObject* kart) {
        // Points from camera to kart with height ignored: 0 is along +z and 90 along +x, so a
        // camera straight behind an unturned kart reads 0.
        Vec3 d = kart->position() - cam->position();
        return std::atan2(d.x, d.z) * kRad2Deg;
    };
    struct Case {
        float bound;  // degrees a second; 0: none
        int fps;
    };
    // The same bound at two frame rates shows that it applies per second and not per frame. The
    // unbounded case proves that the steering is harsh enough to need one.
    for (Case c : {Case{90, 60}, Case{90, 144}, Case{0, 60}}) {
        SCOPED_TRACE(testing::Message() << "bound " << c.bound << " at " << c.fps << " fps");
        auto s = scene_test::newScene(*engine_, "Spin");
        GameObject* kart = s->createObject("KartClassic_Player");
        GameObject* cam = s->createObject("Camera");
        cam->addComponent<Camera>();
        auto* follow = cam->addComponent<FollowCamera>();
        follow->maxTurnRate = c.bound;
        engine_->setScene(std::move(s));
        engine_->frame(1.0f / float(c.fps));
        // Steering flipped hard both ways: the kart's heading jumps 150 degrees every quarter second.
        float fastest = 0, last = bearing(cam, kart);
        for (int i = 0; i < c.fps * 2; ++i) {
            // Integer division gives quarter-second blocks: at 60 fps they last 15 frames, so i =
            // 20 falls in block 1, which is odd, and the heading is 150.
            kart->setLocalEulerAngles({0, (i / (c.fps / 4)) % 2 ? 150.0f : 0.0f, 0});
            engine_->frame(1.0f / float(c.fps));
            float now = bearing(cam, kart);
            // remainder takes the short way round, so going from 179 to -179 counts as 2 degrees
            // and not 358. Multiplying by the frame rate gives degrees a second: 1.5 per frame at
            // 60 fps is 90.
            fastest = std::max(fastest, std::fabs(std::remainder(now - last, 360.0f)) * float(c.fps));
            last = now;
        }
        if (c.bound > 0)
            EXPECT_LE(fastest, c.bound * 1.01f);
        else
            EXPECT_GT(fastest, 300.0f) << "without a bound the smoothing alone whips the view round";
    }
}

TEST_F(SceneRender, ScreenCaptureAndWorldLabels) {
    buildArena();
    Scene& s = *engine_->scene();
    GameObject* tag = s.createObject("Plus", box_);
    // Relative to the box, whose centre is at 0.75, so the tag hangs at 2.25, above the box's top
    // at 1.5. It has no canvas above it, which makes it a label in the world.
    tag->setLocalPosition({0, 1.5f, 0});
    auto* t = tag->addComponent<Text>();
    t->text = "+2";
    t->fontSize = 36;
    t->color = {1, 0.2f, 0.2f, 1};
    auto with = frame();
    t->text.clear();
    auto without = frame();
    Vec3 sp = camera_->worldToScreenPoint(tag->position());
    // An 80 by 60 pixel rect centred on the tag's projected position, so the label must appear
    // where the camera says it is.
    EXPECT_GT(changed(with, without, {sp.x - 40, sp.y - 30, 80, 60}), 50) << "a world label floats over the box";

    std::string path = "/tmp/brunvale_scene_capture.png";
    // Removes a file left by an earlier run, so that opening it below proves this run wrote it.
    std::remove(path.c_str());
    EXPECT_TRUE(requestScreenCapture(path));
    // The request alone is not the capture: a frame has to be drawn before the result is asked
    // for.
    frame();
    EXPECT_TRUE(lastScreenCaptureSucceeded());
    FILE* f = std::fopen(path.c_str(), "rb");
    // Fatal, because fclose must not be given a null pointer.
    ASSERT_NE(f, nullptr);
    std::fclose(f);
}
