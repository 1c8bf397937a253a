#include "platform/audio/device.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <string>

#include "platform/core/log.h"

namespace bv::audio {

void warnToLog(std::string_view text) { bv::log::warn("audio: " + std::string(text)); }

bool AudioDevice::open(std::string_view deviceName, const WarnFn& warn) {
    close();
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
