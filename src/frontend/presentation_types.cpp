#include "frontend/presentation_types.h"

#include "frontend/audio_settings.h"
#include "frontend/fps_show.h"
#include "frontend/screenshot_tool.h"
#include "input/rocker_contral_player.h"
#include "kart/kart_presentation_types.h"

namespace bv {

void registerPresentationTypes() {
    registerKartPresentationTypes();
    registerTypes<AudioManager, SetSlider, SetGameSoundSlider, FPSShow, TakeScreenshotPelmo, RockerContralPlayer>();
}

}  // namespace bv
