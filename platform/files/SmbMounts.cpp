#include "platform/files/SmbMounts.h"

// Placeholder until the mount table is read: every path stays as it is.
std::string NetworkFormOfLocalPath(const std::string& localPath) { return localPath; }
std::string LocalPathOfNetworkForm(const std::string& name) { return name; }
void SetMountTableFile(const std::string&) {}
