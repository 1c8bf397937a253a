#include "frontend/presentation_types.h"

#include "frontend/audio_settings.h"
#include "frontend/fps_show.h"
#include "frontend/screenshot_tool.h"
#include "input/rocker_contral_player.h"
#include "kart/kart_hooks.h"
#include "kart/kart_presentation_types.h"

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
    registerKartPresentationTypes();
    registerTypes<AudioManager, SetSlider, SetGameSoundSlider, FPSShow, TakeScreenshotPelmo, RockerContralPlayer>();
    kart::oneShotSoundPlayer() = playHitSound;
}

}  // namespace bv
