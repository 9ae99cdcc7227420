#pragma once

#include <string_view>

// The filter lifecycle's texts and metabase names, word for word.
namespace iis::texts {

// Metabase paths, class and properties of the filter registration and the application pools.
inline constexpr std::string_view FiltersPath = "IIS://LocalHost/W3SVC/Filters";
inline constexpr std::string_view AppPoolsPath = "IIS://localhost/W3SVC/AppPools";
inline constexpr std::string_view FilterClass = "IIsFilter";
inline constexpr std::string_view FilterLoadOrder = "FilterLoadOrder";
inline constexpr std::string_view FilterPath = "FilterPath";
inline constexpr std::string_view FilterDescription = "FilterDescription";
inline constexpr std::string_view FilterEnabled = "FilterEnabled";
inline constexpr std::string_view ComponentDescription = "TesvoCC防御组件";

// Failure prefixes.
inline constexpr std::string_view UnloadFailurePrefix = "ApiUnloadFilter:";
inline constexpr std::string_view ApplyErrorPrefix = "应用错误：";

// The system page's frame, buttons and their messages, and its usage notes.
inline constexpr std::string_view SystemFrame = "系统设置";
inline constexpr std::string_view SystemNotes =
    "简要说明:\r\n"
    "\r\n"
    "1、如果当前TCP连接数远远超出正常范围,可能就是CC攻击；\r\n"
    "\r\n"
    "2、部分服务器可能无法获取当前IIS连接数。";
inline constexpr std::string_view RepairCaption = "系统修复";
inline constexpr std::string_view IisResetCaption = "重启IIS";
inline constexpr std::string_view ApplyCaption = "应用设置";
inline constexpr std::string_view DryRunCaption = "试运行中";
inline constexpr std::string_view DryRunTip = "CCLogOnlyFlag=1：只记录将被拦截的请求，不拦截任何请求";
// The view of clients locked now, opened from the link under the system page's notes.
inline constexpr std::string_view LockedLinkCaption = "查看当前锁定的IP";
inline constexpr std::string_view LockedTitle = "当前锁定的IP";
inline constexpr std::string_view LockedColumnAddress = "IP地址";
inline constexpr std::string_view LockedColumnRule = "规则";
inline constexpr std::string_view LockedColumnPage = "页面";
inline constexpr std::string_view LockedColumnSeconds = "剩余秒数";
inline constexpr std::string_view LockedCountPrefix = "当前共锁定 ";
inline constexpr std::string_view LockedCountSuffix = " 个IP。";
inline constexpr std::string_view LockedUnlistedPrefix = "其中 ";
inline constexpr std::string_view LockedUnlistedSuffix = " 个未列出（名单已满）。";
inline constexpr std::string_view UnbanCaption = "解除锁定";
inline constexpr std::string_view CloseCaption = "关 闭";
inline constexpr std::string_view UnbanRunning = "正在解除锁定...";
inline constexpr std::string_view UnbanDonePrefix = "已解除锁定 ";
inline constexpr std::string_view UnbanDoneSuffix = " 个IP。";
inline constexpr std::string_view ProcessingCaption = "处理中...";
inline constexpr std::string_view ApplyDone = "应用顺利完成，配置将立即生效！";
inline constexpr std::string_view RepairDone = "修复和应用顺利完成，配置将立即生效！";
inline constexpr std::string_view IisResetQuestion = "确定重新启动IIS吗？";
inline constexpr std::string_view IisResetTitle = "IIS重新启动确认";
// "cmd.exe " + " /c" + " iisreset": two blanks follow "cmd.exe".
inline constexpr std::string_view IisResetCommand = "cmd.exe  /c iisreset";
// The restart's outcome, shown in a box after the stand-in's own words.
inline constexpr std::string_view IisResetFailedPrefix = "重启IIS失败：";
/// The repair could not register the filter; the recycling still runs.
inline constexpr std::string_view RepairRegisterFailedPrefix = "注册过滤器失败：";
inline constexpr std::string_view IisResetExitCode = "iisreset 退出码 ";
inline constexpr std::string_view IisResetOutcomeUnknown = "iisreset 已结束，结果未知。";

// The defense switch and the registration watchdog.
inline constexpr std::string_view SwitchOnCaption = "系统已开启";
inline constexpr std::string_view SwitchOffCaption = "系统已关闭";
inline constexpr std::string_view SwitchOffQuestion = "是否要关闭CC防御功能？";
inline constexpr std::string_view RepairQuestion = "检测到系统未被正确配置，请问是否需要修复？";
inline constexpr std::string_view RepairQuestionTitle = "系统修复询问";

}  // namespace iis::texts
