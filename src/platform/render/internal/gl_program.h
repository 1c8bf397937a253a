#pragma once
// Shader program helpers. Internal to the renderer.
#include <cstdint>
#include <string>

namespace bv::gfx {

// Compiles and links; 0 with the log in `error` on failure.
uint32_t buildProgram(const char* vertexSource, const char* fragmentSource, const char* name, std::string* error);

}  // namespace bv::gfx
