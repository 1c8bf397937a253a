#pragma once
// Registers the agent runtime's component types (Agent, BehaviorParameters, DecisionRequester,
// the sensors) so that scene files can name them.
namespace bv {
class Engine;
void registerAgentTypes();
// Gives every new scene of the engine its AgentSystem from the start (otherwise the first agent
// to be switched on creates it).
void installAgents(Engine& e);
}  // namespace bv
