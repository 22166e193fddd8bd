#pragma once

#include "model/ProjectTemplate.h"

#include <vector>

// The user's own project templates, kept in the settings store under "project/userTemplates" as a
// compact JSON array of {"channels": [...], "name": "..."} objects. No cache: every call opens the
// store afresh, so the template manager and the new-project dialog always agree.
namespace tsln {

// The user templates in stored order; empty when none are stored or the text cannot be used. Every
// template has a non-empty name, at least one kind and no kind twice, and is not built in.
std::vector<ProjectTemplate> loadUserProjectTemplates();

// The four built-in templates followed by the user templates; names may repeat.
std::vector<ProjectTemplate> allProjectTemplates();

// Replaces the stored user templates with `templates`, in order. A settings write that fails is
// logged as a warning.
void saveUserProjectTemplates(const std::vector<ProjectTemplate>& templates);

} // namespace tsln
