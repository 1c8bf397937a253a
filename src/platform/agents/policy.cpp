/*
 * Turns rows of observations into discrete actions by running a neural network through sessions
 * prepared in advance. forFile and forModel look policies up in a cache that lasts for the
 * process, so callers with the same model object and layout get the same PolicyModel, with one
 * input buffer and one decision counter. A decision fills the input tensor, runs the session and
 * hands the output to choose. Batches use one session per row count or fall back to single
 * decisions, and the order is reserveBatch, batchObservation for the rows, runBatch, then
 * batchActions.
 */
#include "platform/agents/policy.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "platform/core/assets.h"
#include "platform/core/engine.h"

namespace bv {
namespace {

// The separators keep different layouts apart: width 10 with branches {1, 23} gives "10|1,23,|",
// while {12, 3} gives "10|12,3,|".
std::string layoutKey(int obs, std::span<const int> branches, const std::string& output) {
    std::string k = std::to_string(obs) + "|";
    for (int b : branches) k += std::to_string(b) + ",";
    return k + "|" + output;
}

struct Library {
    // Keyed by the path text as given, so two spellings of one path count as two models.
    std::map<std::string, std::shared_ptr<const nn::Model>> files;
    // Entries are not erased, so the references that forModel hands out stay valid while the
    // library exists.
    std::map<std::string, std::unique_ptr<PolicyModel>> policies;
};

Library& library() {
    static Library lib;
    return lib;
}

int sum(std::span<const int> v) {
    int s = 0;
    for (int x : v) s += x;
    return s;
}

}  // namespace

std::string resolveModelPath(const std::string& path) {
    // Empty and absolute paths come back unchanged. Otherwise, with the asset root "/game",
    // "a.onnx" becomes "/game/models/a.onnx".
    if (path.empty() || path.front() == '/') return path;
    std::string root = Engine::exists() ? engine().assetRoot() : std::string();
    if (root.empty()) root = defaultAssetRoot();
    return root + "/models/" + path;
}

PolicyModel& PolicyModel::forFile(const std::string& resolvedPath, int observationSize,
                                  std::span<const int> branches, const std::string& actionOutput) {
    Library& lib = library();
    std::shared_ptr<const nn::Model> model;
    auto it = lib.files.find(resolvedPath);
    if (it != lib.files.end()) {
        model = it->second;
    } else {
        // With an error code the check returns false on a failed query instead of throwing, so
        // that case also ends as a ModelSceneError.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(resolvedPath, ec))
            throw ModelSceneError(resolvedPath + ": model file not found");
        try {
            model = std::make_shared<const nn::Model>(nn::Model::load(resolvedPath));
        } catch (const nn::ModelError& e) {
            throw ModelSceneError(e.what());
        }
        // Reached only after a successful load, so a failed file is tried again on the next call.
        lib.files.emplace(resolvedPath, model);
    }
    return forModel(std::move(model), observationSize, branches, actionOutput);
}

PolicyModel& PolicyModel::forModel(std::shared_ptr<const nn::Model> model, int observationSize,
                                   std::span<const int> branches, const std::string& actionOutput) {
    if (!model) throw ModelSceneError("no model given");
    Library& lib = library();
    // Keyed by the model object: a file read once is one object, so its agents share one session.
    char id[32];
    // The address can serve as identity because the cached policy holds a shared_ptr to its model:
    // while the entry exists, no other model can take that address.
    std::snprintf(id, sizeof id, "%p|", static_cast<const void*>(model.get()));
    std::string key = id + layoutKey(observationSize, branches, actionOutput);
    auto it = lib.policies.find(key);
    if (it != lib.policies.end()) return *it->second;
    std::unique_ptr<PolicyModel> p;
    try {
        p.reset(new PolicyModel(model, observationSize, branches, actionOutput));
    } catch (const nn::ModelError& e) {
        throw ModelSceneError(e.what());
    }
    PolicyModel& ref = *p;
    lib.policies.emplace(std::move(key), std::move(p));
    return ref;
}

// Members initialise in declaration order, so model_ is set before path_ and single_ read through
// it. The parameter has been moved from by then, so the body must use model_. Branches {3, 2} ask
// for 5 logits.
PolicyModel::PolicyModel(std::shared_ptr<const nn::Model> model, int observationSize, std::span<const int> branches,
                         const std::string& actionOutput)
    : model_(std::move(model)),
      path_(model_->path()),
      actionOutput_(actionOutput),
      obsSize_(observationSize),
      branches_(branches.begin(), branches.end()),
      logitCount_(sum(branches)),
      single_(model_->preparePolicy(std::size_t(observationSize), std::size_t(sum(branches)), actionOutput)) {
    // Without a name outputIndex_ stays 0, the model's first output.
    if (!actionOutput.empty()) {
        std::ptrdiff_t oi = model_->findOutput(actionOutput);
        if (oi < 0) throw nn::ModelError(path_ + ": the model has no output '" + actionOutput + "'");
        outputIndex_ = std::size_t(oi);
    }
    // These views into single_'s tensors are taken once and read again after each run, which is
    // why decide needs no lookups.
    singleIn_ = single_.inputFloats(0);
    if (single_.outputType(outputIndex_) == nn::DType::Float32) {
        singleLogits_ = single_.outputFloats(outputIndex_);
    } else {
        // A single index can fill only one branch, so a layout with more is refused here and not
        // at the first decision.
        if (branches_.size() != 1)
            throw nn::ModelError(path_ + ": the model gives one action index, the agent has " +
                                 std::to_string(branches_.size()) + " action branches");
        singleIndex_ = single_.outputInt64s(outputIndex_).data();
    }
    const nn::TensorInfo& in = model_->input(0);
    // A negative first dimension means a free row count. Only a two-dimensional input of rows by
    // width can be batched.
    batchable_ = in.hasShape && in.dims.size() == 2 && in.dims[0] < 0;
}

void PolicyModel::choose(std::span<const float> logits, const std::int64_t* index, std::span<float> actions) const {
    // A non-null index wins and the logits are ignored. Its range is checked before anything is
    // written.
    if (index) {
        std::int64_t a = *index;
        if (a < 0 || a >= branches_[0])
            throw nn::ModelError(path_ + ": the model chose action " + std::to_string(a) + ", the agent has " +
                                 std::to_string(branches_[0]));
        if (!actions.empty()) actions[0] = float(a);
        return;
    }
    std::size_t at = 0;
    for (std::size_t b = 0; b < branches_.size(); ++b) {
        // With branches {3, 2} and logits {0.1, 0.9, 0.9, 2, 1}, the first slice picks 1, since
        // the strict comparison keeps the earlier of equals. Then `at` moves to 3 and the second
        // slice picks 0.
        std::size_t best = 0;
        for (std::size_t i = 1; i < std::size_t(branches_[b]); ++i)
            if (logits[at + i] > logits[at + best]) best = i;
        if (b < actions.size()) actions[b] = float(best);
        at += std::size_t(branches_[b]);
    }
}

void PolicyModel::decide(std::span<const float> observation, std::span<float> actions) {
    std::size_t n = std::min(observation.size(), singleIn_.size());
    for (std::size_t i = 0; i < n; ++i) singleIn_[i] = observation[i];
    // The input buffer is shared, so a short observation is padded with zeros, or values from the
    // previous decision would remain. A longer one is cut at the input's width.
    for (std::size_t i = n; i < singleIn_.size(); ++i) singleIn_[i] = 0.0f;
    single_.run();
    choose(singleLogits_, singleIndex_, actions);
    ++decisions_;
}

int PolicyModel::decide() {
    // Runs on whatever observation() holds now; nothing is cleared or padded here.
    single_.run();
    float action = 0;
    choose(singleLogits_, singleIndex_, std::span<float>(&action, 1));
    ++decisions_;
    return int(action);
}

void PolicyModel::reserveBatch(int rows) {
    // Capacity only grows. Growing clears the stored rows and actions, so reserve before writing
    // observations.
    if (rows <= batchRows_) return;
    rowActions_.assign(std::size_t(rows) * branches_.size(), 0.0f);
    batchObs_.assign(std::size_t(rows) * std::size_t(obsSize_), 0.0f);
    if (batchable_) {
        const nn::TensorInfo& in = model_->input(0);
        try {
            // One row needs no batch session, hence the start at 2. Growing from 4 to 6 rows adds
            // only sizes 5 and 6, which keeps size k at index k - 2.
            for (int k = std::max(2, batchRows_ + 1); k <= rows; ++k) {
                nn::Session s = model_->prepare(nn::PrepareOptions{}.shape(in.name, {k, std::int64_t(obsSize_)}));
                // A graph may accept k rows and still not give k full rows of logits, and choose
                // could not slice such an output.
                if (s.outputType(outputIndex_) != nn::DType::Float32 ||
                    nn::elementCount(s.outputShape(outputIndex_)) != std::int64_t(k) * logitCount_) {
                    batchable_ = false;
                    break;
                }
                // The views are taken before the session is moved into the vector, so they rely on
                // its tensors staying in place when it moves.
                std::span<float> input = s.inputFloats(0);
                std::span<const float> logits = s.outputFloats(outputIndex_);
                batches_.push_back({std::move(s), input, logits});
            }
        } catch (const nn::ModelError&) {
            // Some graphs fix the batch inside (a Reshape to [1, N], say): decide row by row.
            batchable_ = false;
        }
    }
    // One failing size drops them all, so runBatch never finds a gap. The row buffers and the
    // capacity remain for the row-by-row path.
    if (!batchable_) batches_.clear();
    batchRows_ = rows;
}

std::span<float> PolicyModel::batchObservation(int row) {
    return std::span<float>(batchObs_).subspan(std::size_t(row) * std::size_t(obsSize_), std::size_t(obsSize_));
}

void PolicyModel::runBatch(int rows) {
    const std::size_t nb = branches_.size();
    // `rows` must not exceed batchCapacity(): 4 rows use batches_[2], and the index is not
    // checked.
    if (rows >= 2 && !batches_.empty()) {
        BatchSession& b = batches_[std::size_t(rows - 2)];
        std::copy_n(batchObs_.begin(), std::size_t(rows) * std::size_t(obsSize_), b.in.begin());
        b.session.run();
        for (int r = 0; r < rows; ++r)
            choose(b.logits.subspan(std::size_t(r) * std::size_t(logitCount_), std::size_t(logitCount_)), nullptr,
                   std::span<float>(rowActions_).subspan(std::size_t(r) * nb, nb));
        decisions_ += std::uint64_t(rows);
        return;
    }
    // decide counts each row itself, so decisions_ is not raised here as it is above.
    for (int r = 0; r < rows; ++r)
        decide(batchObservation(r), std::span<float>(rowActions_).subspan(std::size_t(r) * nb, nb));
}

void PolicyModel::batchActions(int row, std::span<float> actions) const {
    const std::size_t nb = branches_.size();
    for (std::size_t b = 0; b < nb && b < actions.size(); ++b) actions[b] = rowActions_[std::size_t(row) * nb + b];
}

}  // namespace bv
