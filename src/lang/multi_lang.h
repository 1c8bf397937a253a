#pragma once
// The game's words in English and simplified Chinese, and the labels that show them.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/core/reflect.h"

namespace bv {

struct MultiLangConst {
    static const std::string equipment1, chest02, chest02des, equipment1des, buy, sale;
    static const std::map<std::string, std::string>& LangMap_en();
    static const std::map<std::string, std::string>& LangMap_cn();
    // "" for an empty key; the table's text for "en" and "cn"; "N/A" for any other code.
    // A key missing from the table also gives "N/A" (and one log line).
    static std::string GetValue(const std::string& languageType, const std::string& key);
};

class GameLanguageManager : public Component {
    BV_COMPONENT(GameLanguageManager)
    static void describe(TypeBuilder<GameLanguageManager>& t);

    using OnLanguageChanged = std::function<void(const std::string& type)>;
    struct Subscriber {
        const void* owner;
        OnLanguageChanged fn;
    };
    // Process-wide: they outlive scene loads.
    static std::vector<Subscriber> onLanguageChanged;
    static std::string languageStr;

    // The store's language setting: 0 (or none) follows the device, 1 English, 2 Chinese.
    static constexpr const char* kStoreKey = "languageKey";

    // The code from the language named for this run (--lang), else the store's setting, else
    // the device's language.
    static void initStr();
    static const std::string& getLanguageStr();
    // The player's choice: kept in the store, in force at once (every subscriber is told), and
    // for the rest of the run, scene loads included.
    static void chooseLanguage(const std::string& type);
    static void SetupLanguage(const std::string& type);
    static void subscribe(const void* owner, OnLanguageChanged fn);
    static void unsubscribe(const void* owner);

    void onStart() override;
};

class MultiLangHandler : public Component {
    BV_COMPONENT(MultiLangHandler)
    static void describe(TypeBuilder<MultiLangHandler>& t);
    std::string LangKey;
    void onLoad() override;
    void onDestroy() override;
    void onLanguageChanged(const std::string& languageType);
};

}  // namespace bv
