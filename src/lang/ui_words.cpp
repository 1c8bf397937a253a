/*
 * Holds a second set of interface words and keeps labels in step with the current language. A
 * LocalizedLabel does not subscribe to language changes: each update compares the language in
 * force with the one it last showed, and fetches its words again only when they differ.
 */
#include "lang/ui_words.h"

#include <map>

#include "lang/multi_lang.h"
#include "platform/core/ui.h"

namespace bv {

std::string UiWords::get(const std::string& code, const std::string& key) {
    struct Pair {
        const char* en;
        const char* cn;
    };
    // Each entry carries both languages side by side, so a key cannot be present in one and
    // missing in the other.
    static const std::map<std::string, Pair> words = {
        {"play", {"Play", "开始"}},
        {"reset", {"Reset", "重置"}},
        {"resetask", {"Clear all progress?\nLevel, gold and upgrades go back to 0.", "清除全部进度？\n等级、金币和升级都会归零。"}},
        {"yes", {"Yes", "确定"}},
        {"no", {"No", "取消"}},
        // The pause screen.
        {"paused", {"Paused", "已暂停"}},
        {"resume", {"Resume", "继续"}},
        {"restart", {"Restart", "重新开始"}},
        {"settings", {"Settings", "设置"}},
        {"title", {"Title", "返回标题"}},
        {"quit", {"Quit", "退出游戏"}},
        {"showfps", {"Show FPS", "显示帧率"}},
        {"smoothing", {"Smooth Edges", "边缘平滑"}},
        {"on", {"On", "开"}},
        {"off", {"Off", "关"}},
        {"shotsaved", {"Screenshot saved", "截图已保存"}},
        {"shotfailed", {"Screenshot not saved", "截图未能保存"}},
        {"watch", {"Watch", "观战"}},
        // Who holds the lollipop, under the hold countdown.
        {"youhold", {"You hold it!", "你拿着棒棒糖！"}},
        {"rivalhold", {"A rival holds it", "对手拿着棒棒糖"}},
        // The first match's hint: what wins and what hurts.
        {"ruleswin", {"Win: hold the lollipop for 20 s, or be the last kart left", "获胜：拿住棒棒糖 20 秒，或成为最后一辆车"}},
        {"ruleshurt", {"Rams and the hazard plates take health; an empty bar ends you", "碰撞和危险地板会扣血，血条空了就出局"}},
        {"watchhint", {"Stick on the left moves the view, a drag on the right slides it", "左侧摇杆移动视角，右侧拖动平移视角"}},
    };
    auto it = words.find(key);
    // A miss shows the key itself without logging: get("cn", "yess") gives "yess", while get("fr",
    // "yes") gives "Yes".
    if (it == words.end()) return key;
    return code == "cn" ? it->second.cn : it->second.en;
}

void LocalizedLabel::describe(TypeBuilder<LocalizedLabel>& t) { t.field("key", &LocalizedLabel::key); }

void LocalizedLabel::update() {
    const std::string& code = GameLanguageManager::getLanguageStr();
    // shown_ starts empty and the code never is, so the first update always writes the text.
    // Changing key later has no effect until the language changes.
    if (code == shown_) return;
    // Recorded before the Text is looked up, so an object without one is not searched again every
    // frame.
    shown_ = code;
    if (auto* t = gameObject().getComponent<Text>()) t->text = UiWords::get(code, key);
}

}  // namespace bv
