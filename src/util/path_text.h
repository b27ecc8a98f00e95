// How a file's path travels as text: to the page, in the database, back to the file system.
//
// JSON and the page hold Unicode text, and a Linux file name is any bytes: a name in a legacy
// code page (Hebrew in Windows-1255 on an old disc) is not UTF-8 and would arrive mangled,
// naming no file. A path that is valid UTF-8 travels as it is; any other travels as a file URI
// ("file:///media/old/%E9%F9%F8.wav"), which no absolute path can be mistaken for, since
// those start with "/".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace sorvane::util {

// The path as it is when it is valid UTF-8; else, for an absolute path, its file URI with
// every byte but letters, digits and "-._~/" percent-encoded; else (a relative path that is
// not UTF-8, which no caller sends) the text with invalid bytes replaced by U+FFFD.
std::string path_to_text(const std::filesystem::path& path);

// The path that `text` stands for: the bytes of a file URI with an empty or "localhost" host
// (every %XX decoded), else the text's own bytes.
std::filesystem::path path_from_text(std::string_view text);

}  // namespace sorvane::util
