#pragma once

#include <QString>

#include <cstdint>

namespace tsln {

// The status-bar text of the document's long work besides a bake, by the kind of
// render::Renderer::WorkProgress and how far it is: "Rebuilding layers: 40%", "Compositing
// layers…" while its total is not known yet; empty for none.
QString longWorkNotice(int kind, int64_t done, int64_t total);

} // namespace tsln
