#pragma once
#include <string>

#include "app/options.h"

namespace bv {
class Engine;
class InputScript;
}

namespace bv::app {

// Exit statuses of the program.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitBadInput = 2;
constexpr int kExitTrainer = 3;

// The scene a run starts in when --scene is not given.
inline constexpr const char* kFirstScene = "Level1";

int run(const Options& o);
// --headless: plays the scene at full speed with a fixed frame time and reports.
int runHeadless(Engine& e, const Options& o);
// The game in a window (keyboard, mouse, touch, controllers); 1 when no window opens.
int runWindow(Engine& e, const Options& o);
// --screenshot FILE: N fixed frames in a hidden window, the last one saved as a PNG.
int runScreenshot(Engine& e, const Options& o);
// --train: connects to the trainer and serves the training scene until it closes (train.cpp).
int runTrain(Engine& e, const Options& o);
// --eval: policies against each other in the training scene (eval.cpp).
int runEval(Engine& e, const Options& o);
// Sets up an engine from the options: log, seed, store, device, component types and scene
// systems, and --script's events (`script` when it was loaded already, else from the file).
// Throws std::runtime_error on bad input (reported with exit status 2).
void configureEngine(Engine& e, const Options& o, InputScript* script = nullptr);
// The assets folder of a run: --assets, $BRUNVALE_ASSETS, or the one beside the program.
// Throws std::runtime_error naming the folder when it is missing or not an assets folder.
std::string assetFolder(const Options& o);
// Registers every component type of the engine and the game.
void registerAllTypes();

}  // namespace bv::app
