/*
 * Passes log lines to the installed sink, or to stderr when there is none. Info and ordinary
 * warnings need one of the two flags on; errors and warnAlways skip that check.
 */
#include "platform/core/log.h"

#include <cstdio>

namespace bv::log {
namespace {
bool gEnabled = true;
bool gForced = false;
Sink gSink = nullptr;
void* gUser = nullptr;

void emit(bool warning, std::string_view prefix, std::string_view line) {
    // The sink gets the line without its prefix, and the flag is true for errors too.
    if (gSink) {
        gSink(warning, line, gUser);
        return;
    }
    std::fprintf(stderr, "%.*s%.*s\n", int(prefix.size()), prefix.data(), int(line.size()), line.data());
}
}  // namespace

void setEnabled(bool on) { gEnabled = on; }
bool enabled() { return gEnabled || gForced; }
void setForced(bool on) { gForced = on; }
void setSink(Sink sink, void* user) { gSink = sink; gUser = user; }

void info(std::string_view line) {
    if (enabled()) emit(false, "", line);
}
void warn(std::string_view line) {
    if (enabled()) emit(true, "warning: ", line);
}
void error(std::string_view line) { emit(true, "error: ", line); }
void warnAlways(std::string_view line) { emit(true, "warning: ", line); }

}  // namespace bv::log
