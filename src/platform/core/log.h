#pragma once
// Diagnostic log: info and warning lines on stderr, with one switch.
#include <string_view>

namespace bv::log {

// The game runs with it off (app::configureEngine, and its level scenes); `force` (from --log)
// keeps it on regardless.
void setEnabled(bool on);
bool enabled();
void setForced(bool on);
// Tests capture lines instead of printing them. Pass nullptr to restore stderr.
using Sink = void (*)(bool warning, std::string_view line, void* user);
void setSink(Sink sink, void* user);

void info(std::string_view line);
void warn(std::string_view line);
// Printed even with the log off: problems the user must see.
void error(std::string_view line);
void warnAlways(std::string_view line);

}  // namespace bv::log
