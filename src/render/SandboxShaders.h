#pragma once

#include <QString>

#include <string>

namespace tsln::render {

// The user's mask shaders as the editors see them: a path is read and compiled only once allowed;
// invalidating drops its program so the next use compiles the file again; the log tells how that
// went. No call needs a GL context. The renderer implements it; editors above the views are handed
// this port, never the renderer.
class SandboxShaders
{
public:
    virtual ~SandboxShaders() = default;

    virtual bool sandboxPathAllowed(const std::string& path) const = 0;
    virtual void allowSandboxPath(const std::string& path) = 0;
    virtual void invalidateSandbox(const std::string& path) = 0;
    virtual QString sandboxLog(const std::string& path) const = 0;
};

} // namespace tsln::render
