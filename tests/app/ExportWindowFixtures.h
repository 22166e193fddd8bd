#pragma once

#include "export/ExportPreset.h"
#include "export/Exporter.h"
#include "model/BakedMap.h"
#include "model/Project.h"
#include "session/DocumentSession.h"
#include "viewport/Viewport3D.h"
#include "session/ViewportReadbacks.h"

#include <QImage>

#include <gtest/gtest.h>

#include <vector>

namespace tsln::test {

// Set `set`'s file of `output` at N texels as the exporter packs the viewport's own read-backs: the
// channel composites, the baked maps and the final normal.
inline QImage packedFromViewport(Viewport3D& view, const Project& project, const ExportOutput& output, int set, int N)
{
    const TextureSet& ts = project.textureSets[std::size_t(set)];
    std::vector<QImage> channels(kChannelKindCount);
    for (std::size_t p = 0; p < ts.channels.size(); ++p)
        channels[std::size_t(ts.channels[p].kind)] = view.session().readbacks.readChannelComposite(set, int(p));
    std::vector<QImage> maps;
    for (int m = 0; m < kBakedMapCount; ++m)
        maps.push_back(view.session().readbacks.readBakeOutput(set, m));
    return Exporter().assembleOutput(output, channels, maps, view.session().readFinalNormal(set, N), N);
}

// The per-channel preset's output of a channel kind (its base colour or emissive file, say).
inline ExportOutput perChannelOutputOf(ChannelKind kind)
{
    for (const ExportOutput& output : ExportPresets::perChannelRaw().outputs) {
        if (output.channels[0].kind == ExportSourceKind::ChannelR && output.channels[0].channelIndex == int(kind))
            return output;
    }
    ADD_FAILURE() << "no per-channel output for kind " << int(kind);
    return {};
}

} // namespace tsln::test
