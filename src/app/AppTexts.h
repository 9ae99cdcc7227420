#pragma once

#include <string_view>

// The application shell's own texts, word for word.
namespace app::texts {

inline constexpr std::string_view AlreadyRunningSuffix = " 已经在运行...";
inline constexpr std::string_view LoadErrorPrefix = "加载出现错误:";
inline constexpr std::string_view ComponentMissing = "过滤器组件不存在，请确定安装是否正确。";
inline constexpr std::string_view ConfigMissing = "配置文件不存在，请确定安装是否正确。";
inline constexpr std::string_view PermissionsFailed = "文件夹权限失败，可能需要手动设置";
inline constexpr std::string_view VersionPrefix = "Ver";
inline constexpr std::string_view CaptionSeparator = " - ";
inline constexpr std::string_view UninstallReport = "卸载CC防御Ver";
inline constexpr std::string_view InstallReport = "安装CC防御Ver";

// The permission commands of install mode, kept as the Windows tool takes them.
inline constexpr std::string_view AclToolName = "cacls.exe";
inline constexpr std::string_view ReadForEveryone = " /t /e /p everyone:r";
inline constexpr std::string_view ChangeForEveryone = " /t /e /p everyone:c";

}  // namespace app::texts
