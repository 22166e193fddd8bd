/*
 * Supplies the built-in project templates, each a name with an ordered list of channel kinds. The
 * vector is built anew on each call, so callers may change theirs freely.
 */
#include "model/ProjectTemplate.h"

namespace tsln {

std::vector<ProjectTemplate> builtinProjectTemplates()
{
    using K = ChannelKind;
    return {
        {"PBR Metallic Roughness", {K::BaseColor, K::Roughness, K::Metallic, K::Normal, K::Height}, true},
        {"PBR + AO",
         {K::BaseColor, K::Roughness, K::Metallic, K::Normal, K::Height, K::AmbientOcclusion},
         true},
        {"PBR + Emissive + AO",
         {K::BaseColor, K::Roughness, K::Metallic, K::Normal, K::Height, K::Emissive,
          K::AmbientOcclusion},
         true},
        {"Base Color only", {K::BaseColor}, true},
    };
}

} // namespace tsln
