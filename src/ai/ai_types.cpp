#include "ai/ai_types.h"

#include "ai/kart_agent.h"
#include "ai/kart_sensor.h"
#include "ai/train_episodes.h"
#include "platform/agents/agent_types.h"

namespace bv {

void registerAiTypes() {
    registerAgentTypes();
    registerTypes<AiboardInput, AIPlayerInit, KartAgent, KartSensor, TrainEpisodeLimit>();
}

}  // namespace bv
