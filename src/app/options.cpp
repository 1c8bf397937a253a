#include "app/options.h"

#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace bv::app {
namespace {
std::uint64_t toU64(const std::string& opt, const std::string& v) {
    char* end = nullptr;
    errno = 0;
    unsigned long long x = std::strtoull(v.c_str(), &end, 10);
    if (v.empty() || *end || errno || v[0] == '-') throw std::runtime_error(opt + " needs a whole number, got '" + v + "'");
    return x;
}
double toDouble(const std::string& opt, const std::string& v) {
    char* end = nullptr;
    double x = std::strtod(v.c_str(), &end);
    if (v.empty() || *end || !(x >= 0) || x > 1e9) throw std::runtime_error(opt + " needs a non-negative number, got '" + v + "'");
    return x;
}
}  // namespace

const char* helpText() {
    return R"(Brunvale - kart battle over the lollipop

Usage:
  brunvale [options]                    play in a window (title scene, then your stored level)
  brunvale --headless [options]         run without window or sound, as fast as the CPU allows
  brunvale --demo                       headless demo: the bot plays a few matches and reports
  brunvale --screenshot FILE --frames N render N frames and save the last one as a PNG
  brunvale --train --connect 127.0.0.1:PORT --scene NAME   serve a training scene to the trainer
  brunvale --eval --models A.onnx,B.onnx --episodes N      compare policies in the training scene
  brunvale --help                       this text

Options:
  --scene NAME        start in scene NAME (letters, digits, '_')
  --seconds S         headless: stop after S seconds of game time
  --frames N          headless/screenshot: stop after N frames
  --frame-time T      headless, screenshot, --record: seconds per frame (default 1/60)
  --seed N            seed of the run's random source (default: from the clock)
  --data-dir DIR      where progress is stored (default $XDG_DATA_HOME/brunvale)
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
  --log               keep the diagnostic log on in every scene
  --connect HOST:PORT trainer address (loopback only)
  --allow-remote      training: accept a trainer address that is not loopback
  --trainer-timeout S training: seconds to wait for the trainer (default 30)
  --time-scale X      training: game time per real second (default 20)
  --models LIST       eval: comma-separated model files, or 'chaser' for the scripted driver
  --episodes N        eval: number of episodes

Exit status: 0 done, 1 runtime failure, 2 bad input (command line, scene, store or model file),
3 trainer connection failure.
)";
}

Options parseOptions(int argc, char** argv) {
    Options o;
    bool modeSet = false;
    auto setMode = [&](Options::Mode m, const std::string& flag) {
        if (modeSet && o.mode != m) throw std::runtime_error(flag + " cannot be combined with another mode");
        o.mode = m;
        modeSet = true;
    };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") setMode(Options::Mode::Help, a);
        else if (a == "--headless") setMode(Options::Mode::Headless, a);
        else if (a == "--demo") setMode(Options::Mode::Demo, a);
        else if (a == "--train") setMode(Options::Mode::Train, a);
        else if (a == "--eval") setMode(Options::Mode::Eval, a);
        else if (a == "--screenshot") { setMode(Options::Mode::Screenshot, a); o.screenshot = value(); }
        else if (a == "--scene") o.scene = value();
        else if (a == "--seconds") o.seconds = toDouble(a, value());
        else if (a == "--frames") o.frames = toU64(a, value());
        else if (a == "--frame-time") {
            o.frameTime = float(toDouble(a, value()));
            if (o.frameTime <= 0 || o.frameTime > 1) throw std::runtime_error("--frame-time must be in (0, 1] seconds");
            o.frameTimeGiven = true;
        }
        else if (a == "--seed") o.seed = toU64(a, value());
        else if (a == "--data-dir") o.dataDir = value();
        else if (a == "--lang") o.lang = value();
        else if (a == "--script") { o.script = value(); }
        else if (a == "--record") { o.record = value(); }
        else if (a == "--player") {
            o.player = value();
            if (o.player != "idle" && o.player != "bot" && o.player != "script")
                throw std::runtime_error("--player must be idle, bot or script");
        }
        else if (a == "--matches") o.matches = int(toU64(a, value()));
        else if (a == "--json") o.json = true;
        else if (a == "--log") o.log = true;
        else if (a == "--fullscreen") o.fullscreen = true;
        else if (a == "--size") {
            std::string v = value();
            auto x = v.find('x');
            if (x == std::string::npos) throw std::runtime_error("--size needs WxH, got '" + v + "'");
            o.width = int(toU64(a, v.substr(0, x)));
            o.height = int(toU64(a, v.substr(x + 1)));
            if (o.width < 64 || o.height < 64 || o.width > 16384 || o.height > 16384)
                throw std::runtime_error("--size must be between 64x64 and 16384x16384");
            o.sizeGiven = true;
        }
        else if (a == "--pref") {
            std::string v = value();
            auto eq = v.find('=');
            if (eq == std::string::npos || eq == 0) throw std::runtime_error("--pref needs KEY=VALUE, got '" + v + "'");
            o.prefs.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        }
        else if (a == "--connect") o.connect = value();
        else if (a == "--allow-remote") o.allowRemote = true;
        else if (a == "--trainer-timeout") o.trainerTimeout = toDouble(a, value());
        else if (a == "--time-scale") o.trainTimeScale = float(toDouble(a, value()));
        else if (a == "--models") o.models = value();
        else if (a == "--episodes") o.episodes = int(toU64(a, value()));
        else throw std::runtime_error("unknown option '" + a + "' (see --help)");
    }
    if (!o.script.empty() && o.player == "idle") o.player = "script";
    if (!o.record.empty() && o.mode != Options::Mode::Window)
        throw std::runtime_error("--record records a run in a window; leave out --headless, --screenshot and the other modes");
    return o;
}

}  // namespace bv::app
