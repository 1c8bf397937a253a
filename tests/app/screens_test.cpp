// What a person sees: the title and the first level rendered to PNG by the screenshot mode,
// in English and Chinese, landscape and portrait, read back and checked region by region.
// The regions come from the scenes' own layout (UIRect::screenRect at the same screen size),
// so a layout change moves the checks with it.
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <tuple>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "match/game_status_manager.h"
#include "platform/core/engine.h"
#include "platform/core/ui.h"
#include "platform/render/renderer.h"
#include "platform/render/window.h"

using namespace bv;
using namespace bv::app;
namespace fs = std::filesystem;

namespace {

// Before anything opens SDL: a GL context without a display.
const bool kOffscreen = [] {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    return true;
}();

// Why no frame can be rendered here, or empty when one can.
const std::string& noGlReason() {
    static const std::string reason = [] {
        (void)kOffscreen;
        std::string err;
        auto w = gfx::Window::create(64, 64, false, false, &err);
        if (!w) return "no GL 3.3 context (SDL_VIDEODRIVER=offscreen): " + err;
        auto r = gfx::Renderer::create(*w, {}, &err);
        if (!r) return "no renderer: " + err;
        return std::string();
    }();
    return reason;
}

struct Rgb {
    int r, g, b;
};

// A PNG read back; rows top first as in the file, looked up with the screen's lower-left origin.
struct Picture {
    int w = 0, h = 0;
    std::vector<unsigned char> px;  // RGB
    Rgb at(int x, int yUp) const {
        const unsigned char* p = &px[(std::size_t(h - 1 - yUp) * std::size_t(w) + std::size_t(x)) * 3];
        return {p[0], p[1], p[2]};
    }
    // Pixels of `r`, shrunk by `inset` pixels on every side, that pass `pred`.
    int count(Rect r, float inset, const std::function<bool(Rgb)>& pred) const {
        int x0 = std::max(0, int(r.x + inset)), x1 = std::min(w, int(r.x + r.w - inset));
        int y0 = std::max(0, int(r.y + inset)), y1 = std::min(h, int(r.y + r.h - inset));
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += pred(at(x, y)) ? 1 : 0;
        return n;
    }
    Rect whole() const { return {0, 0, float(w), float(h)}; }
    Rgb mean(Rect r) const {
        long sum[3] = {0, 0, 0}, n = 0;
        count(r, 0, [&](Rgb c) {
            sum[0] += c.r, sum[1] += c.g, sum[2] += c.b, ++n;
            return true;
        });
        n = std::max(n, 1L);
        return {int(sum[0] / n), int(sum[1] / n), int(sum[2] / n)};
    }
};

bool whiteText(Rgb c) { return c.r >= 235 && c.g >= 235 && c.b >= 235; }
// The gold of the balance (#ffd166), also where its edge blends into the dark outline.
bool goldText(Rgb c) {
    return c.r >= 150 && c.g * 100 >= c.r * 65 && c.g * 100 <= c.r * 92 && c.b * 100 >= c.r * 20 && c.b * 100 <= c.r * 60;
}
// A hazard's warning red, in sun and shade.
bool hazardRed(Rgb c) { return c.r >= 140 && c.g * 100 < c.r * 45 && c.b * 100 < c.r * 45; }
// The lollipop's candy (#ff4fa3) in sun and shade.
bool candyPink(Rgb c) { return c.r >= 120 && c.g * 100 < c.r * 55 && c.b * 100 > c.r * 45 && c.b * 100 < c.r * 85; }

// Pixels where exactly one of two pictures has white text, within `r` of each.
int textDifference(const Picture& a, const Picture& b, Rect r) {
    int n = 0;
    for (int y = int(r.y); y < int(r.y + r.h); ++y)
        for (int x = int(r.x); x < int(r.x + r.w); ++x) n += whiteText(a.at(x, y)) != whiteText(b.at(x, y)) ? 1 : 0;
    return n;
}

class Screens : public testing::Test {
protected:
    // BV_SCREENS_OUT=DIR keeps the pictures in DIR to look at; otherwise they go with the run.
    static void SetUpTestSuite() {
        const char* keep = std::getenv("BV_SCREENS_OUT");
        keep_ = keep && *keep;
        dir_ = keep_ ? fs::path(keep) : fs::temp_directory_path() / ("bv_screens_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    static void TearDownTestSuite() {
        if (!keep_) fs::remove_all(dir_);
    }
    void SetUp() override {
        if (!noGlReason().empty()) GTEST_SKIP() << noGlReason();
    }

    static Options options(std::vector<std::string> args) {
        args.insert(args.begin(), "brunvale");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        return parseOptions(int(argv.size()), argv.data());
    }

    // A fresh store for every run: level 0, no gold.
    static std::string freshData() {
        static int n = 0;
        fs::path d = dir_ / ("data" + std::to_string(++n));
        fs::remove_all(d);
        return d.string();
    }

    // The screenshot mode in this process; `assetRoot` empty for the game's own assets.
    static Picture shoot(const std::string& name, std::vector<std::string> args, const std::string& assetRoot = "") {
        std::string png = (dir_ / (name + ".png")).string();
        std::vector<std::string> all = {"--screenshot", png, "--data-dir", freshData(), "--seed", "1"};
        all.insert(all.end(), args.begin(), args.end());
        Options o = options(all);
        testing::internal::CaptureStdout();
        int rc;
        if (assetRoot.empty()) {
            rc = run(o);
        } else {
            Engine e;
            e.setAssetRoot(assetRoot);
            configureEngine(e, o);
            rc = runScreenshot(e, o);
        }
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, kExitOk) << out;
        Picture p;
        int n = 0;
        unsigned char* data = stbi_load(png.c_str(), &p.w, &p.h, &n, 3);
        EXPECT_NE(data, nullptr) << png << ": " << (stbi_failure_reason() ? stbi_failure_reason() : "");
        if (data) {
            p.px.assign(data, data + std::size_t(p.w) * std::size_t(p.h) * 3);
            stbi_image_free(data);
        }
        return p;
    }

    // Where the objects at `paths` sit on a w x h screen, by the scene's own layout.
    static std::map<std::string, Rect> layout(const std::string& scene, int w, int h,
                                              const std::vector<std::string>& paths) {
        Options o = options({"--headless", "--scene", scene, "--size", std::to_string(w) + "x" + std::to_string(h),
                             "--data-dir", freshData()});
        Engine e;
        configureEngine(e, o);
        e.loadScene(scene);
        std::map<std::string, Rect> out;
        for (const auto& p : paths) {
            GameObject* g = e.scene()->findPath(p);
            UIRect* r = g ? g->getComponent<UIRect>() : nullptr;
            EXPECT_NE(r, nullptr) << scene << ": no UI object at " << p;
            if (r) out[p] = r->screenRect();
        }
        return out;
    }

    // Input script: a short steering drag from the middle of a w x h screen.
    static std::string dragScript(int w, int h) {
        fs::path f = dir_ / ("drag_" + std::to_string(w) + "x" + std::to_string(h) + ".json");
        float x = float(w) / 2, y = float(h) / 2;
        nlohmann::json ev = nlohmann::json::array();
        ev.push_back({{"frame", 5}, {"touch", "began"}, {"finger", 0}, {"pos", {x, y}}});
        ev.push_back({{"frame", 6}, {"touch", "moved"}, {"finger", 0}, {"pos", {x + 20, y}}});
        ev.push_back({{"frame", 7}, {"touch", "moved"}, {"finger", 0}, {"pos", {x + 40, y}}});
        ev.push_back({{"frame", 8}, {"touch", "ended"}, {"finger", 0}, {"pos", {x + 40, y}}});
        std::ofstream(f) << nlohmann::json{{"events", ev}}.dump();
        return f.string();
    }

    // Colours in the picture (or in `r` of it), told apart at 5 bits a channel.
    static int distinctColours(const Picture& p, Rect r) {
        std::vector<bool> seen(1 << 15);
        int n = 0;
        p.count(r, 0, [&](Rgb c) {
            std::size_t k = std::size_t((c.r >> 3) << 10 | (c.g >> 3) << 5 | (c.b >> 3));
            if (!seen[k]) {
                seen[k] = true;
                ++n;
            }
            return true;
        });
        return n;
    }
    static int distinctColours(const Picture& p) { return distinctColours(p, p.whole()); }

    static fs::path dir_;
    static bool keep_;
};
fs::path Screens::dir_;
bool Screens::keep_ = false;

struct LevelCase {
    const char* lang;
    int w, h;
};

class LevelAfterFirstDrag : public Screens, public testing::WithParamInterface<LevelCase> {};

// Half a second into the match: the arena behind the HUD, the level and gold labels written,
// the lollipop on screen, the arena's patterns and colours.
TEST_P(LevelAfterFirstDrag, ShowsArenaLollipopAndHud) {
    const LevelCase c = GetParam();
    std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
    auto rects = layout("DadeVevuvLevel1", c.w, c.h, {"/Canvas/LevelText", "/Canvas/Gold/Text"});
    Picture p = shoot(std::string("level_") + c.lang + "_" + size,
                      {"--scene", "DadeVevuvLevel1", "--frames", "45", "--lang", c.lang, "--size", size, "--script",
                       dragScript(c.w, c.h)});
    ASSERT_EQ(p.w, c.w);
    ASSERT_EQ(p.h, c.h);
    EXPECT_GT(distinctColours(p), 200) << "the frame is nearly one colour";

    Rect level = rects["/Canvas/LevelText"];
    EXPECT_GT(p.count(level, level.h * 0.2f, whiteText), 40) << "level label empty at " << level.x << "," << level.y;
    Rect gold = rects["/Canvas/Gold/Text"];
    EXPECT_GT(p.count(gold, 2, goldText), 8) << "gold label empty";
    EXPECT_GT(p.count(p.whole(), 0, candyPink), 15) << "the lollipop is not on screen";

    // The arena reads: the floor near the camera (the bottom strip, middle half) is patterned,
    // not one flat colour; on a landscape screen, above the arena the horizon has the level's
    // warm haze, not the grey it had, and the far corner's hazard shows its red stripes.
    Rect floor{float(p.w) * 0.25f, 0, float(p.w) * 0.5f, float(p.h) * 0.12f};
    EXPECT_GE(distinctColours(p, floor), 15) << "the floor is nearly one colour";
    if (c.w < c.h) return;
    Rect horizon{float(p.w) * 0.4f, float(p.h) * 0.76f, float(p.w) * 0.2f, float(p.h) * 0.04f};
    Rgb haze = p.mean(horizon);
    EXPECT_GE(std::max({haze.r, haze.g, haze.b}) - std::min({haze.r, haze.g, haze.b}), 25)
        << "grey over the arena: " << haze.r << "," << haze.g << "," << haze.b;
    EXPECT_GT(p.count(p.whole(), 0, hazardRed), 40) << "no hazard's warning red on screen";
}

INSTANTIATE_TEST_SUITE_P(Screens, LevelAfterFirstDrag,
                         testing::Values(LevelCase{"en", 1280, 720}, LevelCase{"cn", 1280, 720},
                                         LevelCase{"cn", 540, 960}),
                         [](const testing::TestParamInfo<LevelCase>& i) {
                             return std::string(i.param.lang) + "_" + std::to_string(i.param.w) + "x" +
                                    std::to_string(i.param.h);
                         });

// The Chinese title writes real glyphs: the settings button's "设置" differs from the English
// "Seting" and from the same button showing two characters the font lacks (tofu boxes).
TEST_F(Screens, ChineseTitleLabelsAreGlyphsNotBoxes) {
    const std::string btn = "/Canvas/SettingsButton", title = "/Canvas/Title", play = "/Canvas/Play";
    auto rects = layout("Level1", 1280, 720, {btn, title, play});
    Picture en = shoot("title_en", {"--scene", "Level1", "--frames", "10", "--lang", "en"});
    Picture cn = shoot("title_cn", {"--scene", "Level1", "--frames", "10", "--lang", "cn"});

    // The same title with the settings caption replaced by two code points of the private-use
    // area, which the game's font has no glyphs for.
    fs::path root = dir_ / "tofu_assets";
    fs::remove_all(root);
    {
        Engine probe;
        fs::path real = probe.assetRoot();
        fs::create_directories(root / "scenes");
        for (const auto& entry : fs::directory_iterator(real))
            if (entry.path().filename() != "scenes") fs::create_directory_symlink(entry.path(), root / entry.path().filename());
        nlohmann::json scene = nlohmann::json::parse(std::ifstream(real / "scenes" / "Level1.json"));
        bool replaced = false;
        for (auto& o : scene["objects"]) {
            if (o.value("name", "") != "Canvas") continue;
            for (auto& ch : o["children"]) {
                if (ch.value("name", "") != "SettingsButton") continue;
                for (auto& l : ch["children"]) {
                    nlohmann::json kept = nlohmann::json::array();
                    for (auto& comp : l["components"]) {
                        if (comp["type"] == "Text") {
                            comp["text"] = "\xee\x80\x80\xee\x80\x81";  // U+E000 U+E001
                            replaced = true;
                        }
                        if (comp["type"] != "MultiLangHandler" && comp["type"] != "LocalizedLabel") kept.push_back(comp);
                    }
                    l["components"] = kept;
                }
            }
        }
        ASSERT_TRUE(replaced) << "no label under /Canvas/SettingsButton in Level1.json";
        std::ofstream(root / "scenes" / "Level1.json") << scene.dump();
    }
    Picture tofu = shoot("title_tofu", {"--scene", "Level1", "--frames", "10", "--lang", "cn"}, root.string());

    Rect b = rects[btn];
    int enInk = en.count(b, 4, whiteText), cnInk = cn.count(b, 4, whiteText), tofuInk = tofu.count(b, 4, whiteText);
    EXPECT_GT(enInk, 60);
    EXPECT_GT(cnInk, 60) << "the Chinese caption drew nothing";
    int vsEnglish = textDifference(cn, en, b), vsTofu = textDifference(cn, tofu, b);
    EXPECT_GT(vsEnglish, cnInk / 3) << "Chinese and English captions look alike";
    EXPECT_GT(vsTofu, cnInk / 3) << "the Chinese caption looks like missing-glyph boxes (" << cnInk << " ink, " << tofuInk
                                 << " ink for the boxes)";

    // The rest of the title is there in both languages: the name, and the play button's caption.
    for (const Picture* p : {&en, &cn}) {
        EXPECT_GT(distinctColours(*p), 200);
        EXPECT_GT(p->count(rects[title], 10, whiteText), 500) << "the game's name is missing";
        EXPECT_GT(p->count(rects[play], 8, whiteText), 100) << "the play caption is missing";
    }
}

// F12 in a level: each press writes a PNG of the screen as it was, without the note, into the
// data folder's "screenshots" (a second one in the same second of game time next to the first),
// and the note then says so under the countdown. The frame-rate label shows only once switched on.
TEST_F(Screens, F12SavesTheScreenIntoTheDataFolderAndANoteSaysSo) {
    const std::string note = "/Canvas/ShotNote";
    auto rects = layout("DadeVevuvLevel1", 1280, 720, {note});
    fs::path script = dir_ / "f12.json";
    nlohmann::json ev = nlohmann::json::array();
    for (int f : {5, 12}) {
        ev.push_back({{"frame", f}, {"key", "f12"}, {"down", true}});
        ev.push_back({{"frame", f + 1}, {"key", "f12"}, {"down", false}});
    }
    std::ofstream(script) << nlohmann::json{{"events", ev}}.dump();
    const std::string data = freshData();
    std::string png = (dir_ / "level_f12.png").string();
    Options o = options({"--screenshot", png, "--data-dir", data, "--seed", "1", "--scene", "DadeVevuvLevel1",
                         "--frames", "20", "--script", script.string(), "--pref", "fpsShowKey=1"});
    testing::internal::CaptureStdout();
    int rc = run(o);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, kExitOk) << out;
    auto load = [](const fs::path& f) {
        Picture p;
        int n = 0;
        unsigned char* d = stbi_load(f.string().c_str(), &p.w, &p.h, &n, 3);
        EXPECT_NE(d, nullptr) << f;
        if (d) {
            p.px.assign(d, d + std::size_t(p.w) * std::size_t(p.h) * 3);
            stbi_image_free(d);
        }
        return p;
    };
    // The note's dark pill, where the shots show the sky.
    auto pill = [](Rgb c) { return c.r < 70 && c.g < 70 && c.b < 90; };
    Rect r = rects[note];
    // Game time stands at 0 while the match waits, so both shots are of second 0.
    for (const char* name : {"Screenshot0.png", "Screenshot0_2.png"}) {
        fs::path f = fs::path(data) / "screenshots" / name;
        ASSERT_TRUE(fs::exists(f)) << f;
        Picture shot = load(f);
        EXPECT_EQ(shot.w, 1280);
        EXPECT_EQ(shot.h, 720);
        EXPECT_GT(distinctColours(shot), 200) << name;
        EXPECT_LT(shot.count(r, 4, pill), r.w * r.h / 20) << name << " shows the note";
    }
    EXPECT_FALSE(fs::exists(fs::path(data) / "screenshots" / "Screenshot0_3.png"));
    Picture last = load(png);
    EXPECT_GT(last.count(r, 4, pill), r.w * r.h / 2) << "no note on screen after the shot";
    EXPECT_GT(last.count(r, 4, [](Rgb c) { return c.r >= 200 && c.g >= 200 && c.b >= 200; }), 150) << "the note is empty";
    // The frame-rate label: under the gold label, at the right of the top row.
    EXPECT_GT(last.count(Rect{1074, 618, 190, 30}, 0, whiteText), 20) << "no frame-rate label";
}

// A phone held upright: the Chinese title's buttons stay inside the screen and keep their captions.
TEST_F(Screens, PortraitTitleKeepsEveryButtonOnScreen) {
    const std::vector<std::string> buttons = {"/Canvas/Play", "/Canvas/Watch", "/Canvas/SettingsButton",
                                              "/Canvas/AboutButton", "/Canvas/Language"};
    auto rects = layout("Level1", 540, 960, buttons);
    Picture p = shoot("title_cn_portrait", {"--scene", "Level1", "--frames", "10", "--lang", "cn", "--size", "540x960"});
    for (const auto& path : buttons) {
        Rect r = rects[path];
        EXPECT_GE(r.x, 0) << path;
        EXPECT_LE(r.x + r.w, 540.0f) << path;
        EXPECT_GE(r.y, 0) << path;
        EXPECT_LE(r.y + r.h, 960.0f) << path;
        EXPECT_GT(p.count(r, 4, whiteText), 12) << path << " has no caption";
    }
    // No two of them overlap.
    for (std::size_t i = 0; i < buttons.size(); ++i)
        for (std::size_t k = i + 1; k < buttons.size(); ++k) {
            Rect a = rects[buttons[i]], b = rects[buttons[k]];
            bool apart = a.x + a.w <= b.x || b.x + b.w <= a.x || a.y + a.h <= b.y || b.y + b.h <= a.y;
            EXPECT_TRUE(apart) << buttons[i] << " overlaps " << buttons[k];
        }
}

// The pause screen, landscape and portrait, in both languages: the window and its four buttons
// lie inside the screen with captions on them, the captions differ between the languages, and
// the pause button shows while the match is played.
TEST_F(Screens, PauseScreenKeepsItsButtonsOnScreenWithCaptionsInBothLanguages) {
    const std::vector<std::string> buttons = {"/PauseScreen/Window/Resume", "/PauseScreen/Window/Settings",
                                              "/PauseScreen/Window/Title", "/PauseScreen/Window/Quit"};
    for (auto [w, h] : {std::pair{1280, 720}, std::pair{540, 960}}) {
        std::string size = std::to_string(w) + "x" + std::to_string(h);
        SCOPED_TRACE(size);
        std::vector<std::string> paths = buttons;
        paths.push_back("/PauseScreen/Window");
        paths.push_back("/PauseScreen/PauseButton");
        auto rects = layout("DadeVevuvLevel1", w, h, paths);
        fs::path script = dir_ / ("pause_" + size + ".json");
        {
            nlohmann::json ev = nlohmann::json::parse(std::ifstream(dragScript(w, h)))["events"];
            ev.push_back({{"frame", 12}, {"key", "p"}, {"down", true}});
            std::ofstream(script) << nlohmann::json{{"events", ev}}.dump();
        }
        Picture playing = shoot("pause_button_" + size, {"--scene", "DadeVevuvLevel1", "--frames", "15", "--size", size,
                                                         "--script", dragScript(w, h)});
        Rect pb = rects["/PauseScreen/PauseButton"];
        EXPECT_GT(playing.count(pb, 4, whiteText), 40) << "no pause button in play";
        std::map<std::string, Picture> shots;
        for (const char* lang : {"en", "cn"}) {
            shots[lang] = shoot(std::string("pause_") + lang + "_" + size,
                                {"--scene", "DadeVevuvLevel1", "--frames", "15", "--lang", lang, "--size", size,
                                 "--script", script.string()});
            Rect win = rects["/PauseScreen/Window"];
            EXPECT_GE(win.x, 0);
            EXPECT_LE(win.x + win.w, float(w));
            EXPECT_GE(win.y, 0);
            EXPECT_LE(win.y + win.h, float(h));
            for (const auto& b : buttons) EXPECT_GT(shots[lang].count(rects[b], 6, whiteText), 15) << lang << " " << b;
            EXPECT_EQ(shots[lang].count(pb, 4, whiteText), 0) << "the pause button shows over the pause screen";
        }
        for (const auto& b : buttons)
            EXPECT_GT(textDifference(shots["en"], shots["cn"], rects[b]), 15) << b << " reads the same in both";
    }
}

// The mouse alone, with events delivered the way the window delivers them (before the frame
// that handles them): a click on the title's play button, a drag that starts the match, and a
// click on restart after the result. Headless: the interface and the rules run without drawing.
TEST(MouseOnly, PlaysFromTheTitleThroughAResultToTheNextMatch) {
    std::string data = (fs::temp_directory_path() / ("bv_mouse_" + std::to_string(::getpid()))).string();
    const char* args[] = {"brunvale", "--headless", "--data-dir", data.c_str(), "--seed", "1"};
    Options o = parseOptions(6, const_cast<char**>(args));
    Engine e;
    configureEngine(e, o);
    Input& in = e.input();
    auto frames = [&](int n) {
        for (int i = 0; i < n; ++i) e.frame(1.0f / 60);
    };
    auto centreOf = [&](const char* path) {
        GameObject* g = e.scene()->findPath(path);
        EXPECT_NE(g, nullptr) << path;
        return g ? g->getComponent<UIRect>()->screenRect().center() : Vec2{};
    };
    auto click = [&](const char* path) {
        Vec2 p = centreOf(path);
        in.pointerEvent(0, p);
        frames(2);
        in.pointerEvent(2, p);
        frames(2);
    };
    auto state = [] { return bv::engine().scene() ? matchStateOf(bv::engine().scene()->findComponent<GameStatusManager>())
                                    : KartGameState::WaitPlay; };

    e.loadScene("Level1");
    frames(2);
    click("/Canvas/Play");
    frames(2);
    ASSERT_EQ(e.activeSceneName(), "DadeVevuvLevel1") << "the play button did not take the click";

    // Press in the middle of the screen and drag: the first steering input starts the match.
    auto drag = [&] {
        Vec2 mid{float(e.device().screenWidth) / 2, float(e.device().screenHeight) / 2};
        in.pointerEvent(0, mid);
        frames(1);
        for (int i = 1; i <= 6; ++i) {
            in.pointerEvent(1, {mid.x + 10.0f * float(i), mid.y});
            frames(1);
        }
        in.pointerEvent(2, {mid.x + 60, mid.y});
        frames(1);
    };
    frames(5);
    EXPECT_EQ(state(), KartGameState::WaitPlay);
    drag();
    EXPECT_EQ(state(), KartGameState::Play);

    // A level that ends at once: the player's kart dies as soon as the match runs.
    e.loadScene("ScreenTestLose");
    frames(5);
    drag();
    frames(30);
    ASSERT_EQ(state(), KartGameState::Lost);
    click("/Canvas/Restart");
    EXPECT_EQ(state(), KartGameState::WaitPlay) << "the restart button did not take the click";
    EXPECT_FALSE(e.scene()->findPath("/Canvas/Restart")->activeSelf());
    EXPECT_TRUE(e.scene()->findPath("/Canvas/Upgrade")->activeSelf());
    e.setScene(nullptr);
    fs::remove_all(data);
}

// A finger on a touch screen, its events delivered the way the window delivers them (before the
// frame that handles them): the drag that starts the match, headless.
TEST(TouchOnly, AFingerDragFromTheWindowStartsTheMatch) {
    std::string data = (fs::temp_directory_path() / ("bv_touch_" + std::to_string(::getpid()))).string();
    const char* args[] = {"brunvale", "--headless", "--data-dir", data.c_str(), "--seed", "1"};
    Options o = parseOptions(6, const_cast<char**>(args));
    Engine e;
    configureEngine(e, o);
    e.loadScene("DadeVevuvLevel1");
    auto frames = [&](int n) {
        for (int i = 0; i < n; ++i) e.frame(1.0f / 60);
    };
    auto* status = e.scene()->findComponent<GameStatusManager>();
    ASSERT_NE(status, nullptr);
    frames(5);
    Vec2 mid{float(e.device().screenWidth) / 2, float(e.device().screenHeight) / 2};
    e.input().touchEvent(0, TouchPhase::Began, mid);
    frames(1);
    for (int i = 1; i <= 6 && status->gameState == KartGameState::WaitPlay; ++i) {
        e.input().touchEvent(0, TouchPhase::Moved, {mid.x + 10.0f * float(i), mid.y});
        frames(1);
    }
    EXPECT_EQ(status->gameState, KartGameState::Play) << "the finger's drag did not steer";
    e.input().touchEvent(0, TouchPhase::Ended, {mid.x + 60, mid.y});
    frames(1);
    e.setScene(nullptr);
    fs::remove_all(data);
}

}  // namespace

namespace {

// The game's window back plate, #1e293b.
bool windowBack(Rgb c) { return std::abs(c.r - 0x1e) <= 1 && std::abs(c.g - 0x29) <= 1 && std::abs(c.b - 0x3b) <= 1; }

Rect intersect(Rect a, Rect b) {
    float x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    float x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    return {x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
}

}  // namespace

// A window opened over the settings window covers it: where a label or button of the settings
// lies under the upper window's free back plate, the picture shows the plate's own colour, not
// the label through it (the reset question over the frame-rate row, the about panel over Reset).
TEST_F(Screens, AWindowOverTheSettingsCoversItsLabels) {
    struct Case {
        const char* what;
        std::vector<std::string> presses;
        std::string back;     // the upper window's back plate
        std::string beneath;  // a settings label or button under a free part of it
    } cases[] = {
        {"reset question", {"/Canvas/SettingsButton", "/Canvas/Settings/Reset"}, "/Canvas/ResetAsk/Back",
         "/Canvas/Settings/FpsLabel"},
        {"about panel", {"/Canvas/SettingsButton", "/Canvas/Settings/AboutButton"}, "/Canvas/About/Back",
         "/Canvas/Settings/Reset"},
    };
    for (const Case& c : cases)
        for (auto [w, h, lang] : {std::tuple{1280, 720, "en"}, std::tuple{540, 960, "cn"}}) {
            std::string size = std::to_string(w) + "x" + std::to_string(h);
            SCOPED_TRACE(std::string(c.what) + " " + size + " " + lang);
            auto rects = layout("DadeVevuvLevel1", w, h, {c.back, c.beneath});
            fs::path script = dir_ / ("stack_" + std::to_string(&c - cases) + ".json");
            nlohmann::json ev = nlohmann::json::array();
            int frame = 5;
            for (const auto& p : c.presses) ev.push_back({{"frame", frame += 3}, {"press", p}});
            std::ofstream(script) << nlohmann::json{{"events", ev}}.dump();
            Picture p = shoot(std::string("stack_") + std::to_string(&c - cases) + "_" + size,
                              {"--scene", "DadeVevuvLevel1", "--frames", "25", "--lang", lang, "--size", size,
                               "--script", script.string()});
            Rect under = intersect(rects[c.back], rects[c.beneath]);
            ASSERT_GT(under.w * under.h, 400.0f) << "the settings item does not lie under the window";
            const int inset = 4, n = p.count(under, float(inset), [](Rgb) { return true; });
            std::string first;  // the first pixel that is not the plate, to say where it shows through
            for (int y = int(under.y) + inset; first.empty() && y < int(under.y + under.h) - inset; ++y)
                for (int x = int(under.x) + inset; first.empty() && x < int(under.x + under.w) - inset; ++x)
                    if (Rgb c = p.at(x, y); !windowBack(c))
                        first = std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(c.r) + " " +
                                std::to_string(c.g) + " " + std::to_string(c.b);
            EXPECT_EQ(p.count(under, float(inset), windowBack), n) << "the settings window shows through at " << first;
        }
}

// The first match's hint is drawn over the waiting level on a fresh store, landscape and
// portrait: a gold-edged plate with its two lines inside the screen; a store that has seen it
// shows the arena there instead.
TEST_F(Screens, TheFirstMatchHintShowsOnAFreshStoreOnly) {
    auto gold = [](Rgb c) { return c.r >= 200 && c.g >= 150 && c.g <= 230 && c.b <= 130; };
    for (auto [w, h, lang] : {std::tuple{1280, 720, "en"}, std::tuple{540, 960, "cn"}}) {
        std::string size = std::to_string(w) + "x" + std::to_string(h);
        SCOPED_TRACE(size);
        // The hint's plate: 680 x 96 reference pixels about 70% up the screen.
        const float s = std::sqrt(float(w) / 1280 * float(h) / 720);
        Rect plate{w * 0.5f - 340 * s, h * 0.7f - 48 * s, 680 * s, 96 * s};
        ASSERT_GE(plate.x, 0.0f);
        ASSERT_LE(plate.x + plate.w, float(w));
        Picture fresh = shoot("hint_" + size, {"--scene", "DadeVevuvLevel1", "--frames", "10", "--lang", lang, "--size", size});
        Picture seen = shoot("hint_seen_" + size, {"--scene", "DadeVevuvLevel1", "--frames", "10", "--lang", lang, "--size",
                                                   size, "--pref", "rulesHintSeen=1"});
        Rect inner{plate.x + 8, plate.y + 8, plate.w - 16, plate.h - 16};
        EXPECT_GT(fresh.count(plate, 0, gold), int(plate.w)) << "no gold edge and first line";
        EXPECT_GT(fresh.count(inner, 0, [](Rgb c) { return c.r >= 200 && c.g >= 200 && c.b >= 200; }), 100)
            << "no second line";
        EXPECT_GT(fresh.count(inner, 0, [](Rgb c) { return c.r < 60 && c.g < 70 && c.b < 90; }), int(inner.w * inner.h / 3))
            << "no dark plate";
        EXPECT_LT(seen.count(inner, 0, [](Rgb c) { return c.r < 60 && c.g < 70 && c.b < 90; }), int(inner.w * inner.h / 10))
            << "the hint shows on a store that has seen it";
    }
}
