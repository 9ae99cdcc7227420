#pragma once

#include <string_view>

// The filter configuration's own texts, word for word.
namespace config::texts {

// The end of every save.
inline constexpr std::string_view Saved = "保存完毕！";
inline constexpr std::string_view SavedTitle = "保存信息";
// A save that could not write: the file and the system's reason follow.
inline constexpr std::string_view SaveFailed = "保存失败！无法写入文件：";
inline constexpr std::string_view SaveFailedReason = "原因：";
// After a save that stored a number the defense cannot use: one line per number, then its label,
// the value, its range and the fallback the defense takes instead.
inline constexpr std::string_view UnusableNumbers = "以下数值防御组件无法使用，将按默认值执行：";
inline constexpr std::string_view UnusableNumberValue = "：“";
inline constexpr std::string_view UnusableNumberRange = "”不是 ";
inline constexpr std::string_view UnusableNumberTo = " 到 ";
inline constexpr std::string_view UnusableNumberFallback = " 的整数，按 ";
inline constexpr std::string_view UnusableNumberEnd = " 执行。";
inline constexpr std::size_t UnusableNumberQuoted = 20;  // characters of the value quoted at most
inline constexpr std::string_view UnusableNumberCut = "…";

// The configuration file exists but cannot be used (a link, a pipe, too large, unreadable): the
// file and the system's reason follow.
inline constexpr std::string_view ConfigUnusable = "配置文件无法读取，设置将显示为空且不能保存：";

// Before a save that holds characters code page 936 cannot store: the characters follow the first
// line, each with its code, then the choice.
inline constexpr std::string_view UnstorableHeading = "以下字符无法以简体中文编码（GBK）保存：";
inline constexpr std::string_view UnstorableMoreBefore = "……共 ";
inline constexpr std::string_view UnstorableMoreAfter = " 个字符";
inline constexpr std::string_view UnstorableChoice =
    "保存后它们将变为“?”。仍然保存吗？\r\n选“否”返回修改，不保存。";
inline constexpr std::size_t UnstorableListed = 20;

// The rule page.
inline constexpr std::string_view WholeTypeWarning = "已经开启全文件监控，可能导致系统占用资源过多。";
inline constexpr std::string_view WholeTypeWarningTitle = "全文件监控开启";
inline constexpr std::string_view RedirectScheme = "http://";
inline constexpr std::size_t RedirectUrlMaxCharacters = 100;

inline constexpr std::string_view RuleFrame = "规则设置";
inline constexpr std::string_view RefuseAllAgent = "拦截所有代理访问";
inline constexpr std::string_view FileTypeFrame = "文件类型选择";
inline constexpr std::string_view WholeTypeNo = "指定文件类型";
inline constexpr std::string_view WholeTypeYes = "所有文件类型，不推荐使用";
inline constexpr std::string_view ParameterFrame = "参数设置";
inline constexpr std::string_view ServerPower = "1、防御性能指数";
inline constexpr std::string_view RefuseSeconds = "2、系统解锁时间";
inline constexpr std::string_view Seconds = "秒。";
inline constexpr std::string_view MaxIpHits = "3、单 IP 连接数";
inline constexpr std::string_view MaxIpHitsNote = "避免恶意刷新。";
inline constexpr std::string_view Redirect = "将拦截页面请求定位：";
inline constexpr std::string_view RedirectTip = "选中后，会将被攻击页面导向如下URL，否则就显示拦截信息。";
inline constexpr std::string_view RedirectUrlTip = "URL，100字符以内";
inline constexpr std::string_view Challenge = "挑战代替拦截";
inline constexpr std::string_view ChallengeTip =
    "选中后，超过限制的浏览器先领取通行证（Cookie）再回到原页面，同一 IP 后的每个浏览器单独计数；"
    "不保存 Cookie 的客户端照常被拦截。";
inline constexpr std::string_view ChallengeSeconds = "通行证有效";
inline constexpr std::string_view ChallengeSecondsUnit = "秒";
inline constexpr std::string_view ChallengePerMinute = "每 IP 每分钟发放";
inline constexpr std::string_view ChallengePerMinuteUnit = "张";
inline constexpr std::string_view Ipv6Prefix = "4、IPv6 计数前缀 /";
inline constexpr std::string_view Ipv6PrefixTip =
    "IPv6 地址按前缀计数（48 到 128 位）；同一 /56 内多个前缀被锁定时，整个 /56（以至 /48）一并锁定。";
inline constexpr std::string_view RedirectUrlDesign = "http://www.tesvo.example/404.html";
inline constexpr std::string_view Save = "保 存";

// The list pages.
inline constexpr std::string_view EntryCountSuffix = " 个";
inline constexpr std::string_view WhiteFrame = "白名单设置";
inline constexpr std::string_view WhiteUrl = "URL白名单:";
inline constexpr std::string_view WhiteIp = "IP白名单:";
inline constexpr std::string_view BlackFrame = "黑名单设置";
inline constexpr std::string_view RefererUrl = "来路URL黑名单:";
inline constexpr std::string_view BlackIp = "IP黑名单:";
inline constexpr std::string_view Spiders = "请输入蜘蛛特征，支持加法规则：";

// The log page.
inline constexpr std::string_view RecordCountSuffix = " 条";
inline constexpr std::string_view LogHeading = "以下是CC防御日志：";
inline constexpr std::string_view ClearLog = "清 空";
inline constexpr std::string_view ClearLogQuestion = "确定要清空CC防御日志数据吗？";
// A log that exists but cannot be read: the file and the reason (SaveFailedReason) follow.
inline constexpr std::string_view LogUnreadable = "无法读取日志文件，为保护日志，本页不能保存：";
// A log larger than the console reads: the megabytes shown go between the two parts.
inline constexpr std::string_view LogCutHead = "日志文件过大，本页只显示了它的前 ";
inline constexpr std::string_view LogCutTail =
    " MB。为免用不完整的日志覆盖整个文件，本页不能保存；可以清空日志。";
// Saving over records the filter wrote after the log was loaded.
inline constexpr std::string_view LogChangedQuestion =
    "日志文件在加载之后又写入了新的记录，保存将覆盖这些记录。\r\n确定要保存吗？";
// The log box's context menu.
inline constexpr std::string_view MenuCut = "剪切(&T)";
inline constexpr std::string_view MenuCopy = "复制(&C)";
inline constexpr std::string_view MenuPaste = "粘贴(&P)";
inline constexpr std::string_view MenuSelectAll = "全选(&A)";

}  // namespace config::texts
