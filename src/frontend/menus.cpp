/*
 * Runs the windows, buttons and messages around a match. Most pieces show or hide the object they
 * sit on, and those that depend on the match poll its state in update. The settings window and the
 * pause screen each hold an engine pause under their own pointer, so each must release its own
 * before the game can go on. The pause screen also hands over to the settings window and takes
 * control back once that closes. The rest restart the match, load scenes, switch language, start
 * the analytics and social clients, and list the open panels.
 */
#include "frontend/menus.h"

#include <algorithm>

#include "lang/multi_lang.h"
#include "match/game_manager.h"
#include "platform/core/analytics.h"
#include "platform/core/engine.h"
#include "platform/core/social.h"
#include "platform/core/ui.h"
#include "progression/level_manager.h"

namespace bv {
namespace {
// Only ever switches the object off. Showing it is left to other code, so a piece shown in the
// wrong state disappears at its next update.
void keepOnlyIn(Component& c, bool show) {
    if (!show) c.gameObject().setActive(false);
}
}  // namespace

// An override of onLoad must call this one too, or status_ stays null and the piece no longer
// follows the match.
void MatchScreen::onLoad() { status_ = scene().findComponent<GameStatusManager>(); }

void SettingsButton::describe(TypeBuilder<SettingsButton>& t) {
    t.op("setShow", &SettingsButton::setShow)
        .op("hideWindows", &SettingsButton::hideWindows)
        .op("Stop", &SettingsButton::Stop)
        .op("PlayGame", &SettingsButton::PlayGame);
}
void SettingsButton::onStart() { gameObject().setActive(false); }
void SettingsButton::setShow() {
    gameObject().setActive(true);
    // The pause is taken in this component's name, so hideWindows and onDestroy must pass the same
    // pointer to end it.
    engine().pause(this);
}
void SettingsButton::hideWindows() {
    gameObject().setActive(false);
    engine().resume(this);
}
// Covers a window destroyed while still open, whose pause would otherwise be left behind. The
// check matters at shutdown, when the engine may already be gone.
void SettingsButton::onDestroy() {
    if (Engine::exists()) engine().resume(this);
}
void SettingsButton::Stop() { gameTime().timeScale = 0; }
void SettingsButton::PlayGame() { engine().loadScene("Level1"); }

void SettingsButtonClickShow::describe(TypeBuilder<SettingsButtonClickShow>& t) {
    t.op("setShow", &SettingsButtonClickShow::setShow).op("hideWindows", &SettingsButtonClickShow::hideWindows);
}
void SettingsButtonClickShow::onStart() { gameObject().setActive(true); }
void SettingsButtonClickShow::setShow() { gameObject().setActive(true); }
void SettingsButtonClickShow::hideWindows() { gameObject().setActive(false); }
void SettingsButtonClickShow::update() {
    // Without match rules, or in training, the object is left as setShow or hideWindows last set
    // it.
    if (!status_ || status_->ifTrain) return;
    gameObject().setActive(status_->gameState == KartGameState::WaitPlay);
}

void PauseScreen::describe(TypeBuilder<PauseScreen>& t) {
    t.field("window", &PauseScreen::window)
        .field("pauseButton", &PauseScreen::pauseButton)
        .field("titleScene", &PauseScreen::titleScene)
        .op("Pause", &PauseScreen::Pause)
        .op("Resume", &PauseScreen::Resume)
        .op("OpenSettings", &PauseScreen::OpenSettings)
        .op("Title", &PauseScreen::Title)
        .op("Quit", &PauseScreen::Quit);
}

void PauseScreen::onLoad() {
    MatchScreen::onLoad();
    settings_ = scene().findComponent<SettingsButton>(true);
}

void PauseScreen::onStart() {
    if (window) {
        for (int i = 0; i < kButtonCount; ++i) buttons_[i] = window->find(kButtons[i]);
        window->setActive(false);
    }
    if (pauseButton) pauseButton->setActive(false);
}

void PauseScreen::navigate() {
    const Input& in = engine().input();
    int step = 0;
    if (in.rawKeyDown(Key::Up) || in.rawKeyDown(Key::W)) step = -1;
    if (in.rawKeyDown(Key::Down) || in.rawKeyDown(Key::S)) step = 1;
    // The stick or d-pad moves once each time it leaves its middle.
    const float y = in.rawStick().y;
    // Exactly 0.5 still counts as the middle. Because the new direction is compared with the last
    // one, a stick thrown straight from up to down also moves the highlight.
    const int stick = y > 0.5f ? -1 : (y < -0.5f ? 1 : 0);
    if (stick != 0 && stick != stickStep_) step = stick;
    stickStep_ = stick;
    // Adding kButtonCount keeps the sum from going negative, so the highlight wraps at both ends:
    // up from 0 gives (0 - 1 + 5) % 5 = 4, Quit, and down from 4 gives 10 % 5 = 0, Resume.
    if (step != 0) highlight_ = (highlight_ + step + kButtonCount) % kButtonCount;
    // Runs after the move, so a direction and a press in the same frame act on the newly
    // highlighted button.
    if (in.rawKeyDown(Key::Return) || in.rawKeyDown(Key::Space))
        if (GameObject* b = buttons_[highlight_])
            if (auto* button = b->getComponent<Button>()) button->click();
}

void PauseScreen::onInterface(InterfacePass& pass) {
    if (!open_ || inSettings_ || !window || !window->activeInHierarchy()) return;
    GameObject* b = buttons_[highlight_];
    auto* r = b ? b->getComponent<UIRect>() : nullptr;
    if (!r) return;
    const Canvas* c = gameObject().getComponent<Canvas>();
    const float s = c ? c->scaleFactor() : 1.0f;
    Rect rect = r->screenRect();
    const float pad = 6 * s;
    // Scales with the canvas, but the last value never drops below 2: at a scale of 0.25, 4 * 0.25
    // = 1 is raised to 2.
    pass.rect({rect.x - pad, rect.y - pad, rect.w + 2 * pad, rect.h + 2 * pad}, {1, 1, 1, 1}, 20 * s, std::max(2.0f, 4 * s));
}

// Refusing while open_ is set makes a second Pause harmless. An open settings window refuses it
// too, since that window already holds the game.
bool PauseScreen::canPause() const {
    if (!status_ || status_->ifTrain || open_) return false;
    KartGameState s = state();
    if (s != KartGameState::WaitPlay && s != KartGameState::Play) return false;
    return !(settings_ && settings_->isOpen());
}

void PauseScreen::Pause() {
    if (!canPause()) return;
    open_ = true;
    highlight_ = 0;
    engine().pause(this);
    if (window) window->setActive(true);
    if (pauseButton) pauseButton->setActive(false);
}

// Closes the settings window first if it was opened from here, because its separate pause would
// keep the game stopped after this one is released.
void PauseScreen::Resume() {
    if (!open_) return;
    if (inSettings_ && settings_ && settings_->isOpen()) settings_->hideWindows();
    inSettings_ = false;
    open_ = false;
    if (window) window->setActive(false);
    engine().resume(this);
}

// Keeps this screen's own pause while the settings window adds a second one, so the game stays
// stopped during the change in both directions.
void PauseScreen::OpenSettings() {
    if (!open_ || !settings_) return;
    inSettings_ = true;
    if (window) window->setActive(false);
    settings_->setShow();
}

// The pause holds until the title replaces this scene, so nothing moves in between.
void PauseScreen::Title() { engine().loadSceneAsync(titleScene); }

void PauseScreen::Quit() { engine().quit(); }

void PauseScreen::update() {
    const Input& in = engine().input();
    const bool key = in.rawKeyDown(Key::P) || in.rawKeyDown(Key::Pause);
    if (open_) {
        // The settings window does not report back, so its closing is noticed here by polling.
        // Until then P and the navigation keys are ignored.
        if (inSettings_ && !(settings_ && settings_->isOpen())) {
            inSettings_ = false;
            if (window) window->setActive(true);
        }
        if (key && !inSettings_) Resume();
        else if (!inSettings_) navigate();
    } else if (key) {
        Pause();
    }
    // Set anew every frame, and for Play only: a match still waiting for its first input can be
    // paused by key but shows no button.
    if (pauseButton) pauseButton->setActive(!open_ && status_ && !status_->ifTrain && state() == KartGameState::Play);
}

// Regaining focus does not resume; the player has to do that.
void PauseScreen::onApplicationPause(bool paused) {
    if (paused) Pause();
}

// Title leaves the screen open while the next scene loads, so its pause is released here.
void PauseScreen::onDestroy() {
    if (Engine::exists()) engine().resume(this);
}

void About::describe(TypeBuilder<About>& t) { t.op("show", &About::show).op("hide", &About::hide); }
void About::onStart() { gameObject().setActive(false); }
void About::show() { gameObject().setActive(true); }
void About::hide() { gameObject().setActive(false); }

void WinMsg::update() { keepOnlyIn(*this, state() == KartGameState::Won); }
void LoseMsg::update() { keepOnlyIn(*this, state() == KartGameState::Lost); }

void NextLevel::describe(TypeBuilder<NextLevel>& t) { t.op("playNext", &NextLevel::playNext); }
void NextLevel::onLoad() {
    MatchScreen::onLoad();
    levelManager_ = scene().findComponent<LevelManager>();
}
// The name is read at the press, so a change to SceneName after loading still counts.
void NextLevel::playNext() {
    if (levelManager_) engine().loadSceneAsync(levelManager_->SceneName);
}
void NextLevel::update() { keepOnlyIn(*this, state() == KartGameState::Won); }

void Restart::describe(TypeBuilder<Restart>& t) { t.op("restart", &Restart::restart); }
void Restart::onStart() { gameManager = scene().findComponent<GameManager>(); }
namespace {
// The pointer comes by reference so that a manager missing at start and found now is kept for
// later presses.
void restartMatch(Component& from, GameManager*& gameManager) {
    if (!gameManager) gameManager = from.scene().findComponent<GameManager>();
    if (gameManager) gameManager->initGame();
}
}  // namespace

void Restart::restart() { restartMatch(*this, gameManager); }
void Restart::update() { keepOnlyIn(*this, state() == KartGameState::Won || state() == KartGameState::Lost); }

void RestartMain::describe(TypeBuilder<RestartMain>& t) { t.op("Restart", &RestartMain::Restart); }
void RestartMain::onStart() { gameManager = scene().findComponent<GameManager>(); }
void RestartMain::Restart() { restartMatch(*this, gameManager); }

void GameAnalyticsStart::onStart() { AnalyticsClient::instance().initialize(); }

void Analytics::describe(TypeBuilder<Analytics>& t) { t.field("settingsFile", &Analytics::settingsFile); }
void Analytics::onLoad() {
    Engine& e = engine();
    if (e.device().kind == DeviceKind::Handheld) e.time().targetFrameRate = 60;
    SocialClient& c = SocialClient::instance();
    // The callback captures the client and the engine but not this component, so it does not
    // depend on the component still existing when it runs.
    c.init(e, e.assetRoot() + "/" + settingsFile, "en_US", [&c, &e] {
        if (c.isInitialized()) c.activateApp(e);
    });
}
void Analytics::onApplicationPause(bool paused) {
    SocialClient& c = SocialClient::instance();
    // If the client is not ready yet nothing is sent; the callback given to init reports the
    // activation instead.
    if (!paused && c.isInitialized()) c.activateApp(engine());
}

void SceneLoader::describe(TypeBuilder<SceneLoader>& t) {
    t.field("SceneName", &SceneLoader::SceneName).op("Load", &SceneLoader::Load);
}
void SceneLoader::Load() { engine().loadSceneAsync(SceneName); }

void LanguageBadge::describe(TypeBuilder<LanguageBadge>& t) { t.op("toggle", &LanguageBadge::toggle); }

void LanguageBadge::toggle() {
    GameLanguageManager::chooseLanguage(GameLanguageManager::getLanguageStr() == "cn" ? "en" : "cn");
    // Refreshes the label at once instead of at the next frame.
    update();
}

// Polls the code, so a language changed elsewhere reaches the label too, and the text is rewritten
// only on a change.
void LanguageBadge::update() {
    const std::string& code = GameLanguageManager::getLanguageStr();
    if (code == shown_) return;
    shown_ = code;
    // The language in use first, then the one a press switches to.
    if (auto* t = gameObject().getComponent<Text>()) t->text = code == "cn" ? "中文 \u21c4 English" : "English \u21c4 中文";
}

void ConfirmPanel::describe(TypeBuilder<ConfirmPanel>& t) {
    t.field("onConfirm", &ConfirmPanel::onConfirm)
        .op("Ask", &ConfirmPanel::Ask)
        .op("Confirm", &ConfirmPanel::Confirm)
        .op("Cancel", &ConfirmPanel::Cancel);
}

void ConfirmPanel::onStart() { gameObject().setActive(false); }
void ConfirmPanel::Ask() { gameObject().setActive(true); }
// Hides before invoking, so a handler that calls Ask again leaves the panel open; the reverse
// order would close it.
void ConfirmPanel::Confirm() {
    gameObject().setActive(false);
    onConfirm.invoke(object());
}
void ConfirmPanel::Cancel() { gameObject().setActive(false); }


std::vector<std::string> openPanels(const Scene& scene) {
    std::vector<std::string> out;
    scene.forEachObject([&](GameObject& o) {
        if (!o.activeInHierarchy()) return;
        bool panel = o.getComponent<SettingsButton>() || o.getComponent<About>() || o.getComponent<ConfirmPanel>() ||
                     o.getComponent<WinMsg>() || o.getComponent<LoseMsg>();
        // The name only narrows the search. The object must also be the one the match status
        // points to, so another object called "Upgrade" is not listed.
        if (!panel && o.name() == "Upgrade")
            if (auto* status = scene.findComponent<GameStatusManager>()) panel = status->resultPanels.Upgrade == &o;
        // The pause window is recognised through its parent, so it is listed only as a direct
        // child of the PauseScreen's object.
        if (!panel)
            if (GameObject* p = o.parent())
                if (auto* pause = p->getComponent<PauseScreen>()) panel = pause->window == &o;
        if (panel) out.push_back("/" + o.path());
    });
    return out;
}

}  // namespace bv
