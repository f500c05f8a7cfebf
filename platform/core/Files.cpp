#include "platform/core/Files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <utility>

namespace {

mode_t CurrentUmask()
{
    // Read by setting it back at once: only the GUI thread writes files.
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

bool WriteAll(int fd, std::string_view text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = ENOSPC;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The new file beside the old one, removed again unless it has taken the old one's place.
class TTemporaryFile
{
public:
    explicit TTemporaryFile(const std::string& path)
    {
        const std::size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        const std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
        // Hidden, and short enough for any file name limit.
        FName = folder + "." + base.substr(0, 64) + ".XXXXXX";
        FFd = mkostemp(FName.data(), O_CLOEXEC);
        if (FFd < 0)
            FName.clear();
    }
    ~TTemporaryFile()
    {
        const int saved = errno;
        if (FFd >= 0)
            close(FFd);
        if (!FName.empty())
            unlink(FName.c_str());
        errno = saved;
    }
    TTemporaryFile(const TTemporaryFile&) = delete;
    TTemporaryFile& operator=(const TTemporaryFile&) = delete;

    int Fd() const { return FFd; }
    const std::string& Name() const { return FName; }
    bool Close()
    {
        const int fd = std::exchange(FFd, -1);
        return close(fd) == 0;
    }
    // After the rename the name is the target's: nothing to remove.
    void Keep() { FName.clear(); }

private:
    std::string FName;
    int FFd = -1;
};

// Puts text in place of the file at path in one step: a new file in the same folder, flushed to
// disk, with the old file's permission bits (and owner, where allowed), renamed over the old one.
bool ReplaceFile(const std::string& path, std::string_view text, const struct stat* old)
{
    TTemporaryFile temporary(path);
    if (temporary.Fd() < 0)
        return false;
    if (!WriteAll(temporary.Fd(), text))
        return false;
    if (old != nullptr && (old->st_uid != geteuid() || old->st_gid != getegid()))
        (void)!fchown(temporary.Fd(), old->st_uid, old->st_gid);  // only root may; never a failure
    const mode_t mode = old != nullptr ? (old->st_mode & 07777) : (0666 & ~CurrentUmask());
    if (fchmod(temporary.Fd(), mode) != 0) {
        // A share mounted without permission bits refuses chmod but shows every file alike.
        struct stat st = {};
        if (fstat(temporary.Fd(), &st) != 0 || (st.st_mode & 07777) != mode)
            return false;
    }
    if (fsync(temporary.Fd()) != 0)
        return false;
    if (!temporary.Close())
        return false;
    if (rename(temporary.Name().c_str(), path.c_str()) != 0)
        return false;
    temporary.Keep();

    // The rename itself to disk; the file has been replaced already, so this can't fail the write.
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return true;
}

// The file a write replaces: through a symbolic link its target, so that the link stays.
std::optional<std::string> FileToReplace(const std::string& path)
{
    struct stat st = {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    char* target = realpath(path.c_str(), nullptr);
    if (target == nullptr)
        return std::nullopt;
    std::string resolved = target;
    std::free(target);
    return resolved;
}

}  // namespace

TReadResult ReadWholeFile(const std::string& path, std::string& contents, struct stat* info)
{
    contents.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT ? TReadResult::Missing : TReadResult::Failed;
    struct stat st = {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return TReadResult::Failed;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            close(fd);
            return TReadResult::Failed;
        }
        contents.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    if (info != nullptr)
        *info = st;
    return TReadResult::Read;
}

bool WriteWholeFile(const std::string& path, std::string_view contents, int* error)
{
    errno = 0;
    const std::optional<std::string> target = FileToReplace(path);
    bool written = false;
    if (target && !target->empty() && target->back() != '/') {
        struct stat old = {};
        const bool exists = stat(target->c_str(), &old) == 0;
        if (exists && !S_ISREG(old.st_mode))
            errno = EINVAL;
        else if (exists || errno == ENOENT)
            written = ReplaceFile(*target, contents, exists ? &old : nullptr);
    } else if (errno == 0) {
        errno = EINVAL;
    }
    if (!written && error != nullptr)
        *error = errno != 0 ? errno : EIO;
    return written;
}
