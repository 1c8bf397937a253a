#include "frontend/presentation_types.h"

#include "frontend/audio_settings.h"
#include "frontend/fps_show.h"
#include "frontend/hud_text.h"
#include "frontend/jiggler.h"
#include "frontend/menus.h"
#include "frontend/reward_label.h"
#include "frontend/screenshot_tool.h"
#include "kart/kart_hooks.h"

namespace bv {

namespace {
void playHitSound(const kart::OneShotSound& s) {
    if (!s.clip || s.clip->empty()) return;
    using G = AudioUtility::AudioGroups;
    G group = G::Collision;
    for (G g : {G::Collision, G::Pickup, G::HUDVictory, G::HUDObjective})
        if (s.group == AudioUtility::groupName(g)) group = g;
    AudioUtility::CreateSFX(*s.clip, s.position, group, s.spatialBlend, s.minDistance);
}
}  // namespace

void registerPresentationTypes() {
    registerTypes<AudioManager, SetSlider, SetGameSoundSlider, FPSShow, TakeScreenshotPelmo, HudText, SmallLevelText,
                  Jiggler, WinGoldAdd, SetingButton, SetingButtonClickShow, About, WinMsg, LoseMsg, NextLevel, Restart,
                  RestartMain, GameAnalyticsStart, Analytics, SceneLoader, LanguageBadge, ConfirmPanel>();
    kart::oneShotSoundPlayer() = playHitSound;
}

}  // namespace bv
