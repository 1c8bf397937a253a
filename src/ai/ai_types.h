#pragma once
namespace bv {
// Registers the kart agent, its input source and sensors, and the training episode limit.
void registerAiTypes();
}  // namespace bv
