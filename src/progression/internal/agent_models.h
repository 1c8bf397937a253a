#pragma once
// How the level manager reaches the scene's kart agents without knowing the agent code.
#include <string>
#include <vector>

namespace bv {

class Component;
class Scene;

// Every switched-on kart agent of the scene, in scene order.
void collectKartAgents(Scene& scene, std::vector<Component*>& out);
// Gives one agent a policy model under a behaviour name, with inference on the processor.
void assignAgentModel(Component& agent, const std::string& behaviorName, const std::string& modelPath);

}  // namespace bv
