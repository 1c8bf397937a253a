/*
 * Hands the AI component types to the type registry in a single registerTypes call.
 */
#include "ai/ai_types.h"

#include "ai/chaser_input.h"
#include "ai/kart_agent.h"
#include "ai/kart_sensor.h"
#include "ai/train_episodes.h"

namespace bv {

void registerAiTypes() {
    registerTypes<AiboardInput, AIPlayerInit, KartAgent, KartSensor, TrainEpisodeLimit, ai::ChaserInput>();
}

}  // namespace bv
