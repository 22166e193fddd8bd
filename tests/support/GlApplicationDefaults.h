#pragma once

#include "render/GlApplicationDefaults.h"

namespace tsln::test {

// The program's own OpenGL defaults, set by the GL test and bench mains before their application
// object exists.
using tsln::setGlApplicationDefaults;

} // namespace tsln::test
