/*
 * Draws small frames through a real renderer on an offscreen window and judges them by the pixels
 * read back. The fixture makes one window and one renderer for the whole suite, and the tests
 * share them, so a changed window size has to be put back. A typical test calls beginFrame, the
 * draw calls and endFrame, then grab(), and compares pixels at places taken from worldToScreen,
 * measureText or plain screen coordinates. The tests of broken fonts instead build a second
 * renderer on the same window and also check what it prints to stderr.
 */
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/render/renderer.h"
#include "platform/render/window.h"
#include "support/alloc_count.h"

using namespace bv;
using namespace bv::gfx;

namespace {

// Many checks name fixed pixels or the middle of this size, so SetUp brings the window back to it
// before each test.
constexpr int kWidth = 320, kHeight = 240;

struct Rgb {
    int r, g, b;
};

// Four bytes per pixel, with row 0 at the bottom, so at(x, y) takes the same coordinates as
// drawRect and worldToScreen. In an image 320 wide, at(5, 2) starts at byte (2 * 320 + 5) * 4 =
// 2580. There is no range check: x and y must lie inside the image.
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;  // bottom row first
    Rgb at(int x, int y) const {
        const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
        return {p[0], p[1], p[2]};
    }
};

// The largest difference in a single channel, not a sum: (255, 0, 0) against (250, 3, 0) gives 5.
// A limit of 2 therefore means that no channel is off by more than 2.
int colourDistance(Rgb a, Rgb b) { return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}); }
// Rounds to the nearest level, halves upwards: 0.5 becomes 127.5 and then 128. A GPU may settle
// such a half the other way, which is one reason why sky comparisons allow a small difference.
Rgb toRgb(Color c) {
    return {static_cast<int>(std::lround(c.r * 255)), static_cast<int>(std::lround(c.g * 255)),
            static_cast<int>(std::lround(c.b * 255))};
}

// A plain sky, no sun halo and no fog unless a test asks for them.
Lighting plainLighting() {
    Lighting l;
    // With the same colour overhead and at the horizon the sky is flat, so a background pixel can
    // be compared with one value wherever it lies.
    l.skyColor = l.horizonColor = {0.5f, 0.7f, 0.9f};
    l.sunGlow = 0;
    l.fogMax = 0;
    return l;
}

// The built-in box is one unit wide around its centre, so at(p, 3) reaches 1.5 from p on each
// side; the tests that look up a face's position rely on this.
Mat4 at(Vec3 p, float size = 1.0f) { return Mat4::trs(p, Quat::identity(), Vec3::one() * size); }

class RenderTest : public ::testing::Test {
protected:
    // Runs once for the suite. The driver variable must be set before the window is created,
    // because SDL reads it when its video part starts; the last argument replaces a value already
    // in the environment. A failure is not reported here: the reason stays in error_, and SetUp
    // skips each test with it.
    static void SetUpTestSuite() {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        window_ = Window::create(kWidth, kHeight, false, false, &error_);
        if (window_) renderer_ = Renderer::create(*window_, {}, &error_);
    }
    static void TearDownTestSuite() {
        // The renderer was made on the window, so it is released while the window still exists.
        renderer_.reset();
        window_.reset();
    }
    void SetUp() override {
        if (!renderer_) GTEST_SKIP() << "no GL context here: " << error_;
        // A failed ASSERT leaves a test at once, before it can restore a size it changed. This
        // keeps such a failure from spoiling the tests that follow.
        if (window_->width() != kWidth || window_->height() != kHeight) window_->setSize(kWidth, kHeight);
    }

    // Takes the size from the renderer instead of the constants, so it also works after a resize.
    // It uses EXPECT because ASSERT cannot be used in a function that returns a value; after a
    // failed read the image is still returned.
    static Image grab() {
        Image img;
        img.width = renderer_->width();
        img.height = renderer_->height();
        img.rgba.resize(static_cast<size_t>(img.width) * img.height * 4);
        EXPECT_TRUE(renderer_->readPixels(0, 0, img.width, img.height, img.rgba.data()));
        return img;
    }
    // Leaves a picture of the last frame for a person to look at; no test reads these files back.
    static void save(const std::string& name) {
        std::string path = "/tmp/brunvale_render_" + name + ".png";
        EXPECT_TRUE(renderer_->screenshot(path)) << path;
    }

    static inline std::unique_ptr<Window> window_;
    static inline std::unique_ptr<Renderer> renderer_;
    static inline std::string error_;
};

TEST_F(RenderTest, RedBoxFillsTheCentreAndTheCornersShowTheSky) {
    Lighting light = plainLighting();
    renderer_->beginFrame(Camera::lookAt({0, 5, -10}, {0, 0, 0}), light);
    renderer_->drawMesh(renderer_->primitive(Primitive::Box), at({0, 0, 0}, 3), {0.9f, 0.1f, 0.1f});
    renderer_->endFrame();
    save("red_box");
    Image img = grab();
    Rgb c = img.at(kWidth / 2, kHeight / 2);
    // The exact red depends on the lighting, so the test asks for a clear lead of red over the
    // other channels instead of a fixed colour.
    EXPECT_GT(c.r, 120);
    EXPECT_GT(c.r, 2 * c.g);
    EXPECT_GT(c.r, 2 * c.b);
    Rgb sky = toRgb(light.skyColor);
    for (auto [x, y] : {std::pair{0, 0}, {kWidth - 1, 0}, {0, kHeight - 1}, {kWidth - 1, kHeight - 1}})
        EXPECT_LE(colourDistance(img.at(x, y), sky), 2) << x << "," << y;
}

// Centre of the pixels that are mostly `channel` (0 red, 1 green).
Vec2 centroidOf(const Image& img, int channel) {
    double sx = 0, sy = 0;
    int n = 0;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            Rgb p = img.at(x, y);
            int main = channel == 0 ? p.r : p.g, other = channel == 0 ? std::max(p.g, p.b) : std::max(p.r, p.b);
            // The wanted channel must be bright and more than twice the stronger of the others.
            // The plain sky, about (128, 178, 230), fails for both red and green because of its
            // blue.
            if (main > 90 && main > 2 * other) { sx += x; sy += y; ++n; }
        }
    // Without a matching pixel the answer is (-1, -1), a point outside the image.
    return n ? Vec2{static_cast<float>(sx / n), static_cast<float>(sy / n)} : Vec2{-1, -1};
}

struct SideCase {
    Vec3 eye;
    Vec3 rightOfScreen;  // a world direction that must land right of the centre
};

TEST_F(RenderTest, WorldAxesLandOnTheExpectedSideAndWhereWorldToScreenSays) {
    const SideCase cases[] = {
        {{0, 5, -10}, {1, 0, 0}},   // looking along +z: +x is right
        {{0, 5, 10}, {-1, 0, 0}},   // looking along -z: -x is right
        {{10, 5, 0}, {0, 0, 1}},    // looking along -x: +z is right
    };
    for (const SideCase& c : cases) {
        Camera cam = Camera::lookAt(c.eye, {0, 0, 0});
        // Two balls on opposite sides of the centre: a mirrored picture would swap them, which a
        // single ball on the axis being tested would show less plainly.
        Vec3 red = c.rightOfScreen * 3, green = c.rightOfScreen * -3;
        renderer_->beginFrame(cam, plainLighting());
        renderer_->drawMesh(renderer_->primitive(Primitive::Sphere), at(red, 1.5f), {1, 0.1f, 0.1f});
        renderer_->drawMesh(renderer_->primitive(Primitive::Sphere), at(green, 1.5f), {0.1f, 1, 0.1f});
        renderer_->endFrame();
        Image img = grab();
        Vec2 r = centroidOf(img, 0), g = centroidOf(img, 1);
        EXPECT_GT(r.x, kWidth / 2.0f) << c.eye.x << "," << c.eye.z;
        EXPECT_LT(g.x, kWidth / 2.0f) << c.eye.x << "," << c.eye.z;
        // worldToScreen is given no camera, so it answers for the frame just drawn and has to be
        // asked before the next beginFrame. The 2.5 pixels of slack are needed because the
        // centroid leaves out pixels too dark for the colour test, and a ball seen in perspective
        // is not quite symmetric about its projected centre.
        ScreenPoint s = renderer_->worldToScreen(red);
        EXPECT_NEAR(s.x, r.x, 2.5f);
        EXPECT_NEAR(s.y, r.y, 2.5f);
    }
    save("sides");
}

struct PrimitiveCase {
    Primitive primitive;
    const char* name;
};

TEST_F(RenderTest, EveryPrimitiveDrawsFromItsOutsideOnly) {
    const PrimitiveCase cases[] = {{Primitive::Box, "box"},       {Primitive::Cylinder, "cylinder"},
                                   {Primitive::Sphere, "sphere"}, {Primitive::Plane, "plane"},
                                   {Primitive::Cone, "cone"},     {Primitive::Torus, "torus"},
                                   {Primitive::Wedge, "wedge"},   {Primitive::Capsule, "capsule"}};
    Rgb sky = toRgb(plainLighting().skyColor);
    for (const PrimitiveCase& c : cases) {
        MeshId mesh = renderer_->primitive(c.primitive);
        ASSERT_TRUE(mesh.valid()) << c.name;
        // From above (the plane faces up); the torus's hole is in the middle, so look off-centre.
        Vec3 target = c.primitive == Primitive::Torus ? Vec3{0.4f * 4, 0, 0} : Vec3{0, 0, 0};
        // The eye is a little off the vertical, since a look-at camera has no defined right side
        // when it looks straight along its up direction. The torus is aimed at x = 0.4 * 4 = 1.6,
        // on its ring at this scale.
        renderer_->beginFrame(Camera::lookAt({0.01f, 8, -0.5f}, target), plainLighting());
        renderer_->drawMesh(mesh, at({0, 0, 0}, 4), {0.2f, 0.4f, 1.0f});
        renderer_->endFrame();
        EXPECT_GT(colourDistance(grab().at(kWidth / 2, kHeight / 2), sky), 20) << c.name;
    }
    // Seen from below, the plane is culled.
    renderer_->beginFrame(Camera::lookAt({0.01f, -8, -0.5f}, {0, 0, 0}), plainLighting());
    renderer_->drawMesh(renderer_->primitive(Primitive::Plane), at({0, 0, 0}, 4), {0.2f, 0.4f, 1.0f});
    renderer_->endFrame();
    EXPECT_LE(colourDistance(grab().at(kWidth / 2, kHeight / 2), sky), 2);
}

TEST_F(RenderTest, FacesTurnedToTheSunAreBrighter) {
    Lighting light = plainLighting();
    // This is the way the light travels, so (0, -1, 0) shines straight down: the top gets it in
    // full and the front face only edge-on. Without specular no highlight can upset the
    // comparison.
    light.sunDirection = {0, -1, 0};
    light.specular = 0;
    Camera cam = Camera::lookAt({0, 5, -10}, {0, 0, 0});
    renderer_->beginFrame(cam, light);
    renderer_->drawMesh(renderer_->primitive(Primitive::Box), at({0, 0, 0}, 3), {0.8f, 0.8f, 0.8f});
    renderer_->endFrame();
    Image img = grab();
    // The middles of the top face and of the face towards the camera; the box has size 3, so both
    // lie 1.5 from its centre.
    ScreenPoint top = renderer_->worldToScreen({0, 1.5f, 0});
    ScreenPoint front = renderer_->worldToScreen({0, 0, -1.5f});
    Rgb t = img.at(static_cast<int>(top.x), static_cast<int>(top.y));
    Rgb f = img.at(static_cast<int>(front.x), static_cast<int>(front.y));
    EXPECT_GT(t.r, f.r + 40);
}

TEST_F(RenderTest, FogFadesFarObjectsIntoTheHorizon) {
    Lighting light = plainLighting();
    light.fogStart = 10;
    light.fogEnd = 40;
    // Lets the fog cover an object completely, so the far box must end up in the horizon colour
    // itself and not merely near it.
    light.fogMax = 1;
    Camera cam = Camera::lookAt({0, 1, -10}, {0, 1, 0});
    renderer_->beginFrame(cam, light);
    renderer_->drawMesh(renderer_->primitive(Primitive::Box), at({-3, 1, 0}, 2), {1, 0, 0});   // near
    renderer_->drawMesh(renderer_->primitive(Primitive::Box), at({30, 1, 60}, 20), {1, 0, 0});  // beyond fogEnd
    renderer_->endFrame();
    Image img = grab();
    // Points on the faces towards the camera. The near one is about 9.5 from the eye, just before
    // fogStart at 10; the far one is about 67 away, well past fogEnd at 40.
    ScreenPoint nearP = renderer_->worldToScreen({-3, 1, -1}), farP = renderer_->worldToScreen({30, 1, 50});
    Rgb sky = toRgb(light.horizonColor);
    EXPECT_GT(colourDistance(img.at(static_cast<int>(nearP.x), static_cast<int>(nearP.y)), sky), 60);
    EXPECT_LE(colourDistance(img.at(static_cast<int>(farP.x), static_cast<int>(farP.y)), sky), 2);
}

TEST_F(RenderTest, BlobShadowDarkensTheGroundUnderIt) {
    Camera cam = Camera::lookAt({0, 6, -8}, {0, 0, 0});
    renderer_->beginFrame(cam, plainLighting());
    renderer_->drawMesh(renderer_->primitive(Primitive::Plane), at({0, 0, 0}, 20), {0.7f, 0.8f, 0.6f});
    renderer_->drawBlobShadow({0, 0, 0}, 1.5f);
    renderer_->endFrame();
    Image img = grab();
    // The ground colour is the same at both points, and 4 units to the side is clear of a shadow
    // of size 1.5, so the shadow accounts for the difference.
    ScreenPoint under = renderer_->worldToScreen({0, 0, 0}), aside = renderer_->worldToScreen({4, 0, 0});
    Rgb u = img.at(static_cast<int>(under.x), static_cast<int>(under.y));
    Rgb a = img.at(static_cast<int>(aside.x), static_cast<int>(aside.y));
    EXPECT_LT(u.g, a.g - 50);
}

TEST_F(RenderTest, SeeThroughMeshesBlendWithWhatIsBehind) {
    Lighting light = plainLighting();
    renderer_->beginFrame(Camera::lookAt({0, 0, -10}, {0, 0, 0}), light);
    renderer_->drawMesh(renderer_->primitive(Primitive::Box), at({0, 0, 0}, 3), {1, 0, 0, 0.5f});
    renderer_->endFrame();
    Rgb c = grab().at(kWidth / 2, kHeight / 2);
    Rgb sky = toRgb(light.skyColor);
    // Red has to rise above the sky's 128 while blue survives. An even blend keeps about half of
    // the sky's 230 blue, roughly 115, whereas an opaque red box would leave next to none.
    EXPECT_GT(c.r, sky.r + 20);
    EXPECT_GT(c.b, 60);  // the sky still shows through
}

TEST_F(RenderTest, RectsUseTheLowerLeftOrigin) {
    renderer_->beginFrame(Camera{}, plainLighting());
    // Covers columns 10 to 39 and rows 20 to 59. The checks below take its last pixel (39, 59), a
    // pixel just past its right side, and row 240 - 25 = 215, where it would show if y ran
    // downwards.
    renderer_->drawRect(10, 20, 30, 40, {1, 0, 0});
    RectStyle round;
    round.cornerRadius = 20;
    renderer_->drawRect(200, 100, 80, 80, {0, 1, 0}, round);
    renderer_->endFrame();
    Image img = grab();
    EXPECT_EQ(colourDistance(img.at(15, 25), {255, 0, 0}), 0);
    EXPECT_EQ(colourDistance(img.at(39, 59), {255, 0, 0}), 0);
    EXPECT_GT(colourDistance(img.at(15, kHeight - 25), {255, 0, 0}), 100);
    EXPECT_GT(colourDistance(img.at(41, 25), {255, 0, 0}), 100);
    EXPECT_EQ(colourDistance(img.at(240, 140), {0, 255, 0}), 0);
    // The corner's arc has its centre at (220, 120) and radius 20. Pixel (201, 101) is about 26
    // away from that centre and so is cut off, while (240, 101) lies on the straight stretch
    // between two corners.
    EXPECT_GT(colourDistance(img.at(201, 101), {0, 255, 0}), 100);  // cut corner
    EXPECT_EQ(colourDistance(img.at(240, 101), {0, 255, 0}), 0);    // straight edge
}

TEST_F(RenderTest, TexturesShowTheirFirstRowAtTheTop) {
    const uint8_t texels[] = {255, 0, 0, 255, 0, 255, 0, 255,     // top row: red, green
                              0, 0, 255, 255, 255, 255, 255, 255};  // bottom row: blue, white
    TextureId tex = renderer_->createTexture(2, 2, texels, false);
    ASSERT_TRUE(tex.valid());
    renderer_->beginFrame(Camera{}, plainLighting());
    RectStyle style;
    style.texture = tex;
    renderer_->drawRect(100, 100, 100, 100, {1, 1, 1}, style);
    renderer_->endFrame();
    Image img = grab();
    // Each texel covers 50 by 50 pixels, and the samples sit in the middle of these quarters, away
    // from their borders. The first row of texels is expected at the larger y, because screen y
    // grows upwards.
    EXPECT_EQ(colourDistance(img.at(125, 175), {255, 0, 0}), 0);
    EXPECT_EQ(colourDistance(img.at(175, 175), {0, 255, 0}), 0);
    EXPECT_EQ(colourDistance(img.at(125, 125), {0, 0, 255}), 0);
    EXPECT_EQ(colourDistance(img.at(175, 125), {255, 255, 255}), 0);
    renderer_->destroyTexture(tex);
}

// The bounds start inside out, so the first pixel found sets all four. If none is found, count
// stays 0 and x0 stays greater than x1. Both ends are inclusive.
struct InkBox {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1, count = 0;
};

// Pixels within 40 levels of the background are passed over, so the faintest fringes of smoothed
// letters do not widen the box.
InkBox inkOf(const Image& img, Rgb background) {
    InkBox b;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            if (colourDistance(img.at(x, y), background) > 40) {
                b.x0 = std::min(b.x0, x); b.y0 = std::min(b.y0, y);
                b.x1 = std::max(b.x1, x); b.y1 = std::max(b.y1, y);
                b.count++;
            }
    return b;
}

TEST_F(RenderTest, LatinAndChineseTextDrawInsideTheirMeasuredRect) {
    ASSERT_TRUE(renderer_->hasFont());
    const char* texts[] = {"Level 3", "等级"};
    Rgb sky = toRgb(plainLighting().skyColor);
    for (const char* text : texts) {
        const float size = 40, x = 30, y = 60;
        Vec2 box = renderer_->measureText(text, size);
        EXPECT_GT(box.x, size);
        // One line is as high as the requested size, because the size is the distance from the
        // font's ascent to its descent.
        EXPECT_NEAR(box.y, size, 1.0f);
        renderer_->beginFrame(Camera{}, plainLighting());
        renderer_->drawText(text, x, y, size, {0.1f, 0.1f, 0.1f}, Align::BottomLeft);
        renderer_->endFrame();
        save(text[0] == 'L' ? "text_latin" : "text_chinese");
        InkBox ink = inkOf(grab(), sky);
        // An empty ink box would satisfy the lower bounds below, so the count makes sure that
        // something was drawn.
        EXPECT_GT(ink.count, 150) << text;
        EXPECT_GE(ink.x0, x - 1) << text;
        EXPECT_LE(ink.x1, x + box.x + 1) << text;
        EXPECT_GE(ink.y0, y - 1) << text;
        EXPECT_LE(ink.y1, y + box.y + 1) << text;
    }
}

TEST_F(RenderTest, ChineseCharactersRenderAsDistinctGlyphs) {
    Rgb sky = toRgb(plainLighting().skyColor);
    std::vector<uint8_t> shapes[2];
    const char* chars[] = {"等", "级"};
    for (int i = 0; i < 2; ++i) {
        renderer_->beginFrame(Camera{}, plainLighting());
        renderer_->drawText(chars[i], 100, 100, 48, {0, 0, 0}, Align::Center);
        renderer_->endFrame();
        Image img = grab();
        // One entry per pixel, in the same order for both characters, so equal indexes mean equal
        // places. Both are drawn at the same point and size, which leaves the shape as the
        // difference.
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) shapes[i].push_back(colourDistance(img.at(x, y), sky) > 60);
    }
    int differ = 0, inked = 0;
    for (size_t p = 0; p < shapes[0].size(); ++p) {
        differ += shapes[0][p] != shapes[1][p];
        inked += shapes[0][p];
    }
    EXPECT_GT(inked, 200);
    // A font without these characters would draw its missing-glyph box for both. That would pass
    // the ink count, but then the two masks would be the same.
    EXPECT_GT(differ, 150);
}

struct AlignCase {
    Align align;
    int side;      // -1: ink left of x, 0: around x, +1: right of x
    int vertical;  // -1: below y, 0: around y, +1: above y
};

TEST_F(RenderTest, AlignPlacesTheTextBlockAroundThePoint) {
    const AlignCase cases[] = {
        {Align::TopLeft, 1, -1},   {Align::Top, 0, -1},    {Align::TopRight, -1, -1},
        {Align::Left, 1, 0},       {Align::Center, 0, 0},  {Align::Right, -1, 0},
        {Align::BottomLeft, 1, 1}, {Align::Bottom, 0, 1},  {Align::BottomRight, -1, 1},
    };
    Rgb sky = toRgb(plainLighting().skyColor);
    const int x = kWidth / 2, y = kHeight / 2;
    for (const AlignCase& c : cases) {
        renderer_->beginFrame(Camera{}, plainLighting());
        // Two lines of different width, so the test covers the placing of a whole block and not
        // just of a single line.
        renderer_->drawText("Gold\nHP 100", x, y, 24, {1, 1, 1}, c.align, 1.5f);
        renderer_->endFrame();
        InkBox ink = inkOf(grab(), sky);
        int a = static_cast<int>(c.align);
        // Checks one axis. For +1 the ink may start no more than 3 pixels before the point, for -1
        // it may end no more than 3 past it, and for 0 it must reach over 10 pixels to both sides.
        // Align::Top at (160, 120), for example, needs ink from below x = 150 to above x = 170 and
        // nothing above y = 123.
        auto check = [&](int lo, int hi, int at, int want) {
            if (want > 0) {
                EXPECT_GE(lo, at - 3) << a;
            } else if (want < 0) {
                EXPECT_LE(hi, at + 3) << a;
            } else {
                EXPECT_LT(lo, at - 10) << a;
                EXPECT_GT(hi, at + 10) << a;
            }
        };
        check(ink.x0, ink.x1, x, c.side);
        check(ink.y0, ink.y1, y, c.vertical);
    }
}

TEST_F(RenderTest, MultiLineTextStacksLinesDownwards) {
    Vec2 one = renderer_->measureText("Level 3", 30), two = renderer_->measureText("Level 3\nGold 120", 30);
    // The factor 1.8 leaves the line spacing some freedom. The width must be that of the widest
    // line, here the second, and not that of the first.
    EXPECT_GT(two.y, one.y * 1.8f);
    EXPECT_GT(two.x, one.x);
    EXPECT_EQ(renderer_->measureText("", 30).x, 0);
}

TEST_F(RenderTest, ScreenshotIsAValidPngTheRightWayUp) {
    renderer_->beginFrame(Camera{}, plainLighting());
    renderer_->drawRect(0, kHeight - 10, kWidth, 10, {1, 0, 0});  // a red band along the top
    renderer_->endFrame();
    const std::string path = "/tmp/brunvale_render_screenshot.png";
    // Removes the picture of an earlier run, so the load below cannot succeed on an old file.
    std::remove(path.c_str());
    ASSERT_TRUE(renderer_->screenshot(path));
    int w = 0, h = 0, n = 0;
    // Asks for four channels whatever the PNG holds; the row arithmetic below depends on that, not
    // on n.
    stbi_uc* px = stbi_load(path.c_str(), &w, &h, &n, 4);
    ASSERT_NE(px, nullptr) << stbi_failure_reason();
    EXPECT_EQ(w, kWidth);
    EXPECT_EQ(h, kHeight);
    EXPECT_EQ(px[0], 255);  // first PNG row is the top of the screen
    EXPECT_EQ(px[1], 0);
    // Start of the bottom row, byte (240 - 1) * 320 * 4 = 305920. Sky belongs there, with a red of
    // about 128; in a picture stored upside down the red band would be there with 255.
    const stbi_uc* last = px + (static_cast<size_t>(h) - 1) * w * 4;
    EXPECT_LT(last[0], 200);
    stbi_image_free(px);
}

// A dark box tilted in front of the sky, with a red rect of the interface over its corner:
// with smoothing, the box's stair-stepped edge gets pixels between box and sky, and the
// interface stays as sharp as without.
TEST_F(RenderTest, SmoothingSoftensSlantedEdgesAndLeavesTheInterfaceSharp) {
    Lighting light = plainLighting();
    // The box is turned about the viewing axis alone, so its front face still looks straight at
    // the camera and has one even colour. That lets a single pixel at the centre stand for the
    // whole face.
    light.sunDirection = {0, 0, 1};  // straight from the camera: the face is lit evenly
    light.specular = 0;
    const Color dark{0.1f, 0.1f, 0.15f};
    auto frame = [&](bool smoothing) {
        renderer_->setSmoothing(smoothing);
        renderer_->beginFrame(Camera::lookAt({0, 0, -10}, {0, 0, 0}), light);
        renderer_->drawMesh(renderer_->primitive(Primitive::Box),
                            Mat4::trs({0, 0, 0}, Quat::euler(0, 0, 17), Vec3{4, 4, 0.2f}), dark);
        renderer_->drawRect(20, 20, 40, 30, {1, 0, 0});
        renderer_->endFrame();
        return grab();
    };
    // Pixels far from both the box's face (read at the centre) and the sky: edge pixels that
    // are a blend of the two.
    auto between = [&](const Image& img) {
        Rgb face = img.at(kWidth / 2, kHeight / 2), sky = toRgb(light.skyColor);
        int n = 0;
        for (int y = 0; y < img.height; ++y)
            for (int x = 80; x < img.width; ++x)  // right of the red rect
                if (colourDistance(img.at(x, y), face) > 24 && colourDistance(img.at(x, y), sky) > 24) ++n;
        return n;
    };
    Image off = frame(false);
    // Asked between the two frames, because the next call of frame() changes the setting.
    EXPECT_EQ(renderer_->antiAliasing(), AntiAliasing::None);
    Image on = frame(true);
    // With a software GL the smoothing is a filter over the finished picture, otherwise
    // multisampling. Both have to meet the same pixel checks below.
    EXPECT_EQ(renderer_->antiAliasing(),
              renderer_->softwareGl() ? AntiAliasing::EdgeFilter : AntiAliasing::Multisample)
        << renderer_->glRenderer();
    save("smoothing_on");
    const int sharp = between(off), smooth = between(on);
    // The box's outline is about 4 x 85 pixels long; most of its stair steps get a blend.
    EXPECT_GT(smooth, 150) << "with smoothing, off: " << sharp;
    // Also bounds the gain relative to the plain frame. Above 25 such pixels without smoothing
    // this is stricter than the 150: with 30 of them, more than 170 are needed.
    EXPECT_GT(smooth, 4 * sharp + 50);
    for (const Image* img : {&off, &on}) {  // the rect's edge pixels, just inside and outside
        EXPECT_EQ(colourDistance(img->at(20, 20), {255, 0, 0}), 0);
        EXPECT_EQ(colourDistance(img->at(59, 49), {255, 0, 0}), 0);
        EXPECT_LE(colourDistance(img->at(19, 35), toRgb(light.skyColor)), 2);
        EXPECT_LE(colourDistance(img->at(60, 35), toRgb(light.skyColor)), 2);
    }
}

TEST_F(RenderTest, FramebufferFollowsTheWindowSize) {
    // The resize comes before beginFrame, and the new size is read after the frame. The blue rect
    // fills the last ten columns and rows of the new size, which the old size would not place in
    // the corner.
    window_->setSize(200, 120);
    renderer_->beginFrame(Camera{}, plainLighting());
    renderer_->drawRect(190, 110, 10, 10, {0, 0, 1});
    renderer_->endFrame();
    EXPECT_EQ(renderer_->width(), 200);
    EXPECT_EQ(renderer_->height(), 120);
    Image img = grab();
    EXPECT_EQ(colourDistance(img.at(195, 115), {0, 0, 255}), 0);
    const std::string path = "/tmp/brunvale_render_resized.png";
    ASSERT_TRUE(renderer_->screenshot(path));
    int w = 0, h = 0, n = 0;
    ASSERT_TRUE(stbi_info(path.c_str(), &w, &h, &n));
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 120);
    window_->setSize(kWidth, kHeight);
}

TEST_F(RenderTest, ReadPixelsRefusesAreasOutsideTheFrame) {
    renderer_->beginFrame(Camera{}, plainLighting());
    renderer_->endFrame();
    // Room for exactly 2 by 2 pixels of four bytes.
    uint8_t px[16];
    EXPECT_TRUE(renderer_->readPixels(0, 0, 2, 2, px));
    // Starts on the last column, so its second column would be number 320, one past the frame.
    EXPECT_FALSE(renderer_->readPixels(kWidth - 1, 0, 2, 2, px));
    EXPECT_FALSE(renderer_->readPixels(-1, 0, 1, 1, px));
}

TEST_F(RenderTest, ObjectsOutsideTheViewAreCulled) {
    renderer_->beginFrame(Camera::lookAt({0, 5, -10}, {0, 0, 0}), plainLighting());
    MeshId box = renderer_->primitive(Primitive::Box);
    renderer_->drawMesh(box, at({0, 0, 0}), {1, 1, 1});
    renderer_->drawMesh(box, at({0, 0, -30}), {1, 1, 1});    // behind the camera
    renderer_->drawMesh(box, at({200, 0, 10}), {1, 1, 1});   // far off to the right
    renderer_->drawMesh(box, at({0, 0, 2000}), {1, 1, 1});   // beyond the far plane
    renderer_->drawMesh(box, at({9, 0, 10}, 4), {1, 1, 1});  // partly in view
    renderer_->endFrame();
    // The box at the origin and the one partly in view remain. Culling must keep whatever overlaps
    // the view, even if its centre is near or past the edge. The numbers count this frame alone.
    EXPECT_EQ(renderer_->stats().meshes, 2);
    EXPECT_EQ(renderer_->stats().culled, 3);
}

TEST_F(RenderTest, SmallCurvedMeshesUseTheirCoarseVersion) {
    renderer_->beginFrame(Camera::lookAt({0, 0, -10}, {0, 0, 0}), plainLighting());
    MeshId sphere = renderer_->primitive(Primitive::Sphere);
    renderer_->drawMesh(sphere, at({0, 0, 0}, 4), {1, 0, 0});     // about 60 pixels across
    renderer_->drawMesh(sphere, at({0, 0, 150}, 1), {1, 0, 0});   // a dot on the horizon
    renderer_->drawMesh(renderer_->primitive(Primitive::Box), at({0, 0, 150}, 1), {1, 0, 0});
    renderer_->endFrame();
    EXPECT_EQ(renderer_->stats().meshes, 3);
    // Just the far ball counts. The near one is too large on screen, and the box, though as small
    // as the far ball, has no curved surface to simplify.
    EXPECT_EQ(renderer_->stats().coarse, 1);
}

TEST_F(RenderTest, SteadyFramesAllocateNothing) {
    Camera cam = Camera::lookAt({0, 8, -14}, {0, 0, 0});
    Lighting light;
    auto frame = [&](int n) {
        renderer_->beginFrame(cam, light);
        for (int i = 0; i < 60; ++i) {
            Primitive p = static_cast<Primitive>(i % kPrimitiveCount);
            Vec3 pos{static_cast<float>(i % 10) - 5, 0.5f, static_cast<float>(i / 10) - 3};
            // The turn depends on n, so the frames differ and the result cannot rest on repeating
            // identical input. Each ninth mesh is half transparent, which brings the blended
            // drawing into the measurement as well.
            renderer_->drawMesh(renderer_->primitive(p), Mat4::trs(pos, Quat::euler(0, i * 7.0f + n, 0), {0.6f, 0.8f, 0.6f}),
                                {0.3f + 0.01f * i, 0.5f, 0.7f, i % 9 == 0 ? 0.5f : 1.0f});
            renderer_->drawBlobShadow({pos.x, 0, pos.z}, 0.5f);
        }
        renderer_->drawRect(10, 10, 100, 30, {0, 0, 0, 0.5f}, RectStyle{{}, 0, 0, 1, 1, 8, 0});
        renderer_->drawText("Level 3  Gold 1250", 12, 12, 20, {1, 1, 1}, Align::BottomLeft, 1.5f);
        renderer_->drawText("等级 金币", 300, 200, 28, {1, 0.9f, 0.3f}, Align::TopRight);
        renderer_->endFrame();
    };
    // Unmeasured frames first: buffers may still grow and letters may be drawn into the atlas for
    // the first time. The texts and the number of objects stay the same afterwards, so the five
    // measured frames bring no new demand.
    for (int n = 0; n < 3; ++n) frame(n);
    uint64_t before = bvtest::heapAllocations();
    for (int n = 3; n < 8; ++n) frame(n);
    EXPECT_EQ(bvtest::heapAllocations() - before, 0u);
}

TEST_F(RenderTest, PngTexturesLoadAndBadPathsAreNamed) {
    renderer_->beginFrame(Camera{}, plainLighting());
    renderer_->drawRect(0, 0, kWidth / 2.0f, kHeight, {1, 0.5f, 0});  // left half orange
    renderer_->endFrame();
    const std::string path = "/tmp/brunvale_render_texture_source.png";
    ASSERT_TRUE(renderer_->screenshot(path));
    std::string error;
    TextureId tex = renderer_->loadTexture(path, &error);
    ASSERT_TRUE(tex.valid()) << error;
    renderer_->beginFrame(Camera{}, plainLighting());
    RectStyle style;
    style.texture = tex;
    // The saved frame is drawn back over the full screen, so left and right as well as the colours
    // must survive writing the PNG and loading it. The white tint leaves the texture's colours as
    // they are.
    renderer_->drawRect(0, 0, kWidth, kHeight, {1, 1, 1}, style);
    renderer_->endFrame();
    Image img = grab();
    EXPECT_LE(colourDistance(img.at(40, 120), {255, 128, 0}), 2);
    EXPECT_LE(colourDistance(img.at(280, 120), toRgb(plainLighting().skyColor)), 3);
    renderer_->destroyTexture(tex);

    EXPECT_FALSE(renderer_->loadTexture("/nonexistent/ui.png", &error).valid());
    // The message has to name the path, so that a missing file can be found from the message
    // alone.
    EXPECT_NE(error.find("/nonexistent/ui.png"), std::string::npos);
}

// A folder of its own for the font files a test breaks, removed when the test ends.
class FontFolder {
public:
    FontFolder() {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/brunvale_fonts_XXXXXX";
        const char* made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        dir_ = made ? made : "/tmp";
    }
    ~FontFolder() { std::filesystem::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::string write(const std::string& name, const std::vector<char>& bytes) const {
        // The stream is a temporary that closes at the end of this statement, so the contents are
        // on file before the path is handed out. With no bytes this leaves an empty file.
        std::ofstream(path(name), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path(name);
    }

private:
    std::filesystem::path dir_;
};

std::vector<char> prefixOf(const char* path, size_t bytes) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> out(bytes);
    in.read(out.data(), static_cast<std::streamsize>(bytes));
    // Cuts the buffer to what was really read: a file shorter than the request comes back whole,
    // without zeros at its end, and one that cannot be opened gives an empty vector.
    out.resize(static_cast<size_t>(in.gcount()));
    return out;
}

// Where a TrueType file's table directory ends, and where its table `tag` lies.
uint32_t bigEndian(const std::vector<char>& b, size_t at, int bytes) {
    uint32_t v = 0;
    // The cast keeps a char of 0x80 or more from turning negative and setting all the higher bits.
    // The bytes 0x01 0x2C give 1 * 256 + 44 = 300. Reading past the end throws, through at().
    for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<uint8_t>(b.at(at + static_cast<size_t>(i)));
    return v;
}
// A 12-byte header, with the number of tables in bytes 4 and 5, is followed by 16 bytes per table:
// 19 tables would end at 12 + 16 * 19 = 316.
size_t tableDirectoryEnd(const std::vector<char>& font) { return 12 + 16 * size_t{bigEndian(font, 4, 2)}; }
// Each 16-byte record has the tag first, the table's offset at byte 8 and its length at byte 12. A
// missing tag fails the test but still returns {0, 0}, so a caller's loop over the span does
// nothing.
std::pair<size_t, size_t> tableSpan(const std::vector<char>& font, const char* tag) {
    for (size_t r = 12; r < tableDirectoryEnd(font); r += 16)
        if (std::string(&font[r], 4) == tag) return {bigEndian(font, r + 8, 4), bigEndian(font, r + 12, 4)};
    ADD_FAILURE() << "no " << tag << " table";
    return {0, 0};
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A closing newline adds no empty line, so the size is the number of messages printed.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Renderer::create with `desc`, and what it printed to stderr.
std::unique_ptr<Renderer> createCapturing(Window& window, const RendererDesc& desc, std::string& printed) {
    std::string error;
    // The capture surrounds the create call alone. It is ended before the result is checked, so a
    // failure message is not swallowed.
    testing::internal::CaptureStderr();
    auto r = Renderer::create(window, desc, &error);
    printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(r, nullptr) << error;
    return r;
}

TEST_F(RenderTest, WhenNoFontLoadsTextIsLeftOutAndTheRestWorks) {
    FontFolder folder;
    std::filesystem::create_directory(folder.path("fonts"));
    RendererDesc desc;
    desc.fonts = {"/nonexistent/font.ttf", folder.path("fonts")};
    std::string printed;
    auto other = createCapturing(*window_, desc, printed);
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(other->hasFont());
    EXPECT_EQ(other->fontPath(), "");
    std::vector<std::string> lines = linesOf(printed);
    // One line for each font that failed; the last of them also says what it means for the user.
    ASSERT_EQ(lines.size(), 2u) << printed;
    EXPECT_NE(lines[0].find("/nonexistent/font.ttf: No such file"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(desc.fonts[1] + ": is a folder"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("text will not show"), std::string::npos) << lines[1];
    EXPECT_EQ(other->measureText("Level 3", 20).x, 0);
    other->beginFrame(Camera{}, plainLighting());
    other->drawText("Level 3", 10, 10, 20, {0, 0, 0});
    other->drawRect(100, 100, 10, 10, {1, 0, 0});
    other->endFrame();
    // The rect is the one quad: text without a font is dropped before it becomes any quads, and
    // the drawing after it goes on.
    EXPECT_EQ(other->stats().uiQuads, 1);
}

TEST_F(RenderTest, TheChineseFontIsTheFirstChoiceAndLoadsWithoutAWord) {
    std::string printed;
    auto other = createCapturing(*window_, {}, printed);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(other->fontPath(), kCjkFontPath);
}

struct BrokenFont {
    const char* name;
    // A function and not a ready path, since each case gets a fresh folder and the file must be
    // made inside it. It returns the path, which need not exist or be a regular file.
    std::function<std::string(const FontFolder&)> make;  // returns the path to try first
    const char* reason;
};

TEST_F(RenderTest, ABrokenFirstFontFallsBackWithOneWarningAndLabelsStillShow) {
    const BrokenFont cases[] = {
        {"missing", [](const FontFolder& f) { return f.path("gone.ttc"); }, "No such file or directory"},
        {"empty", [](const FontFolder& f) { return f.write("empty.ttc", {}); }, "empty file"},
        {"first 100 KB of the real font",
         [](const FontFolder& f) { return f.write("cut.ttc", prefixOf(kCjkFontPath, 100 * 1024)); },
         "cut short: its 'GPOS' table ends at byte"},
        {"random bytes",
         [](const FontFolder& f) {
             // The seed is fixed and the generator's sequence is set by the C++ standard, so each
             // run tries the same bytes.
             std::mt19937 random(15);
             std::vector<char> bytes(64 * 1024);
             for (char& b : bytes) b = static_cast<char>(random());
             return f.write("noise.ttf", bytes);
         },
         "FreeType cannot read it"},
        {"random tables behind a sound table directory",
         [](const FontFolder& f) {
             std::vector<char> bytes = prefixOf(kLatinFontPath, size_t{1} << 20);
             std::mt19937 random(16);
             // The header and table directory stay whole, so the file still looks like a font
             // until its tables are read.
             for (size_t i = tableDirectoryEnd(bytes); i < bytes.size(); ++i) bytes[i] = static_cast<char>(random());
             return f.write("tables.ttf", bytes);
         },
         "FreeType cannot read it"},
        {"random glyph outlines",
         [](const FontFolder& f) {
             std::vector<char> bytes = prefixOf(kLatinFontPath, size_t{1} << 20);
             auto [at, length] = tableSpan(bytes, "glyf");
             std::mt19937 random(17);
             // The second bound matters when the table runs on past the first 1 MiB, which is all
             // that was read here.
             for (size_t i = at; i < at + length && i < bytes.size(); ++i) bytes[i] = static_cast<char>(random());
             return f.write("outlines.ttf", bytes);
         },
         "its glyphs do not load"},
        {"a folder",
         [](const FontFolder& f) {
             std::filesystem::create_directory(f.path("wqy"));
             return f.path("wqy");
         },
         "is a folder"},
        {"a device", [](const FontFolder&) { return std::string("/dev/zero"); }, "not a regular file"},
        {"over the size cap",
         [](const FontFolder& f) {
             std::string p = f.write("huge.ttc", {});
             // 32 * 1048576 + 1 = 33554433 bytes, the smallest size over the limit.
             std::filesystem::resize_file(p, (size_t{32} << 20) + 1);  // sparse: no disk used
             return p;
         },
         "larger than the 32 MiB"},
    };
    Rgb sky = toRgb(plainLighting().skyColor);
    for (const BrokenFont& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the renderer, so it is destroyed after it: the files are still there for
        // as long as the renderer that was offered them.
        FontFolder folder;
        RendererDesc desc;
        desc.fonts = {c.make(folder), kLatinFontPath};
        std::string printed;
        auto other = createCapturing(*window_, desc, printed);
        ASSERT_NE(other, nullptr);
        std::vector<std::string> lines = linesOf(printed);
        // A single line has to carry the failed path, the reason and the font used instead; a
        // second line would mean that the fallback had trouble too.
        ASSERT_EQ(lines.size(), 1u) << printed;
        EXPECT_NE(lines[0].find(desc.fonts[0] + ": "), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(std::string("using ") + kLatinFontPath), std::string::npos) << lines[0];
        ASSERT_TRUE(other->hasFont());
        EXPECT_EQ(other->fontPath(), kLatinFontPath);

        const float size = 40, x = 30, y = 60;
        Vec2 box = other->measureText("Level 3", size);
        EXPECT_GT(box.x, size);
        EXPECT_NEAR(box.y, size, 1.0f);
        other->beginFrame(Camera{}, plainLighting());
        other->drawText("Level 3", x, y, size, {0.1f, 0.1f, 0.1f}, Align::BottomLeft);
        other->endFrame();
        // Filled here by hand because grab() reads from the shared renderer, not from this one.
        Image img;
        img.width = other->width();
        img.height = other->height();
        img.rgba.resize(static_cast<size_t>(img.width) * img.height * 4);
        ASSERT_TRUE(other->readPixels(0, 0, img.width, img.height, img.rgba.data()));
        // The same bounds as for Latin text with the usual font: the fallback must really draw,
        // and measure what it draws, not just report that it loaded.
        InkBox ink = inkOf(img, sky);
        EXPECT_GT(ink.count, 150);
        EXPECT_GE(ink.x0, x - 1);
        EXPECT_LE(ink.x1, x + box.x + 1);
        EXPECT_GE(ink.y0, y - 1);
        EXPECT_LE(ink.y1, y + box.y + 1);
    }
}

TEST_F(RenderTest, MeshesCanBeUploadedAndDestroyed) {
    MeshId m = renderer_->uploadMesh(primitives::cylinder(0.5f, 2.0f, 6));
    ASSERT_TRUE(m.valid());
    renderer_->destroyMesh(m);
    MeshId again = renderer_->uploadMesh(primitives::cone());
    // An id is bound to its slot and not to the mesh, so one kept after destroyMesh names whatever
    // is uploaded there next and must be dropped.
    EXPECT_EQ(again, m);  // the slot is reused
    // A mesh without any data gets an invalid id instead of a slot.
    EXPECT_FALSE(renderer_->uploadMesh(MeshData{}).valid());
    renderer_->destroyMesh(renderer_->primitive(Primitive::Box));  // built-ins stay
    renderer_->beginFrame(Camera::lookAt({0, 5, -10}, {0, 0, 0}), plainLighting());
    renderer_->drawMesh(renderer_->primitive(Primitive::Box), at({0, 0, 0}, 3), {1, 0, 0});
    renderer_->endFrame();
    // The box still draws after the attempt to destroy it, so destroyMesh leaves the built-in
    // shapes alone and their ids stay good for other users of the shared renderer.
    EXPECT_EQ(renderer_->stats().meshes, 1);
    renderer_->destroyMesh(again);
}

}  // namespace
