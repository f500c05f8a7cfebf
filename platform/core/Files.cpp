#include "platform/core/Files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

// How a file is written, the way a careful editor saves ("backup copy auto"): a new file renamed
// over the old one where the new file can't be told from the old (same owner, group, mode and
// extended attributes, ACLs among them, and the old one has no second name); otherwise the old
// file itself, in place, after reserving the room the new content needs. Whether a write may be
// made at all is the kernel's answer to opening the file for writing, as Windows asks its own: a
// file that can't be opened so is never replaced, and a file that can is written even where its
// folder takes no new file. Nothing here touches the process's umask or any other process-wide
// state, so a write may run on any thread.

namespace {

// Closes a descriptor when it goes out of scope, keeping errno.
class TFd
{
public:
    explicit TFd(int fd = -1) : FFd(fd) {}
    ~TFd() { Reset(); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;

    int Get() const { return FFd; }
    void Reset(int fd = -1)
    {
        const int saved = errno;
        if (FFd >= 0)
            close(FFd);
        FFd = fd;
        errno = saved;
    }
    bool Close() { return close(std::exchange(FFd, -1)) == 0; }

private:
    int FFd;
};

bool WriteAllAt(int fd, std::string_view text, off_t offset)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = pwrite(fd, text.data() + done, text.size() - done, offset + off_t(done));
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

// The file's whole content, read from its start whatever the descriptor's offset.
bool ReadAllAt(int fd, std::string& contents)
{
    contents.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, off_t(contents.size()));
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        contents.append(buffer, static_cast<std::size_t>(n));
    }
}

// The rename or the new name itself to disk; the file is in place already, so this fails nothing.
void SyncFolder(const std::string& path)
{
    TFd folder(open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0)
        fsync(folder.Get());
}

// A new file beside path under a hidden name of its own, made with mode (less what the umask and
// the folder's default ACL take away, as for any new file); removed again unless it has taken its
// place.
class TTemporaryFile
{
public:
    TTemporaryFile(const std::string& path, mode_t mode)
    {
        const std::size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        // Short enough for any file name limit.
        const std::string stem = folder + "." + path.substr(slash + 1).substr(0, 64) + ".";
        static const char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        for (int attempt = 0; attempt < 100; ++attempt) {
            unsigned char random[8];
            if (getrandom(random, sizeof random, 0) != ssize_t(sizeof random))
                return;
            std::string name = stem;
            for (unsigned char c : random)
                name += Letters[c % (sizeof Letters - 1)];
            const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
            if (fd >= 0) {
                FFd.Reset(fd);
                FName = std::move(name);
                return;
            }
            if (errno != EEXIST)
                return;
        }
    }
    ~TTemporaryFile()
    {
        const int saved = errno;
        FFd.Reset();
        if (!FName.empty())
            unlink(FName.c_str());
        errno = saved;
    }
    TTemporaryFile(const TTemporaryFile&) = delete;
    TTemporaryFile& operator=(const TTemporaryFile&) = delete;

    int Fd() const { return FFd.Get(); }
    const std::string& Name() const { return FName; }
    // Written, flushed and closed.
    bool Fill(std::string_view text) { return WriteAllAt(Fd(), text, 0) && fsync(Fd()) == 0 && FFd.Close(); }
    // After the rename the name is the target's: nothing to remove.
    void Keep() { FName.clear(); }

private:
    std::string FName;
    TFd FFd;
};

// A file's extended attributes (ACLs are two of them), by name; nullopt when they can't be read.
std::optional<std::map<std::string, std::string>> AttributesOf(int fd)
{
    std::string names;
    for (;;) {
        const ssize_t size = flistxattr(fd, nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP ? std::optional(std::map<std::string, std::string>()) : std::nullopt;
        names.resize(std::size_t(size));
        const ssize_t got = flistxattr(fd, names.data(), names.size());
        if (got >= 0) {
            names.resize(std::size_t(got));
            break;
        }
        if (errno != ERANGE)
            return std::nullopt;
    }
    std::map<std::string, std::string> attributes;
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
        const char* name = names.c_str() + at;
        std::string value;
        for (;;) {
            const ssize_t size = fgetxattr(fd, name, nullptr, 0);
            if (size < 0)
                return std::nullopt;
            value.resize(std::size_t(size));
            const ssize_t got = fgetxattr(fd, name, value.data(), value.size());
            if (got >= 0) {
                value.resize(std::size_t(got));
                break;
            }
            if (errno != ERANGE)
                return std::nullopt;
        }
        attributes.emplace(name, std::move(value));
    }
    return attributes;
}

// Gives the new file the old one's group, owner (only root may), extended attributes and mode, and
// tells whether it now looks the same in all of them. Any step may fail: the answer is what the
// new file shows at the end.
bool MadeAlike(int fd, int oldFd, const struct stat& old)
{
    const std::optional<std::map<std::string, std::string>> wanted = AttributesOf(oldFd);
    if (!wanted)
        return false;
    struct stat st = {};
    if (fstat(fd, &st) != 0)
        return false;
    // The group alone where the owner is ours: as one call it would fail for anyone but root.
    if (st.st_gid != old.st_gid)
        (void)!fchown(fd, -1, old.st_gid);
    if (st.st_uid != old.st_uid)
        (void)!fchown(fd, old.st_uid, -1);
    // The folder's default ACL, say, gave the new file attributes the old one lacks.
    if (const std::optional<std::map<std::string, std::string>> own = AttributesOf(fd))
        for (const auto& [name, value] : *own)
            if (!wanted->contains(name))
                (void)fremovexattr(fd, name.c_str());
    for (const auto& [name, value] : *wanted)
        (void)fsetxattr(fd, name.c_str(), value.data(), value.size(), 0);
    // Last: a change of owner clears the set-id bits, and the mode agrees with the ACL copied.
    (void)fchmod(fd, old.st_mode & 07777);

    if (fstat(fd, &st) != 0)
        return false;
    return st.st_uid == old.st_uid && st.st_gid == old.st_gid &&
           (st.st_mode & 07777) == (old.st_mode & 07777) && AttributesOf(fd) == wanted;
}

// Replaces the file by a new one of the same make, renamed over it. False, with the old file
// untouched, where that can't be done: the caller then writes in place.
bool ReplaceByRename(const std::string& path, std::string_view text, int oldFd, const struct stat& old)
{
    if (old.st_nlink != 1 || (old.st_uid != geteuid() && geteuid() != 0))
        return false;
    TTemporaryFile temporary(path, 0600);
    if (temporary.Fd() < 0 || !MadeAlike(temporary.Fd(), oldFd, old) || !temporary.Fill(text))
        return false;
    if (rename(temporary.Name().c_str(), path.c_str()) != 0)
        return false;
    temporary.Keep();
    SyncFolder(path);
    return true;
}

// Writes the new content over the old in the same file. The room it needs is reserved first, so
// that a full disk (or the file size limit) refuses the write before a byte of the old content has
// changed; should the write still fail on the way (an I/O error, a share gone, a copy-on-write
// file system that reserves nothing for blocks it rewrites), the old content is written back.
bool WriteInPlace(int fd, std::string_view text)
{
    std::string before;
    if (!ReadAllAt(fd, before))
        return false;
    const off_t oldSize = off_t(before.size());
    const off_t newSize = off_t(text.size());
    const auto fail = [&](bool putBack) {
        const int reason = errno;
        if (putBack)
            (void)WriteAllAt(fd, before, 0);
        (void)!ftruncate(fd, oldSize);
        (void)fsync(fd);
        errno = reason;
        return false;
    };
    if (newSize > 0 && fallocate(fd, 0, 0, newSize) != 0) {
        if (errno != EOPNOTSUPP && errno != ENOSYS)
            return fail(false);  // in case part of the room was taken
        // No fallocate here (a network share, say): the part beyond the old end is written first
        // and synced, since a share tells of a full disk only then, and taken away when it fails.
        if (newSize > oldSize &&
            (!WriteAllAt(fd, text.substr(std::size_t(oldSize)), oldSize) || fdatasync(fd) != 0))
            return fail(false);
    }
    if (!WriteAllAt(fd, text, 0) || ftruncate(fd, newSize) != 0 || fsync(fd) != 0)
        return fail(true);
    return true;
}

// A file that isn't there yet: a new file under a name of its own, renamed to path only when whole.
// False with EEXIST when a file of that name appeared meanwhile.
bool CreateFile(const std::string& path, std::string_view text)
{
    TTemporaryFile temporary(path, 0666);
    if (temporary.Fd() < 0 || !temporary.Fill(text))
        return false;
    if (renameat2(AT_FDCWD, temporary.Name().c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        // A file system that can't promise not to replace: a plain rename, as close as it gets.
        if (errno != EINVAL || rename(temporary.Name().c_str(), path.c_str()) != 0)
            return false;
    }
    temporary.Keep();
    SyncFolder(path);
    return true;
}

// The file a write changes: through a symbolic link its target, so that the link stays.
std::optional<std::string> FileToWrite(const std::string& path)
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

bool WriteFile(const std::string& path, std::string_view text)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Never blocks on a pipe, never follows a link made since the target was found.
        // Read and write: an in-place write keeps the old content to put it back on a failure.
        TFd fd(open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.Get() < 0) {
            if (errno != ENOENT)
                return false;  // a read-only file refused, as Windows refuses it
            if (CreateFile(path, text))
                return true;
            if (errno != EEXIST)
                return false;
            continue;  // made by someone else meanwhile: write that one
        }
        struct stat old = {};
        if (fstat(fd.Get(), &old) != 0)
            return false;
        if (!S_ISREG(old.st_mode)) {
            errno = EINVAL;
            return false;
        }
        return ReplaceByRename(path, text, fd.Get(), old) || WriteInPlace(fd.Get(), text);
    }
    return false;
}

}  // namespace

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

TReadResult ReadWholeFile(const std::string& path, std::string& contents, struct stat* info)
{
    contents.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT ? TReadResult::Missing : TReadResult::Failed;
    struct stat st = {};
    bool read = fstat(fd, &st) == 0;
    if (read && !S_ISREG(st.st_mode)) {
        errno = EINVAL;
        read = false;
    }
    read = read && ReadAllAt(fd, contents);
    const int reason = errno;
    close(fd);
    if (!read) {
        contents.clear();
        errno = reason;
        return TReadResult::Failed;
    }
    if (info != nullptr)
        *info = st;
    return TReadResult::Read;
}

bool WriteWholeFile(const std::string& path, std::string_view contents, int* error)
{
    errno = 0;
    const std::optional<std::string> target = FileToWrite(path);
    bool written = false;
    if (target && !target->empty() && target->back() != '/')
        written = WriteFile(*target, contents);
    else if (errno == 0)
        errno = EINVAL;
    if (!written && error != nullptr)
        *error = errno != 0 ? errno : EIO;
    return written;
}
