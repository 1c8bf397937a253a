/*
 * Compiles a vertex and a fragment shader and links them into one program, returning its GL name,
 * or 0 with the log in the caller's optional error string. Failure at either stage deletes what
 * was made so far, so a caller owns nothing after a 0. A GL context must be current.
 */
#include "platform/render/internal/gl_program.h"

#include <epoxy/gl.h>

#include <vector>

namespace bv::gfx {

namespace {
GLuint compile(GLenum type, const char* source, const char* name, std::string* error) {
    GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &source, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (ok) return s;
    GLint len = 0;
    glGetShaderiv(s, GL_INFO_LOG_LENGTH, &len);
    // The length counts the terminating zero and is 0 when there is no log, so one zero byte is
    // kept to make data() a valid C string.
    std::vector<char> log(static_cast<size_t>(len > 0 ? len : 1), '\0');
    glGetShaderInfoLog(s, static_cast<GLsizei>(log.size()), nullptr, log.data());
    if (error)
        *error = std::string(name) + (type == GL_VERTEX_SHADER ? " vertex" : " fragment") + " shader: " + log.data();
    glDeleteShader(s);
    return 0;
}
}  // namespace

uint32_t buildProgram(const char* vs, const char* fs, const char* name, std::string* error) {
    GLuint v = compile(GL_VERTEX_SHADER, vs, name, error);
    if (!v) return 0;
    GLuint f = compile(GL_FRAGMENT_SHADER, fs, name, error);
    if (!f) {
        glDeleteShader(v);
        return 0;
    }
    GLuint p = glCreateProgram();
    glAttachShader(p, v);
    glAttachShader(p, f);
    glLinkProgram(p);
    // An attached shader is merely flagged here and goes away with the program.
    glDeleteShader(v);
    glDeleteShader(f);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (ok) return p;
    GLint len = 0;
    glGetProgramiv(p, GL_INFO_LOG_LENGTH, &len);
    std::vector<char> log(static_cast<size_t>(len > 0 ? len : 1), '\0');
    glGetProgramInfoLog(p, static_cast<GLsizei>(log.size()), nullptr, log.data());
    if (error) *error = std::string(name) + " program: " + log.data();
    glDeleteProgram(p);
    return 0;
}

}  // namespace bv::gfx
