/*
 * Opens log files through POSIX descriptors and hands them out as C streams. Both file openers
 * finish in streamFrom, which takes over the descriptor: the caller gets a stream to close, or
 * null with nothing left open. Failures are told by a null or empty result, with the reason in an
 * optional string.
 */
#include "PrivateLogFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tsln {

namespace {

// Callers that don't want the reason may pass null.
void setError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

// Reads errno at the moment of the call, so it has to run before close or another call can change
// it.
std::string errnoText(const std::string& what, const std::string& path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

// Turns an open descriptor into a C stream; closes the descriptor when that fails.
std::FILE* streamFrom(int fd, const std::string& path, std::string* error)
{
    // Opened non-blocking so that a planted FIFO could not hang the open; writes block as usual.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // Unlike fopen, fdopen with "w" doesn't empty the file; openPrivateLogFile does that itself.
    std::FILE* file = fdopen(fd, "w");
    if (!file) {
        setError(error, errnoText("cannot open a stream on", path));
        close(fd);
    }
    return file;
}

} // namespace

std::FILE* openPrivateLogFile(const std::string& path, std::string* error)
{
    // No O_TRUNC here: the entry is checked first, so a refused one is left exactly as it was.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC,
                        S_IRUSR | S_IWUSR);
    // A symbolic link as the last part of the path ends here, because O_NOFOLLOW makes the open
    // fail.
    if (fd < 0) {
        setError(error, errnoText("cannot open", path));
        return nullptr;
    }
    struct stat info = {};
    // The checks ask the open descriptor, not the path, so they describe the very file that will
    // be written even if the name is changed meanwhile. Emptying comes last in the chain and is
    // reached only when every check has passed.
    std::string refusal;
    if (fstat(fd, &info) != 0)
        refusal = errnoText("cannot inspect", path);
    else if (!S_ISREG(info.st_mode))
        refusal = path + " is not a regular file";
    else if (info.st_uid != geteuid())
        refusal = path + " belongs to another user";
    else if (info.st_nlink != 1)
        refusal = path + " has more than one link";
    else if (ftruncate(fd, 0) != 0)
        refusal = errnoText("cannot empty", path);
    if (!refusal.empty()) {
        close(fd);
        setError(error, refusal);
        return nullptr;
    }
    return streamFrom(fd, path, error);
}

std::string ensurePrivateFolder(const std::string& parent, const std::string& name, std::string* error)
{
    const std::string path = parent + "/" + name;
    // An existing entry isn't an error yet; it goes through the same checks as a new folder.
    if (mkdir(path.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
        setError(error, errnoText("cannot create", path));
        return {};
    }
    struct stat info = {};
    // lstat describes a link itself instead of its target, so a link to a folder fails the folder
    // check.
    if (lstat(path.c_str(), &info) != 0) {
        setError(error, errnoText("cannot inspect", path));
        return {};
    }
    if (!S_ISDIR(info.st_mode)) {
        setError(error, path + " is not a folder");
        return {};
    }
    if (info.st_uid != geteuid()) {
        setError(error, path + " belongs to another user");
        return {};
    }
    // Mode 0700 passes; 0750 is refused for its group bits, and the mode isn't corrected here.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        setError(error, path + " is open to other users");
        return {};
    }
    return path;
}

std::FILE* openUniqueLogFile(const std::string& folder, const std::string& stem, const std::string& suffix,
                             std::string* pathOut, std::string* error)
{
    std::string pattern = folder + "/" + stem + "-XXXXXX" + suffix;
    // mkstemps writes the chosen name over the six X's, so it needs a writable, null-terminated
    // copy. It finds them by the suffix length, 4 for ".log".
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkstemps creates the file exclusively (never through a link) with mode 0600.
    const int fd = mkstemps(buffer.data(), static_cast<int>(suffix.size()));
    if (fd < 0) {
        setError(error, errnoText("cannot create a file in", folder));
        return nullptr;
    }
    // Programs started later don't inherit the descriptor.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    const std::string path(buffer.data());
    if (pathOut)
        *pathOut = path;
    return streamFrom(fd, path, error);
}

} // namespace tsln
