#pragma once
// The settings window, the about panel and the result screen's messages and buttons.
// Each sits on the object it shows or hides.
#include <string>
#include <vector>

#include "match/game_status_manager.h"
#include "platform/core/reflect.h"

namespace bv {

class GameManager;
class LevelManager;

// A screen piece that follows the scene's match state, found when it loads.
class MatchScreen : public Component {
public:
    void onLoad() override;

protected:
    KartGameState state() const { return matchStateOf(status_); }
    const GameStatusManager* status_ = nullptr;
};

// The settings window. While it is open the game is paused (Engine::pause): time stands
// still and no input source but the interface reaches the game.
class SettingsButton : public Component {
    BV_COMPONENT_AS(SettingsButton, "SetingButton")
    static void describe(TypeBuilder<SettingsButton>& t);
    void setShow();      // shows the window and pauses the game
    void hideWindows();  // hides it and lets go of its pause
    void Stop();
    void PlayGame();     // the title scene, at once
    void onStart() override;
    void onDestroy() override;
    bool isOpen() const { return gameObject().activeSelf(); }
};

class SettingsButtonClickShow : public MatchScreen {
    BV_COMPONENT_AS(SettingsButtonClickShow, "SetingButtonClickShow")
    static void describe(TypeBuilder<SettingsButtonClickShow>& t);
    void setShow();
    void hideWindows();
    void onStart() override;
    void update() override;
};

// The pause screen of a match, on the root of its own canvas (template PauseScreen). P, the
// Pause key (a controller's Start), the window losing focus or being minimised, and the
// on-screen pause button pause a match that waits for its first input or is being played;
// P or Pause again, or Resume, go on. While it is open the game is paused (Engine::pause).
// Settings opens the scene's settings window and comes back here when that closes; Title
// loads the title scene; Quit ends the game. The arrow keys (W/S too) and a controller's
// d-pad or stick move a highlight among the window's buttons, Enter or Space (a controller's
// A) presses the highlighted one; Resume is highlighted whenever the window opens.
class PauseScreen : public MatchScreen {
    BV_COMPONENT(PauseScreen)
    static void describe(TypeBuilder<PauseScreen>& t);

    GameObject* window = nullptr;       // shown while paused
    GameObject* pauseButton = nullptr;  // the on-screen button, shown while the match is played
    std::string titleScene = "Level1";

    void Pause();
    void Resume();
    void OpenSettings();
    void Title();
    void Quit();
    bool isOpen() const { return open_; }
    // Whether a pause may begin now: a match (not training) that waits or is played, with no
    // other window holding the game.
    bool canPause() const;
    // The window's buttons in order and the highlighted one.
    static constexpr int kButtonCount = 5;
    static constexpr const char* kButtons[kButtonCount] = {"Resume", "Restart", "Settings", "Title", "Quit"};
    int highlighted() const { return highlight_; }

    void onLoad() override;
    void onStart() override;
    void update() override;
    void onInterface(InterfacePass& pass) override;
    void onApplicationPause(bool paused) override;
    void onDestroy() override;

private:
    void navigate();
    SettingsButton* settings_ = nullptr;
    bool open_ = false;
    bool inSettings_ = false;  // the settings window was opened from here and is still open
    int highlight_ = 0;
    int stickStep_ = 0;        // -1 or 1 while the stick is held down or up past its dead zone
    GameObject* buttons_[kButtonCount] = {};
};

class About : public Component {
    BV_COMPONENT(About)
    static void describe(TypeBuilder<About>& t);
    void show();
    void hide();
    void onStart() override;
};

class WinMsg : public MatchScreen {
    BV_COMPONENT(WinMsg)
    static void describe(TypeBuilder<WinMsg>&) {}
    void update() override;
};

class LoseMsg : public MatchScreen {
    BV_COMPONENT(LoseMsg)
    static void describe(TypeBuilder<LoseMsg>&) {}
    void update() override;
};

class NextLevel : public MatchScreen {
    BV_COMPONENT(NextLevel)
    static void describe(TypeBuilder<NextLevel>& t);
    void playNext();
    void onLoad() override;
    void update() override;

private:
    LevelManager* levelManager_ = nullptr;
};

class Restart : public MatchScreen {
    BV_COMPONENT(Restart)
    static void describe(TypeBuilder<Restart>& t);
    GameManager* gameManager = nullptr;
    void restart();
    void onStart() override;
    void update() override;
};

class RestartMain : public Component {
    BV_COMPONENT(RestartMain)
    static void describe(TypeBuilder<RestartMain>& t);
    GameManager* gameManager = nullptr;
    void Restart();
    void onStart() override;
};

class GameAnalyticsStart : public Component {
    BV_COMPONENT(GameAnalyticsStart)
    static void describe(TypeBuilder<GameAnalyticsStart>&) {}
    void onStart() override;
};

// Starts the social-network client from its settings file and reports app activations.
class Analytics : public Component {
    BV_COMPONENT(Analytics)
    static void describe(TypeBuilder<Analytics>& t);
    std::string settingsFile = "settings/social.json";  // below the asset folder
    void onLoad() override;
    void onApplicationPause(bool paused) override;
};

// A button action that starts loading a named scene (the title's play button).
class SceneLoader : public Component {
    BV_COMPONENT(SceneLoader)
    static void describe(TypeBuilder<SceneLoader>& t);
    std::string SceneName;
    void Load();
};

// Shows the language the game speaks, in that language, on the label of its object; its
// `toggle` (the title's badge button) switches to the other one, kept in the store.
class LanguageBadge : public Component {
    BV_COMPONENT(LanguageBadge)
    static void describe(TypeBuilder<LanguageBadge>& t);
    void toggle();
    void update() override;

private:
    std::string shown_;
};

// A yes/no question: Ask shows it, Confirm runs `onConfirm` and hides it, Cancel hides it.
class ConfirmPanel : public Component {
    BV_COMPONENT(ConfirmPanel)
    static void describe(TypeBuilder<ConfirmPanel>& t);
    Event onConfirm;
    void Ask();
    void Confirm();
    void Cancel();
    void onStart() override;
};


// The windows and result panels shown in `scene`, by path from the root ("/Canvas/Settings"),
// in scene order: the settings and about windows, questions, the pause screen, the result
// messages and the shop.
std::vector<std::string> openPanels(const Scene& scene);

}  // namespace bv
