#pragma once

namespace tsln::render {

// Hands the heap pages the C library holds free back to the system. After a large release (the
// planes of a G-buffer rasterised on a worker: about 400 MB at 4096) the allocator keeps the freed
// pages for reuse, and the process keeps paying for them. A few milliseconds; call it after such
// releases, never per frame. Does nothing where the C library has no such call.
void returnFreedMemory();
// How many times returnFreedMemory has run in this process, so that its callers can be checked.
unsigned long long freedMemoryReturns();

} // namespace tsln::render
