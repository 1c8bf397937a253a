#pragma once
// Words of our own screens that the game's fixed language tables do not hold (the play
// button, the progress reset and its confirmation, the pause screen, the frame-rate and
// smoothing switches, the screenshot note, the watch mode, who holds the lollipop, the first
// match's hint), in English and Chinese.
#include <string>

#include "platform/core/reflect.h"

namespace bv {

struct UiWords {
    // The text for `key` in language `code` ("en" or "cn"); English for any other code, and
    // the key itself when it is unknown.
    static std::string get(const std::string& code, const std::string& key);
};

// Sets the label on its object from UiWords in the game's language, before its first frame
// and whenever the language changes.
class LocalizedLabel : public Component {
    BV_COMPONENT(LocalizedLabel)
    static void describe(TypeBuilder<LocalizedLabel>& t);
    std::string key;
    void update() override;

private:
    std::string shown_;
};

}  // namespace bv
