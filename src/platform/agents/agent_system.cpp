/*
 * Runs the decision cycle of one scene's agents. In each step new agents are initialised, due
 * agents observe, a model, a heuristic or the trainer fills their actions, and the actions are
 * delivered. The due_ flag links these phases: it is set while observing, cleared for agents that
 * must wait, and read at delivery. Agents are held as raw pointers that remove() sets to null in
 * place, so loops already running over the lists keep valid indices. Trained agents need
 * attachTrainer() first, and a reply other than Actions stops further exchanges until it is called
 * again.
 */
#include "platform/agents/agent_system.h"

#include <algorithm>

#include "platform/agents/agent.h"
#include "platform/agents/policy.h"
#include "platform/core/loader.h"

namespace bv {

AgentSystem::AgentSystem(Scene& scene) : scene_(scene) {}

// Each agent still listed loses its back pointer, so none is left pointing at a destroyed system.
AgentSystem::~AgentSystem() {
    for (Agent* a : agents_)
        if (a) a->system_ = nullptr;
}

AgentSystem* AgentSystem::find(Scene& scene) { return scene.system<AgentSystem>(); }

AgentSystem& AgentSystem::of(Scene& scene) {
    if (AgentSystem* s = find(scene)) return *s;
    auto s = std::make_unique<AgentSystem>(scene);
    // Taken before the move: the scene then owns the system, but the object itself stays where it
    // is, so the reference remains valid.
    AgentSystem& ref = *s;
    scene.addSystem(std::move(s));
    return ref;
}

void AgentSystem::add(Agent* a) {
    // An agent already listed is ignored, so switching it on again does not queue a second
    // initialisation.
    if (std::find(agents_.begin(), agents_.end(), a) != agents_.end()) return;
    agents_.push_back(a);
    pending_.push_back(a);
}

void AgentSystem::remove(Agent* a) {
    for (auto& p : agents_)
        if (p == a) p = nullptr;
    for (auto& p : pending_)
        if (p == a) p = nullptr;
    // Slots are set to null and never closed up, because a slot's index is the trainer's record
    // number; erasing one would hand later agents the wrong actions.
    for (auto& p : slots_)
        if (p == a) p = nullptr;
    for (auto& group : batchAgents_)
        for (auto& p : group)
            if (p == a) p = nullptr;
    a->system_ = nullptr;
    // Only marks agents_ for compaction; the next step() erases the nulls before its own loops
    // start.
    removed_ = true;
}

void AgentSystem::scenePrepared() { initializePending(); }

// Uses an index and reads the size again on each pass, because initializeNow() can append to
// pending_ and reallocate it, which would invalidate iterators.
void AgentSystem::initializePending() {
    // Initialising one agent may switch on another; it joins the end of the list.
    for (std::size_t i = 0; i < pending_.size(); ++i)
        if (Agent* a = pending_[i]) a->initializeNow();
    pending_.clear();
}

trainer::BehaviorLayout AgentSystem::trainableBehavior() const {
    trainer::BehaviorLayout layout;
    std::string firstPath;
    for (Agent* a : scene_.findComponents<Agent>(true)) {
        auto* p = a->gameObject().getComponent<BehaviorParameters>();
        if (!p || p->behaviorMode() != BehaviorType::Default) continue;
        trainer::BehaviorLayout s;
        s.name = p->behaviorName;
        s.observationSize = p->observationSize();
        s.branches = p->actionBranches;
        // The first qualifying agent sets the layout, and its path is kept so that a mismatch can
        // name both agents.
        if (layout.agentCount == 0) {
            layout = s;
            firstPath = a->gameObject().path();
        } else if (s.name != layout.name || s.observationSize != layout.observationSize || s.branches != layout.branches) {
            throw SceneError(scene_.name() + ": agents '" + firstPath + "' (behaviour '" + layout.name + "', " +
                             std::to_string(layout.observationSize) + " observations) and '" + a->gameObject().path() +
                             "' (behaviour '" + s.name + "', " + std::to_string(s.observationSize) +
                             " observations) cannot share one trainer; give the second behaviorType heuristicOnly "
                             "or inferenceOnly, or the same layout");
        }
        ++layout.agentCount;
    }
    if (layout.agentCount == 0)
        throw SceneError(scene_.name() + ": the scene has no agent to train (an Agent with a BehaviorParameters "
                                         "whose behaviorType is default)");
    return layout;
}

trainer::BehaviorLayout AgentSystem::attachTrainer(RemoteTrainer& t) {
    // Done before any state changes, so a SceneError leaves the earlier slots and trainer in
    // place.
    trainer::BehaviorLayout layout = trainableBehavior();
    slots_.clear();
    for (Agent* a : scene_.findComponents<Agent>(true)) {
        auto* p = a->gameObject().getComponent<BehaviorParameters>();
        if (!p || p->behaviorMode() != BehaviorType::Default) continue;
        // The same search and filter as trainableBehavior(), so the slots match the agent count in
        // the layout that sizes the batch.
        a->trainerSlot_ = int(slots_.size());
        slots_.push_back(a);
    }
    batch_.resize(layout);
    trainer_ = &t;
    // Clears an earlier RESET or CLOSE answer, which would otherwise keep trained agents waiting.
    reply_ = RemoteTrainer::Reply::Actions;
    return layout;
}

void AgentSystem::step() {
    // A hook that leads back into step() returns here; a nested run would compact agents_ and
    // reset due_ under the outer loops.
    if (stepping_) return;
    stepping_ = true;
    // A destructor resets the flag so that an exception, such as a TrainerError from the exchange,
    // cannot leave stepping blocked.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{stepping_};

    initializePending();
    if (removed_) {
        agents_.erase(std::remove(agents_.begin(), agents_.end(), nullptr), agents_.end());
        removed_ = false;
    }

    // Episode limits and who decides now. Hooks may add agents; they wait for the next step.
    const std::size_t count = agents_.size();
    // Until the next step agents_ can only grow or have entries set to null, so indices below
    // count hold for both loops.
    for (std::size_t i = 0; i < count; ++i) {
        Agent* a = agents_[i];
        if (!a) continue;
        a->due_ = false;
        if (!a->initialized_ || !a->episodeActive_ || !a->isActiveAndEnabled()) continue;
        // A maxStep of 0 or less means no limit.
        if (a->maxStep > 0 && a->stepCount_ >= a->maxStep) a->finishEpisode(true, true);
        if (!a->episodeActive_) continue;
        DecisionRequester* r = a->requester_;
        // With a decisionPeriod of 5 the agent is due at step counts 0, 5 and 10.
        bool periodic = r && r->isActiveAndEnabled() && r->decisionPeriod > 0 && a->stepCount_ % r->decisionPeriod == 0;
        a->due_ = periodic || a->decisionRequested_;
        // A request lasts for one step and is used up even when a periodic decision falls on the
        // same step.
        a->decisionRequested_ = false;
        if (a->due_) a->observe(a->obs_);
    }

    // Both calls must finish before delivery: they fill actions_, and they clear due_ for trained
    // agents whose trainer answered RESET or CLOSE.
    decideWithModels();
    exchangeWithTrainer();

    // Deliver, then count the step.
    for (std::size_t i = 0; i < count; ++i) {
        Agent* a = agents_[i];
        if (!a) continue;
        bool on = a->initialized_ && a->episodeActive_ && a->isActiveAndEnabled();
        bool waiting = reply_ != RemoteTrainer::Reply::Actions && trained(*a);
        if (on && !waiting) {
            ActionBuffers buf(a->actions_, a->branches());
            DecisionRequester* r = a->requester_;
            // A due agent gets fresh actions. Otherwise the last ones are repeated, but only once
            // a first decision has been made and on request or through the requester's setting.
            if (a->due_) {
                a->hasAction_ = true;
                ++decisions_;
                a->onActionReceived(buf);
            } else if (a->hasAction_ &&
                       (a->actionRequested_ || (r && r->isActiveAndEnabled() && r->takeActionsBetweenDecisions))) {
                a->onActionReceived(buf);
            }
        }
        // The hook may have ended the episode, switched the agent off or destroyed it.
        if (!agents_[i]) continue;
        // Trained agents waiting for a reload are still counted, while an agent whose hook ended
        // the episode is not.
        if (on && a->episodeActive_) ++a->stepCount_;
        a->actionRequested_ = false;
        a->due_ = false;
    }
    ++steps_;
}

// The mode is read each time, so an agent switched away from Default stops counting as trained
// although it keeps its slot.
bool AgentSystem::trained(const Agent& a) const {
    return trainer_ && a.trainerSlot_ >= 0 && a.params_ && a.params_->behaviorMode() == BehaviorType::Default;
}

void AgentSystem::decideWithModels() {
    // Groups are emptied but not removed, so entry k keeps belonging to batchPolicies_[k] and its
    // memory is reused.
    for (auto& g : batchAgents_) g.clear();
    for (Agent* a : agents_) {
        if (!a || !a->due_) continue;
        BehaviorParameters* p = a->params_;
        BehaviorType type = p->behaviorMode();
        if (trained(*a)) {
            // After a RESET or CLOSE answer the trained agents wait for the reload.
            if (reply_ != RemoteTrainer::Reply::Actions) a->due_ = false;
            continue;
        }
        // No trainer collects this agent's reward, so it restarts at each decision.
        a->reward_ = 0;
        PolicyModel* policy = type == BehaviorType::HeuristicOnly ? nullptr : p->policy();
        // Null covers both heuristicOnly and a behaviour for which policy() gives no model.
        if (!policy) {
            ActionBuffers buf(a->actions_, a->branches());
            buf.clear();
            a->heuristic(buf);
            continue;
        }
        std::size_t k = 0;
        while (k < batchPolicies_.size() && batchPolicies_[k] != policy) ++k;
        // Both vectors grow together, which keeps their indices paired.
        if (k == batchPolicies_.size()) {
            batchPolicies_.push_back(policy);
            batchAgents_.emplace_back();
        }
        batchAgents_[k].push_back(a);
    }
    for (std::size_t k = 0; k < batchPolicies_.size(); ++k) {
        auto& group = batchAgents_[k];
        if (group.empty()) continue;
        PolicyModel* policy = batchPolicies_[k];
        // A lone agent skips the copies into and out of the batch.
        if (group.size() == 1) {
            policy->decide(group[0]->obs_, group[0]->actions_);
            continue;
        }
        const int rows = int(group.size());
        policy->reserveBatch(rows);  // plans once per new largest batch, not per step
        for (int r = 0; r < rows; ++r) {
            auto dst = policy->batchObservation(r);
            const auto& src = group[std::size_t(r)]->obs_;
            std::copy_n(src.begin(), std::min(src.size(), dst.size()), dst.begin());
        }
        policy->runBatch(rows);
        for (int r = 0; r < rows; ++r) policy->batchActions(r, group[std::size_t(r)]->actions_);
    }
    // Without a trainer nobody reads episode ends.
    for (Agent* a : agents_)
        if (a && a->pendingDone_ && !trained(*a)) a->pendingDone_ = false;
}

void AgentSystem::exchangeWithTrainer() {
    if (!trainer_ || reply_ != RemoteTrainer::Reply::Actions) return;
    batch_.clearRecords();
    // The batch carries the number of completed steps, since steps_ is raised only at the end of
    // step().
    batch_.step = steps_;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        Agent* a = slots_[i];
        if (!a || !a->initialized_) continue;
        const int slot = int(i);
        std::uint8_t flags = 0;
        // An ended episode is reported even if the agent does not decide now. If it does both,
        // flags holds kDone and kDecide, and rewards[i] stays at doneReward_.
        if (a->pendingDone_) {
            flags |= trainer::kDone;
            if (a->doneInterrupted_) flags |= trainer::kInterrupted;
            batch_.rewards[i] = a->doneReward_;
            auto dst = batch_.finalObsOf(slot);
            std::copy_n(a->finalObs_.begin(), std::min(a->finalObs_.size(), dst.size()), dst.begin());
            a->pendingDone_ = false;
        }
        if (a->due_) {
            flags |= trainer::kDecide;
            auto dst = batch_.obsOf(slot);
            std::copy_n(a->obs_.begin(), std::min(a->obs_.size(), dst.size()), dst.begin());
            // An agent that ended and decides in one step reports the ended episode's reward;
            // what the new episode earned so far goes with its next decision.
            if (!(flags & trainer::kDone)) {
                batch_.rewards[i] = a->reward_;
                a->reward_ = 0;
            }
        }
        batch_.flags[i] = flags;
    }
    // With no episode end and no decision to report, the trainer is not contacted in this step.
    if (!batch_.anyRecord()) return;
    reply_ = trainer_->exchange(batch_);
    const std::size_t nb = batch_.layout.branches.size();
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        Agent* a = slots_[i];
        if (!a || !a->due_) continue;
        if (reply_ != RemoteTrainer::Reply::Actions) {
            // Clearing due_ keeps step() from delivering the old contents of actions_ as a new
            // decision.
            a->due_ = false;
            continue;
        }
        auto acts = batch_.actionsOf(int(i));
        // The trainer's actions are converted to float, the form that models and heuristics write
        // too.
        for (std::size_t b = 0; b < nb && b < a->actions_.size(); ++b) a->actions_[b] = float(acts[b]);
    }
}

}  // namespace bv
