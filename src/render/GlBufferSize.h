#pragma once

#include <cstdint>

namespace tsln::render {

// Qt 6.4's wrappers of glNamedBufferStorage, glNamedBufferData and glMapNamedBufferRange take the
// size as a 32-bit GLsizei: a larger byte count wraps to a small or negative one, and the caller
// would go on believing in the full buffer. True when `bytes` fits; otherwise logs a warning with
// the caller's component prefix (`what` names the buffer) and returns false.
bool glBufferSizeFits(uint64_t bytes, const char* component, const char* what);

} // namespace tsln::render
