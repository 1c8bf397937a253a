/*
 * Turns a language code and a text key into the words a label shows, and pushes the language in
 * force to the labels that subscribed. That language is one static string, written by initStr and
 * chooseLanguage. SetupLanguage hands it to the subscribers, and a MultiLangHandler answers by
 * looking its key up in the table for that code and writing the result to the Text on its object.
 * Handlers subscribe on load and must unsubscribe on destruction, because the static list keeps an
 * entry until it is removed.
 */
#include "lang/multi_lang.h"

#include <algorithm>

#include "platform/core/engine.h"
#include "platform/core/log.h"
#include "platform/core/store.h"
#include "platform/core/ui.h"

namespace bv {

// Both tables use these as keys when they are built, so the first call to either must come after
// this file's static strings are constructed.
const std::string MultiLangConst::equipment1 = "equipment1";
const std::string MultiLangConst::chest02 = "chest02";
const std::string MultiLangConst::chest02des = "chest02des";
const std::string MultiLangConst::equipment1des = "equipment1des";
const std::string MultiLangConst::buy = "buy";
const std::string MultiLangConst::sale = "sale";

// Built on the first call and kept, so the returned reference stays valid. A key added here needs
// its twin in LangMap_cn, as a lookup does not fall back to the other language.
const std::map<std::string, std::string>& MultiLangConst::LangMap_en() {
    static const std::map<std::string, std::string> m = {
        {"easy", "Easy"},
        {"difficulty", "Difficulty"},
        {"win", "Win"},
        {"revive", "Revive"},
        {"lose", "Lose"},
        {"applicationtitle", "Brunvale"},
        {"ask", "Aru u sure exits?"},
        {"about", "About"},
        {"seting", "Seting"},
        {"bgsound", "BG Sound"},
        {"gamesound", "Game Sound"},
        {"txt_name", "Name"},
        {"store", "Store"},
        {equipment1, "BloodKnife"},
        {equipment1des, "Blood HP 25% \n Attack+600 \n Attack Speed+20%"},
        {buy, "Buy"},
        {sale, "Sale"},
        {chest02, "Shield"},
        {chest02des, "HP +2000 \n Armor +100"},
        {"aboutdes",
         "Hello! I make games on my own, one small world at a time.\n"
         "My mission is to make games that players love to come back to.\n"
         "Rules, controls and how it is made: README.md in the game's folder.\n"
         "\n"
         "Thanks for racing - the Brunvale maker"},
        {"level", "Level"},
        {"speed", "Speed"},
        {"steer", "Steer"},
        {"health", "Health"},
    };
    return m;
}

const std::map<std::string, std::string>& MultiLangConst::LangMap_cn() {
    static const std::map<std::string, std::string> m = {
        {"easy", "容易"},
        {"difficulty", "困难"},
        {"win", "胜利"},
        {"revive", "复活"},
        {"lose", "失败!"},
        {"applicationtitle", "Brunvale"},
        {"ask", "你确定退出吗？"},
        {"about", "关于"},
        {"seting", "设置"},
        {"bgsound", "背景音效"},
        {"gamesound", "游戏音效"},
        {"txt_name", "名字"},
        {"store", "商店"},
        {equipment1, "饮血之剑"},
        {equipment1des, "吸血25% \n 攻击+600\n 攻速+20%"},
        {buy, "购买"},
        {sale, "出售"},
        {chest02, "生命之盾"},
        {chest02des, "生命+2000 \n 护甲+100"},
        {"aboutdes",
         "你好！我是一名独立游戏制作者，一次做好一个小世界。\n"
         "我的使命是做出玩家喜爱、愿意一玩再玩的游戏。\n"
         "玩法、操作与制作方式：见游戏文件夹中的 README.md。\n"
         "\n"
         "感谢游玩 —— Brunvale 的制作者"},
        {"level", "Level"},
        {"speed", "速度"},
        {"steer", "扭力"},
        {"health", "生命"},
    };
    return m;
}

// The empty key is tested before the language, so it gives "" even with an unknown code. An
// unknown code returns without a log line: ("cn", "speed") gives 速度, while ("fr", "speed") gives
// "N/A" silently.
std::string MultiLangConst::GetValue(const std::string& languageType, const std::string& key) {
    if (key.empty()) return "";
    const std::map<std::string, std::string>* table = nullptr;
    if (languageType == "en") table = &LangMap_en();
    else if (languageType == "cn") table = &LangMap_cn();
    else return "N/A";
    auto it = table->find(key);
    if (it == table->end()) {
        log::warn("no text for key '" + key + "' in language '" + languageType + "'");
        return "N/A";
    }
    return it->second;
}

std::vector<GameLanguageManager::Subscriber> GameLanguageManager::onLanguageChanged;
std::string GameLanguageManager::languageStr;

void GameLanguageManager::describe(TypeBuilder<GameLanguageManager>&) {}

// Only sets languageStr; subscribers hear nothing until SetupLanguage runs.
void GameLanguageManager::initStr() {
    Engine& e = engine();
    if (!e.device().languageGiven) {
        int stored = e.store().getInt(kStoreKey, 0);
        // Any other stored number, such as 0 or 3, falls through to the device's language.
        if (stored == 1 || stored == 2) {
            languageStr = stored == 2 ? "cn" : "en";
            return;
        }
    }
    const std::string& lang = e.device().language;
    // Device languages are full names, not codes; one outside these three, such as "French", ends
    // up as "en".
    bool chinese = lang == "ChineseSimplified" || lang == "ChineseTraditional" || lang == "Chinese";
    languageStr = chinese ? "cn" : "en";
}

// Anything but "cn" counts as English: "fr" stores 1 and puts "en" in force.
void GameLanguageManager::chooseLanguage(const std::string& type) {
    const bool chinese = type == "cn";
    Engine& e = engine();
    e.store().setInt(kStoreKey, chinese ? 2 : 1);
    // A language named on the command line stays in force through scene loads: it becomes this one.
    e.device().language = chinese ? "ChineseSimplified" : "English";
    // Set before the subscribers are told, so one that calls getLanguageStr from its callback
    // already reads the new code.
    languageStr = chinese ? "cn" : "en";
    SetupLanguage(languageStr);
}

// Resolves the language on first use, so callers need not wait for onStart; initStr always leaves
// "en" or "cn", so the result is not empty. The reference is to the shared string, so copy it to
// detect a later change.
const std::string& GameLanguageManager::getLanguageStr() {
    if (languageStr.empty()) initStr();
    return languageStr;
}

// Tells subscribers in the order they joined and leaves languageStr alone. One that joins during
// the walk is not in the copied list and waits for the next call.
void GameLanguageManager::SetupLanguage(const std::string& type) {
    // A subscriber may add or remove others while being told; walk a copy of the owners.
    std::vector<const void*> owners;
    owners.reserve(onLanguageChanged.size());
    for (auto& s : onLanguageChanged) owners.push_back(s.owner);
    for (const void* o : owners) {
        // Looked up afresh each time, since an earlier callback may have erased or shifted
        // entries; an owner that has left is skipped. The search stops at the owner's first entry,
        // so an owner should subscribe only once.
        auto it = std::find_if(onLanguageChanged.begin(), onLanguageChanged.end(),
                               [o](const Subscriber& s) { return s.owner == o; });
        if (it != onLanguageChanged.end()) it->fn(type);
    }
}

// The owner pointer is just an identity to compare, never dereferenced. The callback is not run
// here, so a late subscriber has no text until the next SetupLanguage.
void GameLanguageManager::subscribe(const void* owner, OnLanguageChanged fn) {
    onLanguageChanged.push_back({owner, std::move(fn)});
}

void GameLanguageManager::unsubscribe(const void* owner) {
    onLanguageChanged.erase(std::remove_if(onLanguageChanged.begin(), onLanguageChanged.end(),
                                           [owner](const Subscriber& s) { return s.owner == owner; }),
                            onLanguageChanged.end());
}

// Works the language out again even if one is already set, then tells everyone, which gives labels
// subscribed by now their text.
void GameLanguageManager::onStart() {
    initStr();
    log::info("languageStr=" + languageStr);
    SetupLanguage(languageStr);
}

void MultiLangHandler::describe(TypeBuilder<MultiLangHandler>& t) { t.field("LangKey", &MultiLangHandler::LangKey); }

void MultiLangHandler::onLoad() {
    // The callback captures this, so the entry must be gone before the component is; onDestroy
    // sees to that.
    GameLanguageManager::subscribe(this, [this](const std::string& type) { onLanguageChanged(type); });
}

void MultiLangHandler::onDestroy() { GameLanguageManager::unsubscribe(this); }

// An empty LangKey blanks the label, and an object without a Text is left as it is.
void MultiLangHandler::onLanguageChanged(const std::string& languageType) {
    if (auto* label = gameObject().getComponent<Text>()) label->text = MultiLangConst::GetValue(languageType, LangKey);
}

}  // namespace bv
