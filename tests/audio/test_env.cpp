#include <cstdlib>

namespace {

// ctest selects the null device for every test; running the binary by hand
// gets the same, unless a config file (the wave output test) picks the driver.
const bool kNullDriverByDefault = [] {
    if (!std::getenv("ALSOFT_CONF")) setenv("ALSOFT_DRIVERS", "null", 0);
    return true;
}();

}  // namespace
