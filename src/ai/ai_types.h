#pragma once
namespace bv {
// Registers the kart agent, its input source and sensors, the training episode limit and the
// scripted chaser.
void registerAiTypes();
}  // namespace bv
