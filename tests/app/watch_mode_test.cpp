// The watch mode, headless, with input delivered as the window delivers it: the title's button
// opens eight computer karts on the strongest policy and no player's kart, the stick on the
// left drives the camera rig and a drag on the right slides it, matches follow one another by
// themselves, and the back button returns to the title.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ai/kart_agent.h"
#include "app/app.h"
#include "input/on_screen_joystick.h"
#include "kart/arcade_kart.h"
#include "match/game_status_manager.h"
#include "platform/agents/agent.h"
#include "platform/core/engine.h"
#include "platform/core/ui.h"

using namespace bv;
using namespace bv::app;
namespace fs = std::filesystem;

namespace {

struct Watch {
    fs::path data = fs::temp_directory_path() / ("bv_watch_" + std::to_string(::getpid()));
    Engine e;
    explicit Watch(const char* scene) {
        fs::remove_all(data);
        std::string d = data.string();
        const char* args[] = {"brunvale", "--headless", "--data-dir", d.c_str(), "--seed", "1"};
        configureEngine(e, parseOptions(6, const_cast<char**>(args)));
        e.loadScene(scene);
        frames(2);
    }
    ~Watch() {
        e.setScene(nullptr);
        fs::remove_all(data);
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) e.frame(1.0f / 60);
    }
    Vec2 centreOf(const char* path) {
        GameObject* g = e.scene()->findPath(path);
        EXPECT_NE(g, nullptr) << path;
        return g ? g->getComponent<UIRect>()->screenRect().center() : Vec2{};
    }
    void click(const char* path) {
        Vec2 p = centreOf(path);
        e.input().pointerEvent(0, p);
        frames(2);
        e.input().pointerEvent(2, p);
        frames(2);
    }
    Vec3 rig() { return e.scene()->findObject("CameraRig")->position(); }
    float w() { return float(e.device().screenWidth); }
    float h() { return float(e.device().screenHeight); }
};

TEST(WatchMode, TheTitlesButtonOpensEightComputerKartsOnTheStrongestPolicyAndBackReturns) {
    Watch t("Level1");
    t.click("/Canvas/Watch");
    ASSERT_EQ(t.e.activeSceneName(), "WatchMatch");
    Scene& s = *t.e.scene();
    EXPECT_EQ(s.findObject(GameStatusManager::playerName), nullptr);
    auto karts = s.findComponents<kart::ArcadeKart>();
    ASSERT_EQ(karts.size(), 8u);
    std::vector<Vec3> start;
    for (auto* k : karts) {
        auto* b = k->gameObject().getComponent<BehaviorParameters>();
        ASSERT_NE(b, nullptr) << k->gameObject().name();
        EXPECT_NE(b->model.find("kart_step3.onnx"), std::string::npos) << k->gameObject().name() << " runs " << b->model;
        EXPECT_NE(b->policy(), nullptr) << k->gameObject().name();
        start.push_back(k->gameObject().position());
    }
    auto* status = s.findComponent<GameStatusManager>();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->gameState, KartGameState::Play);  // nothing to wait for
    t.frames(300);
    int moved = 0;
    for (std::size_t i = 0; i < karts.size(); ++i)
        moved += (karts[i]->gameObject().position() - start[i]).magnitude() > 3 ? 1 : 0;
    EXPECT_GE(moved, 6) << "the computer karts hardly drive";
    t.click("/Canvas/Home");
    EXPECT_EQ(t.e.activeSceneName(), "Level1");
}

TEST(WatchMode, TheStickOnTheLeftDrivesTheRigAndADragOnTheRightSlidesIt) {
    Watch t("WatchMatch");
    Input& in = t.e.input();
    auto* stick = t.e.scene()->findComponent<OnScreenJoystick>();
    ASSERT_NE(stick, nullptr);
    EXPECT_EQ(stick->cameraRig, t.e.scene()->findObject("CameraRig"));
    ASSERT_GT(stick->rigSpeed, 0);
    const Vec3 home = t.rig();

    // The stick, pushed right: the rig follows along +x at its speed.
    Vec2 p{0.3f * t.w(), 0.5f * t.h()};
    in.touchEvent(0, TouchPhase::Began, p);
    t.frames(1);
    in.touchEvent(0, TouchPhase::Moved, {p.x + 100, p.y});
    t.frames(30);
    const Vec3 pushed = t.rig();
    EXPECT_NEAR(pushed.x - home.x, stick->rigSpeed * 30 / 60.0f, 0.3f);
    EXPECT_NEAR(pushed.z, home.z, 1e-4f);
    in.touchEvent(0, TouchPhase::Ended, {p.x + 100, p.y});
    t.frames(5);
    EXPECT_NEAR(t.rig().x, pushed.x, stick->rigSpeed / 60.0f + 1e-4f);

    // A second finger dragging on the right slides it up the screen, along +z.
    Vec2 q{0.8f * t.w(), 0.4f * t.h()};
    in.touchEvent(1, TouchPhase::Began, q);
    t.frames(1);
    const Vec3 before = t.rig();
    for (int i = 1; i <= 10; ++i) {
        in.touchEvent(1, TouchPhase::Moved, {q.x, q.y + 20.0f * float(i)});
        t.frames(1);
    }
    in.touchEvent(1, TouchPhase::Ended, {q.x, q.y + 200});
    t.frames(1);
    EXPECT_NEAR(t.rig().z - before.z, 200 * OnScreenJoystick::kPanSpeed / 60.0f, 0.05f);
    EXPECT_NEAR(t.rig().x, before.x, 1e-4f);

    // Held far to the left, the rig stops at its bound over the arena.
    in.touchEvent(2, TouchPhase::Began, p);
    t.frames(1);
    in.touchEvent(2, TouchPhase::Moved, {p.x - 100, p.y});
    t.frames(600);
    EXPECT_NEAR(t.rig().x, home.x - stick->rigLimit, 1e-3f);
    in.touchEvent(2, TouchPhase::Ended, {p.x - 100, p.y});
    t.frames(1);
}

TEST(WatchMode, MatchesFollowOneAnotherByThemselves) {
    Watch t("WatchMatch");
    auto* agent = t.e.scene()->findComponent<KartAgent>();
    ASSERT_NE(agent, nullptr);
    // A hold, a last survivor or the three-minute limit ends each match; then the next begins.
    for (int i = 0; i < 60 * 400 && agent->record().episodes < 2; ++i) t.e.frame(1.0f / 60);
    EXPECT_GE(agent->record().episodes, 2);
    EXPECT_EQ(t.e.activeSceneName(), "WatchMatch");
    EXPECT_EQ(t.e.scene()->findComponents<kart::ArcadeKart>().size(), 8u) << "every kart is back for the next match";
}

}  // namespace
