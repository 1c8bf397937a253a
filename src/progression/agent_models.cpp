/*
 * Finds kart agents by registered type name and hands them models through a named operation, so
 * nothing here includes the agent's own header.
 */
#include "progression/internal/agent_models.h"

#include "platform/core/reflect.h"
#include "platform/core/scene.h"

namespace bv {

void collectKartAgents(Scene& scene, std::vector<Component*>& out) {
    // An unregistered type leaves out untouched; otherwise matches are appended, so the caller
    // clears it.
    const ComponentType* kartAgent = findComponentType("KartAgent");
    if (!kartAgent) return;
    struct Walk {
        const ComponentType* t;
        std::vector<Component*>& out;
        void go(GameObject* o) {
            // An inactive object ends the walk for its whole subtree.
            if (!o->activeInHierarchy()) return;
            for (auto& c : o->components())
                if (c->type().isA(*t)) out.push_back(c.get());
            for (auto* ch : o->children()) go(ch);
        }
    } w{kartAgent, out};
    for (auto* r : scene.roots()) w.go(r);
}

void assignAgentModel(Component& agent, const std::string& behaviorName, const std::string& modelPath) {
    // The agent declares "SetModel" taking "behaviour|path".
    callOp(agent, "SetModel", OpArg(behaviorName + "|" + modelPath));
}

}  // namespace bv
