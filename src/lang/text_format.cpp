/*
 * Formats a float with %.7g, whose longest results, like -1.234567e-38, fit the buffer.
 */
#include "lang/text_format.h"

#include <cstdio>

namespace bv {

std::string formatNumber(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.7g", double(v));
    return buf;
}

}  // namespace bv
