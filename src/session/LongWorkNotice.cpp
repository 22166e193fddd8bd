/*
 * Turns a kind of renderer work and its counts into translated status text.
 */
#include "session/LongWorkNotice.h"

#include "renderer/Renderer.h"

#include <QCoreApplication>

#include <algorithm>

namespace tsln {
namespace {

QString longWorkTr(const char* text)
{
    return QCoreApplication::translate("LongWorkNotice", text);
}

} // namespace

QString longWorkNotice(int kind, int64_t done, int64_t total)
{
    using Kind = render::Renderer::WorkProgress::Kind;
    QString what;
    switch (Kind(kind)) {
    case Kind::SmoothingSource: what = longWorkTr("Preparing the smoothing source"); break;
    case Kind::Replay: what = longWorkTr("Rebuilding layers"); break;
    case Kind::Masks: what = longWorkTr("Evaluating masks"); break;
    case Kind::Composite: what = longWorkTr("Compositing layers"); break;
    case Kind::Uploads: what = longWorkTr("Loading textures"); break;
    case Kind::None: return {};
    }
    // A kind outside the enum matches no case and leaves the text empty.
    if (what.isEmpty())
        return {};
    // Also keeps a zero total out of the division below.
    if (total <= 0)
        return longWorkTr("%1…").arg(what);
    // Integer division rounds down: 3 of 8 shows 37%. The clamp holds a done count above the total
    // at 100%.
    const int64_t percent = std::clamp<int64_t>(done * 100 / total, 0, 100);
    return longWorkTr("%1: %2%").arg(what).arg(percent);
}

} // namespace tsln
