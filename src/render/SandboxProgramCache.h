#pragma once

#include <QSet>
#include <QString>
#include <QtGui/qopengl.h>

#include <cstdint>
#include <string>
#include <unordered_map>

class QOpenGLFunctions_4_5_Core;

namespace tsln::render {

// The compute programs built from users' sandbox shader files, one entry per path string as the
// document spells it, rebuilt when the file's modification time changes.
//
// Such a path can arrive with a downloaded document, so a file is read and compiled only once the
// user has confirmed it in this run (Browse, typing the path, Reload): `allow` records the file by
// its canonical path. Until then the entry stays unbuilt and its log says how to confirm it. The
// application log names the path and the outcome only; the compiler's messages, which may quote the
// file, go to the entry's log, which the editor shows.
//
// GUI thread only; building needs the renderer's GL context current.
class SandboxProgramCache
{
public:
    struct SandboxEntry
    {
        GLuint program = 0;     // last good program, 0 when none
        int64_t timeMs = 0;     // file time at the last build, -1 when the file was missing
        QString log;            // "OK", the build messages, or why nothing was built
        QString reportedOutcome; // last outcome written to the application log
    };

    static constexpr const char* kLabel = "mask_gen_sandbox";

    SandboxProgramCache() = default;
    SandboxProgramCache(const SandboxProgramCache&) = delete;
    SandboxProgramCache& operator=(const SandboxProgramCache&) = delete;

    // The user's say-so for the file the path names now; an empty path is ignored.
    void allow(const std::string& path);
    bool isAllowed(const std::string& path) const;

    // The program for the path, built or rebuilt when needed; 0 when none could be built, the path
    // is empty, it was not allowed, or there is no GL table.
    GLuint ensure(QOpenGLFunctions_4_5_Core* gl, const std::string& path);
    // The entry's log, or an empty string for a path without entry.
    const QString& log(const std::string& path) const;
    // Makes the next ensure rebuild (unless the file is missing and a program exists).
    void invalidate(const std::string& path);

    // Deletes every program and forgets every entry; the allowed paths stay for this run.
    void clear(QOpenGLFunctions_4_5_Core* gl);
    // Forgets every entry without GL calls (the destructor's path; the context may be gone).
    void forget() { m_entries.clear(); }

    size_t size() const { return m_entries.size(); }

private:
    void build(QOpenGLFunctions_4_5_Core* gl, const std::string& path, SandboxEntry& entry);
    // Writes `outcome` to the application log unless it is what was written last for this entry.
    static void report(const std::string& path, SandboxEntry& entry, const QString& outcome, bool warning);

    std::unordered_map<std::string, SandboxEntry> m_entries;
    QSet<QString> m_allowed;
};

} // namespace tsln::render
