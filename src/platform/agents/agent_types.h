#pragma once
// Registers the agent runtime's component types (Agent, BehaviorParameters, DecisionRequester,
// the sensors) so that scene files can name them.
namespace bv {
void registerAgentTypes();
}
