/*
 * Derives a language name from the environment's locale settings: the first variable with a value
 * decides, and its text is normalised, split into language and region, and looked up.
 */
#include "platform/core/device.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace bv {

std::string languageFromLocale(const std::string& raw) {
    std::string s;
    for (char c : raw) {
        // Drops the encoding and modifier: "de_DE.UTF-8" becomes "de_de".
        if (c == '.' || c == '@') break;
        // tolower is undefined for negative values, hence the cast for bytes above 127.
        s += char(std::tolower(static_cast<unsigned char>(c)));
    }
    std::replace(s.begin(), s.end(), '-', '_');
    if (s.empty() || s == "c" || s == "posix") return "English";
    std::string lang = s.substr(0, s.find('_'));
    std::string region = s.find('_') == std::string::npos ? "" : s.substr(s.find('_') + 1);
    // Chinese comes before the table because the region decides the script: "zh_TW" is
    // traditional, while a bare "zh" or "zh_CN" is simplified.
    if (lang == "zh" || lang == "cn") {
        if (region == "tw" || region == "hk" || region == "mo" || region == "hant") return "ChineseTraditional";
        return "ChineseSimplified";
    }
    static const std::pair<const char*, const char*> names[] = {
        {"en", "English"},   {"ja", "Japanese"},   {"ko", "Korean"},     {"fr", "French"},
        {"de", "German"},    {"es", "Spanish"},    {"it", "Italian"},    {"pt", "Portuguese"},
        {"ru", "Russian"},   {"nl", "Dutch"},      {"sv", "Swedish"},    {"pl", "Polish"},
        {"tr", "Turkish"},   {"ar", "Arabic"},     {"th", "Thai"},       {"vi", "Vietnamese"},
        {"id", "Indonesian"}, {"da", "Danish"},    {"fi", "Finnish"},    {"nb", "Norwegian"},
        {"no", "Norwegian"}, {"cs", "Czech"},      {"el", "Greek"},      {"he", "Hebrew"},
        {"hu", "Hungarian"}, {"uk", "Ukrainian"},  {"ro", "Romanian"},   {"bg", "Bulgarian"},
    };
    for (auto& [code, name] : names)
        if (lang == code) return name;
    return "Unknown";
}

std::string languageFromEnvironment() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        // An empty variable counts as unset. One that is set ends the search whatever it says:
        // LC_ALL=C gives English even with LANG=ja_JP.
        const char* v = std::getenv(var);
        if (v && *v) return languageFromLocale(v);
    }
    return "English";
}

}  // namespace bv
