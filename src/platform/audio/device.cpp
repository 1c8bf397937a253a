#include "platform/audio/device.h"

#include <AL/al.h>
#include <AL/alc.h>

#ifdef BRUNVALE_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/core/log.h"

namespace bv::audio {
namespace {

#ifdef BRUNVALE_HAVE_ALSA
// The ALSA library's own error lines, which it prints on stderr, go to the diagnostic log.
void alsaToLog(const char* file, int line, const char* function, int err, const char* fmt, ...) {
    if (!log::enabled()) return;
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    char where[256];
    std::snprintf(where, sizeof where, "ALSA: %s:%d (%s): ", file ? file : "?", line, function ? function : "?");
    std::string out = std::string(where) + text;
    if (err) out += std::string(": ") + snd_strerror(err);
    log::info(out);
}
#endif

// Without a sound card, OpenAL Soft and the ALSA library below it each print a few lines of
// their own before our one warning says the same. They are kept for the diagnostic log: OpenAL
// Soft's go only when the log is on as the device opens (it reads ALSOFT_LOGLEVEL once, at its
// first call, and one set by the user stays), ALSA's whenever the log is on.
void quietenLibraries() {
    if (!log::enabled()) setenv("ALSOFT_LOGLEVEL", "0", 0);
#ifdef BRUNVALE_HAVE_ALSA
    snd_lib_error_set_handler(alsaToLog);
#endif
}

}  // namespace

// Printed whether or not the diagnostic log is on: a device that does not open, a sound file
// that does not load.
void warnToLog(std::string_view text) { bv::log::warnAlways("audio: " + std::string(text)); }

bool AudioDevice::open(std::string_view deviceName, const WarnFn& warn) {
    close();
    quietenLibraries();
    const std::string wanted(deviceName);
    ALCdevice* dev = alcOpenDevice(wanted.empty() ? nullptr : wanted.c_str());
    if (!dev) {
        if (warn)
            warn(wanted.empty() ? "no output device could be opened; sound is off"
                                : "output device \"" + wanted + "\" could not be opened; sound is off");
        return false;
    }
    ALCcontext* ctx = alcCreateContext(dev, nullptr);
    if (!ctx || !alcMakeContextCurrent(ctx)) {
        if (ctx) alcDestroyContext(ctx);
        alcCloseDevice(dev);
        if (warn) warn("the output device opened but gave no usable context; sound is off");
        return false;
    }
    device_ = dev;
    context_ = ctx;
    const ALCchar* reported = alcGetString(dev, ALC_DEVICE_SPECIFIER);
    name_ = reported ? reported : "";
    return true;
}

void AudioDevice::close() {
    if (!device_) return;
    auto* ctx = static_cast<ALCcontext*>(context_);
    if (alcGetCurrentContext() == ctx) alcMakeContextCurrent(nullptr);
    alcDestroyContext(ctx);
    alcCloseDevice(static_cast<ALCdevice*>(device_));
    device_ = nullptr;
    context_ = nullptr;
    name_.clear();
}

}  // namespace bv::audio
