#pragma once

#include <string_view>

// Values the whole system shares. The program folder is not here: it is read once from the
// platform at start-up and handed to whoever builds a path (see common/ProgramPaths.h).
namespace common {

inline constexpr std::string_view ProgramTitle = "TesvoCC防御系统";
inline constexpr std::string_view ProgramVersion = "1.0.2";
inline constexpr std::string_view FilterName = "tesvo_cc";

// Fixed names of the files beside the program. The component's file is named as the platform names
// a loadable library (platform::LibraryFileName): "tesvo_cc.so" on Linux.
inline constexpr std::string_view ComponentFileName = "tesvo_cc.dll";
inline constexpr std::string_view ConfigFileName = "tesvo_cc.ini";
inline constexpr std::string_view LogFolderName = "log";
inline constexpr std::string_view LogFileName = "tesvo_cc.log";
// The figures the defense component publishes for the monitor about once a second.
inline constexpr std::string_view FiguresFileName = "tesvo_cc.figures";
/// Beside the figures file: the clients locked now, and the folder of unban requests.
inline constexpr std::string_view LockedListFileName = "tesvo_cc.locked";
inline constexpr std::string_view UnbanFolderName = "unban";

}  // namespace common
