#pragma once

#include "render/GlApplicationDefaults.h"

#include <QByteArray>
#include <QtGlobal>

namespace tsln::test {

// The program's own OpenGL defaults, set by the GL test and bench mains before their application
// object exists.
using tsln::setGlApplicationDefaults;

// Test textures are at most 1024 texels square, so upload-ring slots of 4 MiB take every one of them;
// the driver then clears 16 MiB per renderer instead of 256 MiB. A size already in the environment
// stays. The variable is the renderer's TSLN_UPLOAD_RING_SLOT_BYTES.
inline void useSmallUploadRings()
{
    if (!qEnvironmentVariableIsSet("TSLN_UPLOAD_RING_SLOT_BYTES"))
        qputenv("TSLN_UPLOAD_RING_SLOT_BYTES", QByteArray::number(4 * 1024 * 1024));
}

} // namespace tsln::test
