#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tsln {

// The GL driver keeps texture storage in memory from malloc and zero-fills it when a texture is
// made. Faulted in 4 KiB pages, a 4096-texel half-float plane costs about half a second on the
// window thread on some machines; in 2 MiB pages it costs about a hundredth of that. glibc backs its
// large blocks with huge pages only when its tunable asks for it, and reads tunables only when a
// process starts, so the program restarts itself once with the tunable set.

// The environment value the restart should carry, or nothing when the process should run as it is:
// the kernel gives huge pages only on request (`thpMode` is the content of its
// transparent_hugepage/enabled file) and the tunables (`tunables`, null when unset) do not already
// say whether malloc uses them.
std::optional<std::string> hugePageTunables(const char* tunables, std::string_view thpMode);

// Replaces the process with itself, the same arguments and the tunable added, where
// `hugePageTunables` says so; returns when it does not (or when the restart fails). Call it first
// in main, before any thread or library state exists. A process whose memory is watched by a
// preloaded tool (a memory checker, a profiler) is left as it is.
void relaunchWithHugePageMalloc(char** argv,
                                const char* thpModeFile = "/sys/kernel/mm/transparent_hugepage/enabled");

} // namespace tsln
