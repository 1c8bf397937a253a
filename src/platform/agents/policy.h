#pragma once
// Policy models: an ONNX file prepared once for one observation width and action layout, and
// shared by every agent that uses it.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/agents/onnx_model.h"
#include "platform/core/loader.h"

namespace bv {

// A policy model that cannot drive the agents it was given to: missing, malformed, an operator
// we do not run, or sizes that do not match. The message names the file and what is wrong.
// A SceneError, so a scene that names such a model fails to load (exit status 2).
struct ModelSceneError : SceneError {
    using SceneError::SceneError;
};

// `path` as a scene writes it: absolute, or relative to <assets>/models/.
std::string resolveModelPath(const std::string& path);

// A model prepared for one observation width and action layout. Agents share one per model and
// layout, which lives for the whole run (models are assets, so the same file is read and planned
// once however often scenes load). Not copyable.
class PolicyModel {
public:
    // The shared policy for a model file. Throws ModelSceneError.
    static PolicyModel& forFile(const std::string& resolvedPath, int observationSize,
                                std::span<const int> branches, const std::string& actionOutput = {});
    // The same for a model already loaded by the caller.
    static PolicyModel& forModel(std::shared_ptr<const nn::Model> model, int observationSize,
                                 std::span<const int> branches, const std::string& actionOutput = {});

    // A policy of the caller's own, not shared. Throws nn::ModelError when the model does not fit.
    PolicyModel(std::shared_ptr<const nn::Model> model, int observationSize, std::span<const int> branches,
                const std::string& actionOutput = {});
    PolicyModel(const PolicyModel&) = delete;
    PolicyModel& operator=(const PolicyModel&) = delete;

    const std::string& path() const { return path_; }
    int observationSize() const { return obsSize_; }
    std::span<const int> branches() const { return branches_; }

    // One decision: writes one whole-number value per branch: the largest logit of each branch's
    // slice (the first of equals), or the model's own action index (nn::ModelError when it is
    // out of range). Allocates nothing.
    void decide(std::span<const float> observation, std::span<float> actions);
    // The same without copies: write the observation into observation(), then decide() returns
    // the first branch's action; logits() holds the model's output until the next decision
    // (empty when the model gives an action index).
    std::span<float> observation() { return singleIn_; }
    int decide();
    std::span<const float> logits() const { return singleLogits_; }

    // Batched decisions, when the model takes a batch (its first input dimension is dynamic):
    // reserveBatch(n) plans one session for each batch of 2 to n rows (at load, never per step),
    // so a batch costs what its rows cost; then batchObservation(row) is written for each row
    // used, runBatch(rows) runs the model once on exactly those rows and batchActions(row, out)
    // reads the choices. A row's choice does not depend on the size of its batch (the kernels
    // compute each row on its own). Without batch support the rows run one by one.
    void reserveBatch(int rows);
    int batchCapacity() const { return batchRows_; }
    // True when batches run as one model call (false: row by row).
    bool runsBatches() const { return !batches_.empty(); }
    std::span<float> batchObservation(int row);
    void runBatch(int rows);
    void batchActions(int row, std::span<float> actions) const;

    // Decisions made so far (for benchmarks and the run summary).
    std::uint64_t decisions() const { return decisions_; }

private:
    void choose(std::span<const float> logits, const std::int64_t* index, std::span<float> actions) const;

    std::shared_ptr<const nn::Model> model_;
    std::string path_;
    std::string actionOutput_;
    int obsSize_ = 0;
    std::vector<int> branches_;
    int logitCount_ = 0;
    std::size_t outputIndex_ = 0;

    nn::Session single_;
    std::span<float> singleIn_;
    std::span<const float> singleLogits_;
    const std::int64_t* singleIndex_ = nullptr;

    struct BatchSession {
        nn::Session session;
        std::span<float> in;
        std::span<const float> logits;
    };
    std::vector<BatchSession> batches_;  // batches_[k - 2] runs k rows
    int batchRows_ = 0;
    bool batchable_ = false;
    std::vector<float> batchObs_;  // rows written by batchObservation, copied into the session run
    std::vector<float> rowActions_;
    std::uint64_t decisions_ = 0;
};

}  // namespace bv
