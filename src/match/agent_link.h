#pragma once
// What the match rules ask of a kart's learning agent. The agent component (on the kart's
// object) implements it and links itself into its kart's weapon when it initialises.
namespace bv::match {

class IKartAgent {
public:
    virtual ~IKartAgent() = default;
    // Replaces the reward of the current decision step.
    virtual void setReward(float reward) = 0;
    virtual void addReward(float reward) = 0;
    // Ends the agent's episode (training scenes).
    virtual void endEpisode() = 0;
};

}  // namespace bv::match
