#include "platform/files/SmbMounts.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/core/Text.h"

namespace {

using Components = std::vector<std::string>;

std::string& MountTableFile()
{
    static std::string file = "/proc/self/mountinfo";
    return file;
}

enum class MountKind { Smb, Gvfs, Other };

struct Mount
{
    Components point;  // the mount point, component by component
    MountKind kind = MountKind::Other;
    std::string host;       // Smb only, as the source spells it
    std::string share;      // Smb only
    Components subfolders;  // Smb only: the share's folder that the mount shows at its point
    // cifs only, until the table is read whole: the superblock (device), the source's folders and
    // the mount's root, which together give the subfolders.
    std::string device;
    Components sourceFolders;
    Components root;
};

// An absolute path taken apart; `folder` keeps a final separator, which the program's path split
// relies on.
struct Path
{
    Components parts;
    bool folder = false;
};

struct NetworkName
{
    std::string host;
    std::string share;
    Path below;  // the folders and file below the share
};

bool IsOneOf(char c, std::string_view set)
{
    return set.find(c) != std::string_view::npos;
}

Components Split(std::string_view text, std::string_view separators)
{
    Components parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = start;
        while (end < text.size() && !IsOneOf(text[end], separators))
            ++end;
        if (end > start)
            parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// "." and ".." taken out lexically; a ".." above the first component gives nothing, so that no name
// can reach outside the mount or share it starts from.
std::optional<Components> Resolve(const Components& parts)
{
    Components resolved;
    for (const std::string& part : parts) {
        if (part == ".")
            continue;
        if (part == "..") {
            if (resolved.empty())
                return std::nullopt;
            resolved.pop_back();
            continue;
        }
        resolved.push_back(part);
    }
    return resolved;
}

std::optional<Path> ParsePath(std::string_view text, std::string_view separators)
{
    std::optional<Components> parts = Resolve(Split(text, separators));
    if (!parts)
        return std::nullopt;
    return Path{std::move(*parts), !text.empty() && IsOneOf(text.back(), separators)};
}

std::optional<Path> ParseLocalPath(std::string_view text)
{
    if (text.empty() || text.front() != '/')
        return std::nullopt;
    return ParsePath(text, "/");
}

std::string LocalPathText(const Path& path)
{
    std::string text;
    for (const std::string& part : path.parts)
        text += "/" + part;
    if (text.empty() || path.folder)
        text += "/";
    return text;
}

std::string NetworkNameText(const NetworkName& name)
{
    std::string text = "\\\\" + name.host + "\\" + name.share;
    for (const std::string& part : name.below.parts)
        text += "\\" + part;
    if (name.below.folder)
        text += "\\";
    return text;
}

template <typename Equal>
bool StartsWith(const Components& parts, const Components& prefix, Equal equal)
{
    return prefix.size() <= parts.size() && std::equal(prefix.begin(), prefix.end(), parts.begin(), equal);
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsOctal(char c)
{
    return c >= '0' && c <= '7';
}

// The mount table writes a blank, tab, newline and backslash in a field as \040 \011 \012 \134.
std::string UnescapeMountField(std::string_view field)
{
    std::string text;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) && IsOctal(field[i + 2]) &&
            IsOctal(field[i + 3])) {
            text += static_cast<char>(
                ((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')) & 0xFF);
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

// gvfs writes the values of a mount's folder name with %XX escapes.
std::string PercentDecode(std::string_view value)
{
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size() && HexValue(value[i + 1]) >= 0 &&
            HexValue(value[i + 2]) >= 0) {
            text += static_cast<char>(HexValue(value[i + 1]) * 16 + HexValue(value[i + 2]));
            i += 2;
        } else {
            text += value[i];
        }
    }
    return text;
}

// A share as gvfs names its folder: "smb-share:server=HOST,share=SHARE" with further keys (user,
// domain) in any order. Other gvfs folders (sftp, an smb-server browse, ...) are no share.
std::optional<NetworkName> ParseGvfsShare(std::string_view folderName)
{
    constexpr std::string_view prefix = "smb-share:";
    if (!folderName.starts_with(prefix))
        return std::nullopt;
    NetworkName name;
    for (const std::string& pair : Split(folderName.substr(prefix.size()), ",")) {
        const size_t equals = pair.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string_view key = std::string_view(pair).substr(0, equals);
        if (key == "server")
            name.host = PercentDecode(std::string_view(pair).substr(equals + 1));
        if (key == "share")
            name.share = PercentDecode(std::string_view(pair).substr(equals + 1));
    }
    const auto usable = [](const std::string& value) {
        return !value.empty() && value.find_first_of("/\\") == std::string::npos;
    };
    if (!usable(name.host) || !usable(name.share))
        return std::nullopt;
    return name;
}

// The share's folder each cifs mount shows. The kernel shows a mount's root from its
// superblock's top: the share's top when it could open that (root /Dati for //SRV/D/Dati), else the
// source's folder (root /), the same for every mount of one superblock, binds included. So a
// superblock with any root that doesn't begin with its source's folders has its top at the
// source's folder, and its roots go below those folders.
void ResolveCifsFolders(std::vector<Mount>& mounts)
{
    const auto topAtSourceFolder = [&mounts](const Mount& of) {
        return std::ranges::any_of(mounts, [&of](const Mount& m) {
            return !m.device.empty() && m.device == of.device &&
                   !StartsWith(m.root, m.sourceFolders, SameText);
        });
    };
    for (Mount& mount : mounts) {
        if (mount.device.empty())
            continue;
        mount.subfolders = topAtSourceFolder(mount) ? mount.sourceFolders : Components();
        mount.subfolders.insert(mount.subfolders.end(), mount.root.begin(), mount.root.end());
    }
}

// One line of the mount table: ID, parent ID, device, the mount's root, its point, options, any
// optional fields, "-", then the type, the source and the superblock's options.
std::optional<Mount> ParseMountLine(std::string_view line)
{
    const Components fields = Split(line, " \t");
    const auto separator = std::find(fields.begin() + std::min<size_t>(fields.size(), 6), fields.end(), "-");
    if (fields.size() < 6 || fields.end() - separator < 3)
        return std::nullopt;
    const std::optional<Path> root = ParseLocalPath(UnescapeMountField(fields[3]));
    const std::optional<Path> point = ParseLocalPath(UnescapeMountField(fields[4]));
    if (!root || !point)
        return std::nullopt;
    Mount mount;
    mount.point = point->parts;
    const std::string& type = *(separator + 1);
    if (type == "fuse.gvfsd-fuse" || type == "fuse.gvfs-fuse-daemon") {
        if (root->parts.empty()) {
            mount.kind = MountKind::Gvfs;
        } else if (std::optional<NetworkName> share = ParseGvfsShare(root->parts.front())) {
            // A folder of a desktop share bound elsewhere: that share's folder, as a cifs mount.
            mount.kind = MountKind::Smb;
            mount.host = share->host;
            mount.share = share->share;
            mount.subfolders.assign(root->parts.begin() + 1, root->parts.end());
        }
    }
    if (type == "cifs" || type == "smb3") {
        // //host/share[/folders]; a source of another shape still is a mount, though of no share.
        const std::string source = UnescapeMountField(*(separator + 2));
        Components parts = Split(source, "/\\");
        if (source.size() > 2 && IsOneOf(source[0], "/\\") && IsOneOf(source[1], "/\\") &&
            parts.size() >= 2) {
            mount.kind = MountKind::Smb;
            mount.host = parts[0];
            mount.share = parts[1];
            mount.device = fields[2];
            mount.sourceFolders.assign(parts.begin() + 2, parts.end());
            mount.root = root->parts;
        }
    }
    return mount;
}

std::vector<Mount> ReadMountTable()
{
    std::vector<Mount> mounts;
    std::ifstream table(MountTableFile());
    std::string line;
    while (std::getline(table, line)) {
        if (std::optional<Mount> mount = ParseMountLine(line))
            mounts.push_back(std::move(*mount));
    }
    ResolveCifsFolders(mounts);
    return mounts;
}

// gvfs mounts its shares below /run/user/UID/gvfs; the path alone says so.
std::optional<Mount> ConventionalGvfsRoot(const Components& parts)
{
    if (parts.size() < 4 || parts[0] != "run" || parts[1] != "user" || parts[3] != "gvfs" ||
        !std::ranges::all_of(parts[2], [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    Mount root;
    root.point.assign(parts.begin(), parts.begin() + 4);
    root.kind = MountKind::Gvfs;
    return root;
}

// The innermost mount holds the path; of two on one mount point the later one lies on top.
const Mount* InnermostMount(const Components& parts, const std::vector<Mount>& mounts)
{
    const Mount* innermost = nullptr;
    for (const Mount& mount : mounts) {
        if (StartsWith(parts, mount.point, std::equal_to<>()) &&
            (!innermost || mount.point.size() >= innermost->point.size()))
            innermost = &mount;
    }
    return innermost;
}

// The network form of a path as it is written, symbolic links not followed.
std::optional<NetworkName> NetworkNameOf(const Path& path, const std::vector<Mount>& tableMounts)
{
    std::vector<Mount> mounts;
    if (std::optional<Mount> gvfs = ConventionalGvfsRoot(path.parts))
        mounts.push_back(std::move(*gvfs));
    mounts.insert(mounts.end(), tableMounts.begin(), tableMounts.end());
    const Mount* mount = InnermostMount(path.parts, mounts);
    if (!mount)
        return std::nullopt;
    size_t below = mount->point.size();
    NetworkName name;
    if (mount->kind == MountKind::Smb) {
        name.host = mount->host;
        name.share = mount->share;
        name.below.parts = mount->subfolders;
    } else if (mount->kind == MountKind::Gvfs && below < path.parts.size()) {
        std::optional<NetworkName> share = ParseGvfsShare(path.parts[below++]);
        if (!share)
            return std::nullopt;
        name = std::move(*share);
    } else {
        return std::nullopt;
    }
    name.below.parts.insert(name.below.parts.end(), path.parts.begin() + below, path.parts.end());
    name.below.folder = path.folder;
    return name;
}

// The path with its symbolic links followed as far as it exists (a new file's name doesn't yet).
std::optional<Path> FollowLinks(const Path& path)
{
    if (LocalPathText(path).size() >= PATH_MAX)
        return std::nullopt;
    for (size_t existing = path.parts.size() + 1; existing-- > 0;) {
        char real[PATH_MAX];
        const Path prefix{Components(path.parts.begin(), path.parts.begin() + existing)};
        if (!realpath(LocalPathText(prefix).c_str(), real))
            continue;
        std::optional<Path> followed = ParseLocalPath(real);
        if (!followed)
            return std::nullopt;
        followed->parts.insert(followed->parts.end(), path.parts.begin() + existing, path.parts.end());
        followed->folder = path.folder;
        return followed;
    }
    return std::nullopt;
}

std::optional<NetworkName> ParseNetworkName(std::string_view text)
{
    if (text.size() < 3 || text[0] != '\\' || text[1] != '\\' || text[2] == '\\')
        return std::nullopt;
    const size_t hostEnd = text.find('\\', 2);
    if (hostEnd == std::string_view::npos)
        return std::nullopt;
    const size_t shareEnd = std::min(text.find_first_of("\\/", hostEnd + 1), text.size());
    NetworkName name;
    name.host = text.substr(2, hostEnd - 2);
    name.share = text.substr(hostEnd + 1, shareEnd - hostEnd - 1);
    if (name.host.find('/') != std::string::npos || name.share.empty())
        return std::nullopt;
    std::optional<Path> below = ParsePath(text.substr(shareEnd), "\\/");
    if (!below)
        return std::nullopt;
    name.below = std::move(*below);
    return name;
}

// The local paths, in the mount table's order, where a network name may lie; each still to be
// checked against mounts on top of it.
std::vector<Path> CandidatePaths(const NetworkName& name, const std::vector<Mount>& mounts)
{
    std::vector<Path> candidates;
    const auto add = [&](const Components& root, size_t skipped) {
        Path path{root, name.below.folder};
        path.parts.insert(path.parts.end(), name.below.parts.begin() + skipped, name.below.parts.end());
        candidates.push_back(std::move(path));
    };
    std::vector<Components> gvfsRoots;
    for (const Mount& mount : mounts) {
        if (mount.kind == MountKind::Gvfs)
            gvfsRoots.push_back(mount.point);
        if (mount.kind == MountKind::Smb && SameText(mount.host, name.host) &&
            SameText(mount.share, name.share) && StartsWith(name.below.parts, mount.subfolders, SameText))
            add(mount.point, mount.subfolders.size());
    }
    const Components conventional = Split("/run/user/" + std::to_string(getuid()) + "/gvfs", "/");
    if (std::ranges::find(gvfsRoots, conventional) == gvfsRoots.end())
        gvfsRoots.push_back(conventional);
    for (const Components& root : gvfsRoots) {
        DIR* folder = opendir(LocalPathText(Path{root}).c_str());
        if (!folder)
            continue;
        Components shares;
        while (const dirent* entry = readdir(folder)) {
            std::optional<NetworkName> share = ParseGvfsShare(entry->d_name);
            if (share && SameText(share->host, name.host) && SameText(share->share, name.share))
                shares.emplace_back(entry->d_name);
        }
        closedir(folder);
        std::ranges::sort(shares);
        for (const std::string& share : shares) {
            Components shareRoot = root;
            shareRoot.push_back(share);
            add(shareRoot, 0);
        }
    }
    return candidates;
}

}  // namespace

std::string NetworkFormOfLocalPath(const std::string& localPath)
{
    const std::optional<Path> path = ParseLocalPath(localPath);
    if (!path)
        return localPath;
    const std::vector<Mount> mounts = ReadMountTable();
    std::optional<NetworkName> name = NetworkNameOf(*path, mounts);
    if (!name) {
        // A link into a share (a folder in the home linked to the mount) is the share too.
        if (const std::optional<Path> followed = FollowLinks(*path))
            name = NetworkNameOf(*followed, mounts);
    }
    return name ? NetworkNameText(*name) : localPath;
}

std::string LocalPathOfNetworkForm(const std::string& name)
{
    const std::optional<NetworkName> network = ParseNetworkName(name);
    if (!network)
        return name;
    const std::vector<Mount> mounts = ReadMountTable();
    const std::string wanted = NetworkNameText(*network);
    for (const Path& candidate : CandidatePaths(*network, mounts)) {
        // A mount of something else inside the share hides that part of it.
        const std::optional<NetworkName> back = NetworkNameOf(candidate, mounts);
        if (back && SameText(NetworkNameText(*back), wanted))
            return LocalPathText(candidate);
    }
    return name;
}

void SetMountTableFile(const std::string& path)
{
    MountTableFile() = path;
}
