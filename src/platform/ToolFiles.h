#pragma once

#include <string>
#include <string_view>

namespace platform {

/// The file name under which this platform keeps a system tool that the console knows by its
/// Windows name: "cacls.exe" is "cacls" on POSIX systems, where programs carry no extension.
std::string ToolFileName(std::string_view windowsName);

/// The file name under which this platform keeps a loadable library that the console knows by its
/// Windows name: "tesvo_cc.dll" is "tesvo_cc.so" on POSIX systems.
std::string LibraryFileName(std::string_view windowsName);

}  // namespace platform
