#pragma once
// Small path helpers for labels, titles and the default folder.
#include <string>

namespace shell {

// File name without drive, folder and extension ("C:\WORK\LINE2.KWD(05)" -> "LINE2").
std::string BaseName(const std::string& path);
// Drive and folder without the trailing separator ("/work/a.kwd" -> "/work").
std::string FolderOf(const std::string& path);
// The path in upper case (ASCII letters only, as station keys keep them).
std::string UpperPath(std::string path);
// Whether a station of the project at `path` can be kept in the settings file and found again
// there after a restart (its key holds no '=' or line break).
bool StationPathStorable(const std::string& path);

}  // namespace shell
