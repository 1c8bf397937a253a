/*
 * Hands the front end's component types to the reflection registry in a single call.
 */
#include "frontend/presentation_types.h"

#include "frontend/audio_settings.h"
#include "frontend/face_camera.h"
#include "frontend/fps_show.h"
#include "frontend/hud_text.h"
#include "frontend/jiggler.h"
#include "frontend/match_hud.h"
#include "frontend/menus.h"
#include "frontend/reward_label.h"
#include "frontend/screenshot_tool.h"

namespace bv {

void registerPresentationTypes() {
    // A new component type must be added to this list, with its header included above. MatchScreen
    // is absent because it is only a base without BV_COMPONENT.
    registerTypes<AudioManager, SetSlider, SetGameSoundSlider, FPSShow, FpsToggle, FpsSwitch, TakeScreenshotPelmo, HudText, SmallLevelText,
                  Jiggler, FaceCamera, WinGoldAdd, SettingsButton, SettingsButtonClickShow, About, WinMsg, LoseMsg, NextLevel, Restart,
                  RestartMain, PauseScreen, GameAnalyticsStart, Analytics, SceneLoader, LanguageBadge, ConfirmPanel,
                  HoldHud, RulesHint>();
}

}  // namespace bv
