#pragma once

#include "export/ExportPreset.h"
#include "model/Channel.h"

namespace tsln::test {

// One slot's source written inline in a test table.
inline ExportSource src(ExportSourceKind kind, int channel = -1, int baked = -1, float constant = 0.0f)
{
    return {kind, channel, baked, constant};
}

// A slot reading one channel of the layer stack.
inline ExportSource ch(ExportSourceKind kind, ChannelKind c)
{
    return {kind, static_cast<int32_t>(c), -1, 0.0f};
}

} // namespace tsln::test
