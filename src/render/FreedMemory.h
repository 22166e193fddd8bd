#pragma once

namespace tsln::render {

// Hands the heap pages the C library holds free back to the system. After a large release (a
// closed project's textures, a finished G-buffer raster's planes) the allocator keeps the freed
// pages for reuse, and the software GL driver takes its textures from the same heap: without this,
// a process that opened one large canvas keeps paying for it after the next one is made. A few
// milliseconds; call it after such releases, never per frame. Does nothing where the C library
// has no such call.
void returnFreedMemory();

} // namespace tsln::render
