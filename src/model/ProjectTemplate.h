#pragma once

#include "model/Channel.h"

#include <string>
#include <vector>

namespace tsln {

// The channel kinds every texture set of a new project starts with.
struct ProjectTemplate
{
    std::string name;
    std::vector<ChannelKind> kinds; // in the order the texture sets show them
    bool builtIn = false;           // built-in templates are read-only in the template manager

    bool operator==(const ProjectTemplate&) const = default;
};

// A new vector of the four built-in templates, in their fixed order.
std::vector<ProjectTemplate> builtinProjectTemplates();

} // namespace tsln
