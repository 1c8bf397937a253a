#include "frontend/match_hud.h"

#include <algorithm>
#include <cmath>

#include "input/finger_show.h"
#include "kart/arcade_kart.h"
#include "lang/multi_lang.h"
#include "lang/ui_words.h"
#include "match/game_status_manager.h"
#include "match/kart_collision_weapon.h"
#include "match/lollipop_trigger.h"
#include "platform/core/engine.h"
#include "platform/core/store.h"
#include "platform/render/visual.h"
#include "progression/store_keys.h"

namespace bv {
namespace {

constexpr Color kPlate{0.114f, 0.141f, 0.2f, 0.9f};  // the top row's dark plate
constexpr const char* kBodyPath = "KartSuspension/Kart/Kart_Body";

Color mix(Color a, Color b, float k) {
    return {a.r + (b.r - a.r) * k, a.g + (b.g - a.g) * k, a.b + (b.b - a.b) * k, a.a + (b.a - a.a) * k};
}

// A kart's paint made light enough to read over the dark plates and the arena (a navy kart's
// marker would vanish): mixed with white until its luminance is at least 0.6.
Color signal(Color c) {
    const float l = 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b;
    return l >= 0.6f ? c : mix(c, {1, 1, 1, 1}, (0.6f - l) / (1 - l));
}

float realNow() { return float(gameTime().realtimeSinceStartup); }

// Words of the game's language, looked up again only when it changes.
bool languageChanged(std::string& shown) {
    const std::string& code = GameLanguageManager::getLanguageStr();
    if (code == shown) return false;
    shown = code;
    return true;
}

// An arrow glyph for a direction: the nearest of the eight the font draws as solid triangles.
const char* arrowFor(Vec2 d) {
    static const char* const arrows[8] = {"\u25b6", "\u25e5", "\u25b2", "\u25e4",
                                          "\u25c0", "\u25e3", "\u25bc", "\u25e2"};
    float a = std::atan2(d.y, d.x);
    int i = int(std::lround(a / (kPi / 4))) & 7;
    return arrows[i];
}

}  // namespace

void HoldHud::describe(TypeBuilder<HoldHud>& t) {
    t.field("countdownName", &HoldHud::countdownName)
        .field("markerHeight", &HoldHud::markerHeight)
        .field("edgeMargin", &HoldHud::edgeMargin)
        .field("topReserve", &HoldHud::topReserve)
        .field("looseColor", &HoldHud::looseColor);
}

void HoldHud::onLoad() {
    status_ = scene().findComponent<GameStatusManager>();
    lollipop_ = scene().findComponent<LollipopTrigger>(true);
    canvas_ = gameObject().getComponentInParent<Canvas>();
    if (status_ && status_->resultPanels.Upgrade) shop_ = status_->resultPanels.Upgrade->getComponent<UIRect>();
    if (GameObject* c = scene().findObject(countdownName)) {
        countdownRect_ = c->getComponent<UIRect>();
        countdownPill_ = c->getComponent<Image>();
        countdownText_ = c->getComponent<Text>();
    }
}

void HoldHud::onStart() { afterUpdate(); }

kart::ArcadeKart* HoldHud::holder() const {
    if (!lollipop_ || matchStateOf(status_) != KartGameState::Play) return nullptr;
    return lollipop_->carrier();
}

float HoldHud::secondsLeft() const {
    kart::ArcadeKart* k = holder();
    if (!k) return 0;
    auto* w = k->gameObject().getComponentInChildren<KartCollisionWeapon>(true);
    return w ? std::max(0.0f, KartCollisionWeapon::kHoldToWin - w->getFlagTime) : 0.0f;
}

Color HoldHud::signalOf(const kart::ArcadeKart& kart) { return signal(paintOf(kart)); }

Color HoldHud::paintOf(const kart::ArcadeKart& kart) {
    if (GameObject* body = kart.gameObject().find(kBodyPath))
        if (auto* m = body->getComponent<MeshRenderer>()) return {m->color.r, m->color.g, m->color.b, 1};
    return {1, 1, 1, 1};
}

bool HoldHud::edgePoint(Vec3 p, float w, float h, float margin, float top, float bottom, Vec2& at, Vec2& dir) {
    const bool behind = p.z <= 0;
    if (!behind && p.x >= 0 && p.x <= w && p.y >= 0 && p.y <= h) return false;
    const float x0 = margin, x1 = w - margin, y0 = std::max(margin, bottom), y1 = std::max(y0, h - top);
    const Vec2 c{(x0 + x1) * 0.5f, (y0 + y1) * 0.5f};
    Vec2 d{p.x - c.x, p.y - c.y};
    if (behind) d = Vec2{-d.x, -d.y};  // seen through the camera's back: the other way round
    const float len = std::sqrt(d.x * d.x + d.y * d.y);
    if (len < 1e-3f) d = Vec2{0, -1};  // straight behind: point down, towards the camera's back
    else d = Vec2{d.x / len, d.y / len};
    const float hx = (x1 - x0) * 0.5f, hy = (y1 - y0) * 0.5f;
    const float tx = std::fabs(d.x) > 1e-6f ? hx / std::fabs(d.x) : 1e9f;
    const float ty = std::fabs(d.y) > 1e-6f ? hy / std::fabs(d.y) : 1e9f;
    const float t = std::min(tx, ty);
    at = Vec2{c.x + d.x * t, c.y + d.y * t};
    dir = d;
    return true;
}

bool HoldHud::showing() const {
    if (engine().paused()) return false;
    KartGameState s = matchStateOf(status_);  // a match of computer karts alone is always in play
    return s == KartGameState::WaitPlay || s == KartGameState::Play;
}

void HoldHud::afterUpdate() {
    // Nobody holds: no number at all (the countdown's timeline runs on after a hold breaks).
    kart::ArcadeKart* k = holder();
    if (countdownPill_) countdownPill_->setEnabled(k != nullptr);
    if (countdownText_) {
        countdownText_->setEnabled(k != nullptr);
        if (k) countdownText_->color = signalOf(*k);
    }
}

void HoldHud::onInterface(InterfacePass& pass) {
    if (!showing() || !lollipop_) return;
    if (languageChanged(language_)) {
        youHold_ = UiWords::get(language_, "youhold");
        rivalHold_ = UiWords::get(language_, "rivalhold");
    }
    const float s = canvas_ ? canvas_->scaleFactor() : 1.0f;
    const Device& dev = engine().device();
    const float w = float(dev.screenWidth), h = float(dev.screenHeight);
    kart::ArcadeKart* k = holder();
    const Color paint = k ? signalOf(*k) : looseColor;

    // Whose hold it is: a ring round the countdown in the carrier's colour and a line under it.
    if (k && countdownRect_ && countdownRect_->gameObject().activeInHierarchy()) {
        Rect r = countdownRect_->screenRect();
        pass.rect(r, paint, 20 * s, std::max(2.0f, 4 * s));
        // Where the player has no kart (the watch mode) every kart is a rival: no line.
        if (status_ && status_->arcadeKart) {
            const bool mine = k == status_->arcadeKart;
            Rect line{r.x + r.w * 0.5f - 130 * s, r.y - 42 * s, 260 * s, 36 * s};
            pass.rect(line, kPlate, 12 * s);
            pass.rect(line, paint, 12 * s, std::max(1.5f, 2 * s));
            pass.text(line, mine ? youHold_ : rivalHold_, 24 * s, paint, TextAlign::MiddleCenter);
        }
    }

    // The lollipop, on its carrier or on its stand: a bobbing arrow over it, or, out of view,
    // a pointer at the screen's edge.
    Vec3 target = k ? k->gameObject().position() + Vec3{0, markerHeight, 0}
                    : lollipop_->gameObject().position() + Vec3{0, 1.0f, 0};
    Vec3 p;
    if (!pass.project(target, p)) return;
    Vec2 at, dir;
    // Over the shop while it shows (the wait for the first input).
    const float radius = 26 * s;
    float bottom = 0;
    if (shop_ && shop_->gameObject().activeInHierarchy()) {
        Rect shop = shop_->screenRect();
        bottom = shop.y + shop.h + radius + 8 * s;
    }
    if (!edgePoint(p, w, h, edgeMargin * s, topReserve * s, bottom, at, dir)) {
        if (!k) return;  // on its stand in view: the lollipop shows itself
        const float bob = std::sin(realNow() * 5.0f) * 6 * s;
        const float size = 72 * s;
        Rect r{p.x - size, p.y + bob, size * 2, size};
        pass.text(r, "\u25bc", size, paint, TextAlign::MiddleCenter);
        return;
    }
    pass.rect({at.x - radius, at.y - radius, radius * 2, radius * 2}, kPlate, radius);
    pass.rect({at.x - radius, at.y - radius, radius * 2, radius * 2}, paint, radius, std::max(2.0f, 4 * s));
    // The lollipop inside, and the arrow just outside the disc, towards it.
    const float candy = 9 * s;
    pass.rect({at.x - candy, at.y - candy * 0.2f, candy * 2, candy * 2}, looseColor, candy);
    pass.rect({at.x - 1.5f * s, at.y - radius * 0.6f, 3 * s, radius * 0.6f + candy * 0.2f}, {0.96f, 0.95f, 0.92f, 1});
    const float a = radius + 16 * s;
    Rect arrow{at.x + dir.x * a - 24 * s, at.y + dir.y * a - 24 * s, 48 * s, 48 * s};
    pass.text(arrow, arrowFor(dir), 52 * s, paint, TextAlign::MiddleCenter);
}

void RulesHint::describe(TypeBuilder<RulesHint>& t) {
    t.field("seconds", &RulesHint::seconds).field("anchor", &RulesHint::anchor).field("size", &RulesHint::size);
}

void RulesHint::onLoad() {
    gate_ = scene().findComponent<FirstInputGate>(true);
    canvas_ = gameObject().getComponentInParent<Canvas>();
    pending_ = engine().store().getInt(keys::kRulesHintSeen, 0) == 0;
}

void RulesHint::update() {
    if (!visible()) return;
    if (!gate_ || !gate_->holdsForFirstInput() || !gate_->waitingForFirstInput()) dismissed_ = true;
    else if (shownAt_ >= 0 && realNow() - shownAt_ >= seconds) dismissed_ = true;
}

void RulesHint::onInterface(InterfacePass& pass) {
    if (!visible() || engine().paused()) return;
    if (shownAt_ < 0) {
        // Seen once it is on a screen; a run without one (headless) leaves the store as it was.
        shownAt_ = realNow();
        engine().store().setInt(keys::kRulesHintSeen, 1);
    }
    if (languageChanged(language_)) {
        win_ = UiWords::get(language_, "ruleswin");
        hurt_ = UiWords::get(language_, "ruleshurt");
    }
    const float s = canvas_ ? canvas_->scaleFactor() : 1.0f;
    const Device& dev = engine().device();
    const float pw = size.x * s, ph = size.y * s;
    Rect r{float(dev.screenWidth) * anchor.x - pw * 0.5f, float(dev.screenHeight) * anchor.y - ph * 0.5f, pw, ph};
    pass.rect(r, {0.114f, 0.141f, 0.2f, 0.94f}, 18 * s);
    pass.rect(r, {1.0f, 0.82f, 0.4f, 1}, 18 * s, std::max(1.5f, 3 * s));
    Rect top{r.x, r.y + ph * 0.5f, pw, ph * 0.4f}, bottom{r.x, r.y + ph * 0.1f, pw, ph * 0.4f};
    pass.text(top, win_, 24 * s, {1.0f, 0.82f, 0.4f, 1}, TextAlign::MiddleCenter);
    pass.text(bottom, hurt_, 22 * s, {0.89f, 0.91f, 0.94f, 1}, TextAlign::MiddleCenter);
}

}  // namespace bv
