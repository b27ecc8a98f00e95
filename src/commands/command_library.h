// The command library: the pre-built searches the interface's command browser offers, kept in
// the program as one JSON document (config/command_library.json). The back end never reads it;
// get_commands hands the text over unchanged and the interface parses it.
#pragma once

#include <string_view>

namespace sorvane::commands {

// The document's exact bytes, final line break included.
std::string_view command_library_document();

}  // namespace sorvane::commands
