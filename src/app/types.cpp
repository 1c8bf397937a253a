/*
 * Gathers the registration of the program's component types into one call that runs each module's
 * own function in a fixed order. The platform's modules come first and the game's follow, so a new
 * module's function has to be added to this list.
 */
#include "ai/ai_types.h"
#include "app/app.h"
#include "frontend/presentation_types.h"
#include "input/input_types.h"
#include "kart/kart_types.h"
#include "lang/lang_types.h"
#include "match/match_types.h"
#include "platform/agents/agent_types.h"
#include "platform/audio/audio_components.h"
#include "platform/core/basic.h"
#include "platform/core/ui.h"
#include "platform/physics/physics.h"
#include "platform/render/visual.h"
#include "progression/progression_types.h"

namespace bv::app {

void registerAllTypes() {
    registerBasicTypes();
    registerUiTypes();
    registerPhysicsTypes();
    registerAgentTypes();
    registerRenderTypes();
    registerAudioTypes();
    registerLangTypes();
    registerInputTypes();
    registerKartTypes();
    registerProgressionTypes();
    registerMatchTypes();
    registerAiTypes();
    registerPresentationTypes();
}

}  // namespace bv::app
