// The answer to one request for a registered file: its headers, the byte ranges asked for, and
// a body read from the file a chunk at a time, each once the socket has taken the one before.
#pragma once

#include <libsoup/soup.h>

#include <filesystem>
#include <string>

namespace sorvane::platform {

void refuse(SoupServerMessage* message, guint status);

// Answers GET and HEAD; `boundary` separates the parts of an answer to several ranges.
void serve_file(const std::string& boundary, SoupServerMessage* message, const std::filesystem::path& path);

}  // namespace sorvane::platform
