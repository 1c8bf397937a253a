#pragma once
// What the game learns about the device it runs on.
#include <string>

namespace bv {

enum class DeviceKind { Desktop, Handheld, Console, Unknown };

struct Device {
    std::string language = "English";  // a language name: "English", "ChineseSimplified", ...
    bool languageGiven = false;        // named for this run (--lang), so it goes before a stored choice
    DeviceKind kind = DeviceKind::Desktop;
    int screenWidth = 1280;   // pixels
    int screenHeight = 720;   // pixels
    bool headless = true;
};

// Maps a locale string ("zh_CN.UTF-8", "en_US", "ja") or a short code ("cn", "en") to a
// language name. Unknown locales give "Unknown".
std::string languageFromLocale(const std::string& locale);
// The language of the environment: LC_ALL, then LC_MESSAGES, then LANG; "English" when unset.
std::string languageFromEnvironment();

}  // namespace bv
