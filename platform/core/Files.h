#pragma once

// Whole-file reads and safe whole-file writes, for the small files the program keeps (settings
// files, the user's printer defaults).

#include <sys/stat.h>

#include <string>
#include <string_view>

enum class TReadResult { Read, Missing, Failed };

// The folder a path names its file in, without the final "/": "." for a bare name, "/" at the top.
std::string FolderOf(const std::string& path);

// The whole file as bytes. Only a regular file counts: a folder, a device or a pipe gives Failed
// (and is opened without blocking, so a pipe can't hang the program). info, when given, gets the
// file's status.
TReadResult ReadWholeFile(const std::string& path, std::string& contents, struct stat* info = nullptr);

// Puts contents in place of the file at path, or makes the file when there is none, as Windows
// would: a file that can't be opened for writing (read-only) is refused, as is a new file in a
// folder that takes none; a writable file is written also in a folder that can't be written. The
// file stays what it was: owner, group, mode, ACLs and other extended attributes, its other names
// (hard links); a symbolic link is written through and stays a link. A write that fails changes
// nothing, the old content stays whole (a full disk included), and a new file is made only whole;
// the new content is on disk when the call returns. Safe on any thread. error, when given, gets the
// errno of a failure.
bool WriteWholeFile(const std::string& path, std::string_view contents, int* error = nullptr);
