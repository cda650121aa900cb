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

}  // namespace shell
