#pragma once
// The shell's name for the owned file descriptor of the platform layer.
#include "app/platform/unique_fd.hpp"

namespace kav::shell {

using UniqueFd = platform::UniqueFd;

}  // namespace kav::shell
