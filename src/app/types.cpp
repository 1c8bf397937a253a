#include "ai/ai_types.h"
#include "app/app.h"
#include "frontend/presentation_types.h"
#include "kart/kart_types.h"
#include "match/arena_types.h"
#include "match/match_types.h"
#include "platform/agents/agent_types.h"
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
    registerAiTypes();
    registerRenderTypes();
    registerKartTypes();
    registerProgressionTypes();
    registerMatchTypes();
    registerArenaTypes();
    registerPresentationTypes();
}

}  // namespace bv::app
