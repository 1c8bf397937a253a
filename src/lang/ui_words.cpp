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
    static const std::map<std::string, Pair> words = {
        {"play", {"Play", "开始"}},
        {"reset", {"Reset", "重置"}},
        {"resetask", {"Clear all progress?\nLevel, gold and upgrades go back to 0.", "清除全部进度？\n等级、金币和升级都会归零。"}},
        {"yes", {"Yes", "确定"}},
        {"no", {"No", "取消"}},
        // The pause screen.
        {"paused", {"Paused", "已暂停"}},
        {"resume", {"Resume", "继续"}},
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
        {"watchhint", {"Stick on the left moves the view, a drag on the right slides it", "左侧摇杆移动视角，右侧拖动平移视角"}},
    };
    auto it = words.find(key);
    if (it == words.end()) return key;
    return code == "cn" ? it->second.cn : it->second.en;
}

void LocalizedLabel::describe(TypeBuilder<LocalizedLabel>& t) { t.field("key", &LocalizedLabel::key); }

void LocalizedLabel::update() {
    const std::string& code = GameLanguageManager::getLanguageStr();
    if (code == shown_) return;
    shown_ = code;
    if (auto* t = gameObject().getComponent<Text>()) t->text = UiWords::get(code, key);
}

}  // namespace bv
