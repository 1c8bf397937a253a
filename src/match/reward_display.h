#pragma once
// What the match needs of the result screen's reward label: the amount to show. The label
// only shows it; the reward is paid by the match's end (progression/standing.h).
namespace bv {

class RewardDisplay {
public:
    virtual ~RewardDisplay() = default;
    virtual void showReward(int amount) = 0;
};

}  // namespace bv
