/*
 * Turns the command line into an Options value, or throws std::runtime_error on bad input.
 * parseOptions walks argv once from left to right: flags set fields, and options with a value pull
 * the next argument, with numbers going through wholeNumber, wholeInt or decimal, which check
 * shape and range together. checkPrefValue vets the value of a --pref, which is then stored as
 * text. Rules that span several options, such as --record needing window mode, run after the walk,
 * so they hold whatever the order of the arguments. helpText is kept by hand, so a new option or
 * default has to be entered there too.
 */
#include "app/options.h"

#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string_view>

#include "platform/core/json_text.h"

namespace bv::app {
namespace {

using bv::json_text::clip;

// Numbers on the command line are plain decimal: digits, for some options with a fraction.
// Signs, spaces, exponents, hexadecimal, "inf" and "nan" are refused rather than read as
// something the user did not write, and so is a value past the option's range.
bool allDigits(std::string_view v) {
    // An empty text is not a number. decimal and checkPrefValue, which accept a missing half such
    // as the one in ".5", therefore test for empty separately.
    if (v.empty()) return false;
    for (char c : v)
        if (c < '0' || c > '9') return false;
    return true;
}

// Parses `v` as a whole number in [min, max], both ends included, and names `opt` in the error.
std::uint64_t wholeNumber(const std::string& opt, const std::string& v, std::uint64_t min, std::uint64_t max) {
    std::uint64_t x = 0;
    auto r = std::from_chars(v.data(), v.data() + v.size(), x, 10);
    // Each test catches something different: from_chars stops quietly at the first character it
    // can't use, so "12a" gives 12 with r.ptr short of the end, while a number past 64 bits sets
    // r.ec and leaves x at 0, which a minimum of 0 would let through.
    bool ok = allDigits(v) && r.ec == std::errc() && r.ptr == v.data() + v.size();
    if (!ok || x < min || x > max)
        throw std::runtime_error(opt + " needs a whole number from " + std::to_string(min) + " to " +
                                 std::to_string(max) + ", got '" + clip(v) + "'");
    return x;
}

// `min` and `max` must not be negative, since the cast to std::uint64_t would turn them into huge
// bounds. The cast back to int can't overflow because the result is at most `max`.
int wholeInt(const std::string& opt, const std::string& v, int min, int max) {
    return int(wholeNumber(opt, v, std::uint64_t(min), std::uint64_t(max)));
}

// Writes a range limit for an error message, dropping a trailing ".0" so that a limit written as
// "1.0" reads as "1". The size test keeps a bare ".0" from becoming an empty text.
std::string numberText(double x) {
    std::string t;
    bv::json_text::appendDouble(t, x);
    if (t.size() > 2 && t.compare(t.size() - 2, 2, ".0") == 0) t.resize(t.size() - 2);
    return t;
}

// Digits with an optional fraction ("2", "0.5", ".5", "3."), in [min, max].
double decimal(const std::string& opt, const std::string& v, double min, double max) {
    // Without a point, find gives npos, so `whole` becomes the entire text and `frac` stays empty.
    // With a second point, as in "1.2.3", `frac` is "2.3" and fails allDigits.
    std::size_t point = v.find('.');
    std::string_view whole = std::string_view(v).substr(0, point);
    std::string_view frac = point == std::string::npos ? std::string_view() : std::string_view(v).substr(point + 1);
    // Either half may be empty but not both: "3." and ".5" pass, "." and an empty value do not.
    bool shaped = (allDigits(whole) || whole.empty()) && (allDigits(frac) || frac.empty()) && (!whole.empty() || !frac.empty());
    double x = 0;
    if (shaped) {
        // The shape is already known to be good here, so this mainly catches a value that a double
        // can't represent, such as one with 400 digits.
        auto r = std::from_chars(v.data(), v.data() + v.size(), x, std::chars_format::fixed);
        shaped = r.ec == std::errc() && r.ptr == v.data() + v.size();
    }
    if (!shaped || !(x >= min && x <= max))
        throw std::runtime_error(opt + " needs a decimal number from " + numberText(min) + " to " + numberText(max) +
                                 ", got '" + clip(v) + "'");
    return x;
}

// A --pref value: an integer the store holds as one, or a decimal number with a point.
void checkPrefValue(const std::string& key, const std::string& v) {
    std::string_view body = v;
    // One minus sign is taken off for the shape tests only; the from_chars calls below still read
    // `v`, sign included. For "--5" the body is "-5", which allDigits refuses.
    if (!body.empty() && body.front() == '-') body.remove_prefix(1);
    // Builds the exception and returns it; the callers do the throwing. Every way of failing gives
    // the same message.
    auto refuse = [&] {
        return std::runtime_error("--pref " + clip(key) + ": the value must be an integer from -2147483648 to "
                                  "2147483647 or a decimal number such as 0.5, got '" + clip(v) + "'");
    };
    // The point alone decides the kind: "2" is checked as an integer and "2.0" as a decimal
    // number. Text such as "1e5" has no point, so it goes down the integer path and fails on the
    // "e".
    if (body.find('.') == std::string_view::npos) {
        // Wider than int, so that 2147483648 parses and is then refused by the comparison with
        // INT_MAX. Digits too many even for long long are caught through r.ec.
        long long x = 0;
        auto r = std::from_chars(v.data(), v.data() + v.size(), x, 10);
        if (!allDigits(body) || r.ec != std::errc() || r.ptr != v.data() + v.size() || x < INT_MIN || x > INT_MAX)
            throw refuse();
        return;
    }
    std::size_t point = body.find('.');
    std::string_view whole = body.substr(0, point), frac = body.substr(point + 1);
    if (!(allDigits(whole) || whole.empty()) || !(allDigits(frac) || frac.empty()) || (whole.empty() && frac.empty()))
        throw refuse();
    double x = 0;
    auto r = std::from_chars(v.data(), v.data() + v.size(), x, std::chars_format::fixed);
    // The bound is that of a float, not of the double it is parsed into. fabs applies it to
    // negative values as well.
    if (r.ec != std::errc() || r.ptr != v.data() + v.size() || !(std::fabs(x) <= double(FLT_MAX))) throw refuse();
}

}  // namespace

// The text is a raw string and is printed as laid out here, line breaks and spaces included. The
// defaults it quotes, such as 1280x720, 1/60 and 20, repeat the initialisers in Options and must
// change with them.
const char* helpText() {
    return R"(Brunvale - kart battle over the lollipop

Usage:
  brunvale [options]                    play in a window (title scene, then your stored level)
  brunvale --headless [options]         run without window or sound, as fast as the CPU allows
  brunvale --demo                       headless demo: the bot plays a few matches and reports
                                        (--headless --demo is the same)
  brunvale --screenshot FILE --frames N render N frames and save the last one as a PNG
  brunvale --train --connect 127.0.0.1:PORT --scene NAME   serve a training scene to the trainer
  brunvale --eval --models A.onnx,B.onnx --episodes N      compare policies in the training scene
  brunvale --eval --scene DadeVevuvLevelN --models P[,O] --episodes N
                                        level matches: the player's kart on P (model, chaser, bot)
                                        against the opponents on O (default: the level's models)
  brunvale --help                       this text

Options:
  --scene NAME        start in scene NAME (letters, digits, '_')
  --seconds S         headless: stop after S seconds of game time
  --frames N          headless/screenshot: stop after N frames
  --frame-time T      headless, screenshot, --record: seconds per frame (default 1/60)
  --seed N            seed of the run's random source (default: from the clock)
  --data-dir DIR      where progress is stored (default $XDG_DATA_HOME/brunvale; --eval,
                      --train and --demo keep it in memory unless given a folder); one game
                      at a time may use a folder
  --assets DIR        the game's assets folder (default: $BRUNVALE_ASSETS, else found from the
                      program's path: assets/ beside it, or ../share/brunvale/assets)
  --pref KEY=VALUE    write a store value (integer or float) before the first scene; repeatable
  --lang L            language: en, cn, or a locale such as zh_CN (default: from the environment)
  --script FILE       feed timed input events from FILE (see docs/input-scripts.md); a recorded
                      run also gives the seed, scene, language, size and frames left open
  --record FILE       window: write the run's input to FILE as a recorded input script, to replay
                      with --headless --script FILE (the game runs in frames of --frame-time)
  --player P          headless player's kart: idle (no input), bot, script (default idle)
  --matches M         headless: play M matches in a row, restarting or moving on as the buttons would
  --json              headless: print a JSON summary as the last line of output
  --size WxH          window or virtual screen size in pixels (default 1280x720)
  --fullscreen        start in fullscreen (F11 toggles)
  --log               print the diagnostic log (sound libraries' own lines too)
  --present           headless, --train, --eval: run what only shows as well (wheel spin, the
                      driver's animation, particles); play is the same without it, the state
                      hash is not (a replayed recording with an end state runs it by itself)
  --connect HOST:PORT trainer address (loopback only)
  --allow-remote      training: accept a trainer address that is not loopback
  --trainer-timeout S training: seconds to wait for the trainer (default 30)
  --time-scale X      training: game time per real second (default 20)
  --models LIST       eval: comma-separated model files, or 'chaser' for the scripted driver
  --episodes N        eval: number of episodes

Exit status: 0 done, 1 runtime failure, 2 bad input (command line, assets folder, scene, store
or model file, or a data folder another game is using), 3 trainer connection failure.
)";
}

// Starts from the defaults in Options. An option given twice keeps its last value, except --pref,
// which collects them all in order.
Options parseOptions(int argc, char** argv) {
    Options o;
    // Tells "no mode flag yet" from a chosen mode. o.mode starts as Window, so without this the
    // first mode flag would already count as a conflict.
    bool modeSet = false;
    auto setMode = [&](Options::Mode m, const std::string& flag) {
        // The demo is headless already: --headless --demo is the demo.
        bool demo = (m == Options::Mode::Demo && o.mode == Options::Mode::Headless) ||
                    (m == Options::Mode::Headless && o.mode == Options::Mode::Demo);
        // Repeating the same mode is allowed. After --headless --demo the mode is Demo, so a
        // following --eval is still refused.
        if (modeSet && o.mode != m && !demo) throw std::runtime_error(flag + " cannot be combined with another mode");
        // Demo wins over Headless in either order: for --demo --headless, `m` is Headless but
        // `demo` is true, so the mode stays Demo.
        o.mode = demo ? Options::Mode::Demo : m;
        modeSet = true;
    };
    constexpr std::uint64_t kMaxCount = 1000000;  // matches, episodes
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as it stands and moves `i` onto it, so the loop doesn't read it
        // again as an option. Each call consumes one argument, so a branch must call it once and
        // keep the result.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error(clip(a) + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") setMode(Options::Mode::Help, a);
        else if (a == "--headless") setMode(Options::Mode::Headless, a);
        else if (a == "--demo") setMode(Options::Mode::Demo, a);
        else if (a == "--train") setMode(Options::Mode::Train, a);
        else if (a == "--eval") setMode(Options::Mode::Eval, a);
        else if (a == "--screenshot") { setMode(Options::Mode::Screenshot, a); o.screenshot = value(); }
        else if (a == "--scene") o.scene = value();
        else if (a == "--seconds") o.seconds = decimal(a, value(), 0, 1e9);
        else if (a == "--frames") o.frames = wholeNumber(a, value(), 0, UINT64_MAX);
        else if (a == "--frame-time") {
            // The lower limit keeps the frame time above zero; runScreenshot divides by it.
            o.frameTime = float(decimal(a, value(), 0.0001, 1));
            // Set even when the value equals the default, so that applyRecordingHeader can tell a
            // choice from an omission.
            o.frameTimeGiven = true;
        }
        else if (a == "--seed") o.seed = wholeNumber(a, value(), 0, UINT64_MAX);
        else if (a == "--data-dir") {
            o.dataDir = value();
            // Empty means the player's own folder everywhere else: an empty value here is a
            // mistake (an unset variable in a script, say), not a choice.
            if (o.dataDir.empty()) throw std::runtime_error("--data-dir needs a folder, got an empty name");
        }
        else if (a == "--assets") {
            // In Options an empty `assets` stands for "not given", so an empty value is refused
            // instead of silently selecting the default folder.
            o.assets = value();
            if (o.assets.empty()) throw std::runtime_error("--assets needs a folder");
        }
        else if (a == "--lang") o.lang = value();
        else if (a == "--script") { o.script = value(); }
        else if (a == "--record") { o.record = value(); }
        else if (a == "--player") {
            o.player = value();
            if (o.player != "idle" && o.player != "bot" && o.player != "script")
                throw std::runtime_error("--player must be idle, bot or script, got '" + clip(o.player) + "'");
        }
        else if (a == "--matches") o.matches = wholeInt(a, value(), 0, int(kMaxCount));
        else if (a == "--json") o.json = true;
        else if (a == "--log") o.log = true;
        else if (a == "--present") o.present = true;
        else if (a == "--fullscreen") o.fullscreen = true;
        else if (a == "--size") {
            std::string v = value();
            // Splits at the first 'x': "640x480" gives 640 and 480. In "640x480x2" the rest is
            // "480x2", which wholeInt refuses.
            auto x = v.find('x');
            if (x == std::string::npos) throw std::runtime_error("--size needs WxH, got '" + clip(v) + "'");
            o.width = wholeInt("--size width", v.substr(0, x), 64, 16384);
            o.height = wholeInt("--size height", v.substr(x + 1), 64, 16384);
            o.sizeGiven = true;
        }
        else if (a == "--pref") {
            std::string v = value();
            // Splits at the first '='. For "levelnumkey=3" the key is "levelnumkey" and the value
            // "3"; an empty key is refused here and an empty value by checkPrefValue.
            auto eq = v.find('=');
            if (eq == std::string::npos || eq == 0) throw std::runtime_error("--pref needs KEY=VALUE, got '" + clip(v) + "'");
            checkPrefValue(v.substr(0, eq), v.substr(eq + 1));
            o.prefs.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        }
        else if (a == "--connect") o.connect = value();
        else if (a == "--allow-remote") o.allowRemote = true;
        else if (a == "--trainer-timeout") o.trainerTimeout = decimal(a, value(), 0.001, 86400);
        else if (a == "--time-scale") o.trainTimeScale = float(decimal(a, value(), 0.001, 100000));
        else if (a == "--models") o.models = value();
        else if (a == "--episodes") o.episodes = wholeInt(a, value(), 0, int(kMaxCount));
        else throw std::runtime_error("unknown option '" + clip(a) + "' (see --help)");
    }
    // Runs after the loop so that --script and --player may come in either order. Only the value
    // is tested, so an explicit "idle" becomes "script" too, while "bot" is kept.
    if (!o.script.empty() && o.player == "idle") o.player = "script";
    // Has to wait for the end of the loop, as a mode flag may follow --record.
    if (!o.record.empty() && o.mode != Options::Mode::Window)
        throw std::runtime_error("--record records a run in a window; leave out --headless, --screenshot and the other modes");
    return o;
}

}  // namespace bv::app
