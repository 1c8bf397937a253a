#pragma once
// The social-network client. There is no network service behind it here: it initialises from
// its settings file and records app activations as JSON lines (`social.jsonl` next to the
// store's file), so the start-up path is real and testable.
#include <functional>
#include <string>

namespace bv {

class Engine;

class SocialClient {
public:
    struct Options {
        std::string appId;
        bool cookie = true, logging = true, status = true, xfbml = false, frictionlessRequests = true;
    };

    static SocialClient& instance();

    // Reads the settings file (application identity and options). On success the callback
    // runs at once with the client initialised; a missing or malformed file leaves it
    // uninitialised, logs one warning and still runs the callback.
    void init(Engine& e, const std::string& settingsPath, const std::string& locale, const std::function<void()>& done);
    bool isInitialized() const { return initialized_; }
    const Options& options() const { return options_; }
    const std::string& locale() const { return locale_; }
    // Records one app activation. Returns false when not initialised.
    bool activateApp(Engine& e);
    int activations() const { return activations_; }
    void reset();  // tests

private:
    Options options_;
    std::string locale_;
    bool initialized_ = false;
    int activations_ = 0;
};

}  // namespace bv
