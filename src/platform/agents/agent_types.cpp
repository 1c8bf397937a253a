/*
 * Registers the agent component types and gives the engine a factory that calls AgentSystem::of()
 * on a scene; of() adds the system itself, so the factory returns nothing.
 */
#include "platform/agents/agent_types.h"

#include "platform/agents/agent.h"
#include "platform/agents/agent_system.h"
#include "platform/agents/sensor.h"
#include "platform/agents/sensor_motion.h"
#include "platform/agents/sensor_ray.h"
#include "platform/core/engine.h"

namespace bv {

void registerAgentTypes() {
    registerTypes<Agent, BehaviorParameters, DecisionRequester, SensorComponent, RayPerceptionSensor,
                  LocalVelocitySensor, TargetDirectionSensor>();
}

void installAgents(Engine& e) {
    registerAgentTypes();
    e.addSystemFactory([](Scene& s) { AgentSystem::of(s); });
}

}  // namespace bv
