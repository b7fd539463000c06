#include "launcher/run_dirs.hpp"

namespace kav::launcher {
// filled in below
}  // namespace kav::launcher
