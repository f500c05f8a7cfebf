#pragma once

// Files that lie on a mounted SMB share (a cifs or smb3 mount, or a desktop gvfs mount) and their
// network form \\host\share\rest, with backslashes, as a Windows computer would name them.

#include <string>

// The network form of a local path on an SMB mount; any other path unchanged. The mount table is
// read at each call.
std::string NetworkFormOfLocalPath(const std::string& localPath);

// The local path, through its mount, of a name in the network form; any other name unchanged, and
// a network name on no mount unchanged too.
std::string LocalPathOfNetworkForm(const std::string& name);

// The mount table read by the two above, in the form of /proc/self/mountinfo, whose roots name
// the folder of a share that a bind mount or a cifs mount of a share's folder shows: that file
// unless a test names a fixture.
void SetMountTableFile(const std::string& path);
