#pragma once
// The output device: one OpenAL device with one current context.
// AudioSystem owns one; the rest of the game never touches it.
#include <functional>
#include <string>
#include <string_view>

namespace bv::audio {

// Receives one line of warning text (no trailing newline).
using WarnFn = std::function<void(std::string_view)>;

// The default warning sink: "audio: " + text, printed even with the diagnostic log off.
void warnToLog(std::string_view text);

class AudioDevice {
public:
    AudioDevice() = default;
    ~AudioDevice() { close(); }
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    // Opens `deviceName` (empty: the system default) and makes a context
    // current. On failure sends exactly one warning to `warn`, stays closed
    // and returns false; the caller then runs silent. What OpenAL Soft and
    // ALSA would print themselves goes to the diagnostic log instead.
    bool open(std::string_view deviceName, const WarnFn& warn);
    // Destroys the context and closes the device. Writers such as the wave
    // file backend finish their file here.
    void close();
    bool isOpen() const { return device_ != nullptr; }
    // The device's own name, "" while closed.
    const std::string& name() const { return name_; }

private:
    void* device_ = nullptr;   // ALCdevice*
    void* context_ = nullptr;  // ALCcontext*
    std::string name_;
};

}  // namespace bv::audio
