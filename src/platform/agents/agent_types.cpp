#include "platform/agents/agent_types.h"

#include "platform/agents/agent.h"
#include "platform/agents/sensor.h"

namespace bv {

void registerAgentTypes() { registerTypes<Agent, BehaviorParameters, DecisionRequester, SensorComponent>(); }

}  // namespace bv
