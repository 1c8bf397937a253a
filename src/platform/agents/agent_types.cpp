#include "platform/agents/agent_types.h"

#include "platform/agents/agent.h"
#include "platform/agents/sensor.h"
#include "platform/agents/sensor_ray.h"

namespace bv {

void registerAgentTypes() { registerTypes<Agent, BehaviorParameters, DecisionRequester, SensorComponent, RayPerceptionSensor>(); }

}  // namespace bv
