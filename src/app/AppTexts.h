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
// Printed when window mode is asked for without a display; the unattended uninstall still works.
inline constexpr std::string_view NoDisplay =
    "没有可用的图形显示（未设置 DISPLAY 或 WAYLAND_DISPLAY），无法打开窗口。请在图形桌面中启动本程序；"
    "无人值守卸载请使用 /d 参数。";

// What "/s" and "/d" did and the one step left, printed to the standard output when they end.
inline constexpr std::string_view InstallDone = "安装完成：";
inline constexpr std::string_view PermissionsStarted =
    "- 文件夹权限：已运行 cacls（程序文件夹 everyone:r，log 文件夹 everyone:c）";
inline constexpr std::string_view PermissionsNotSet = "- 文件夹权限：未设置（";
inline constexpr std::string_view FilterRegistered = "- 过滤器：已注册到元数据库";
inline constexpr std::string_view FilterAlreadyRegistered = "- 过滤器：已在元数据库中注册，没有改动";
inline constexpr std::string_view FilterNotRegistered = "- 过滤器：未注册（";
inline constexpr std::string_view ComponentFileMissing = "过滤器组件不存在：";
inline constexpr std::string_view IncludeWritten = "- Apache 配置文件：";
inline constexpr std::string_view IncludeLoadsComponent = "（Apache 重新加载或重新启动时按它载入防御组件）";
inline constexpr std::string_view SwitchOn = "- 防御开关：已开启（IsTesvoCom=1）";
inline constexpr std::string_view SwitchNotWritten = "- 防御开关：未能写入（";
inline constexpr std::string_view ServerRestarted = "- Web 服务器：已重新启动";
inline constexpr std::string_view ServerNotRestarted = "- Web 服务器：重新启动失败（";
inline constexpr std::string_view CloseParen = "）";
inline constexpr std::string_view InstallStepLeft =
    "还需一步：Apache 的配置包含上面的配置文件后才会载入防御组件。若尚未包含，请把下面一行写入 "
    "/etc/apache2/conf-available/tesvo_cc.conf，再执行 a2enconf tesvo_cc && apachectl graceful：";
inline constexpr std::string_view IncludeLinePrefix = "  IncludeOptional \"";
inline constexpr std::string_view IncludeLineSuffix = "\"";
inline constexpr std::string_view InstallStepIfIncluded =
    "若已包含（apachectl -M 列出 tesvo_cc_module），则无需其他操作。";
// The same step when the store's web server commands are nginx's: its two include files, linked
// where Debian's nginx includes files in its main context and in its http block.
inline constexpr std::string_view NginxStepLeft =
    "还需一步：nginx 的配置包含下面两个文件后才会载入防御组件。若尚未包含，请执行：";
inline constexpr std::string_view NginxLinkMain = "  ln -s \"";
inline constexpr std::string_view NginxLinkMainTarget = "\" /etc/nginx/modules-enabled/50-tesvo-cc.conf";
inline constexpr std::string_view NginxLinkHttp = "  ln -s \"";
inline constexpr std::string_view NginxLinkHttpTarget = "\" /etc/nginx/conf.d/tesvo_cc.conf";
inline constexpr std::string_view NginxTestAndReload = "  nginx -t && nginx -s reload";
inline constexpr std::string_view NginxStepIfIncluded =
    "若已包含（nginx -T 列出 tesvo_cc_config_file），则无需其他操作。";
inline constexpr std::string_view UninstallDone =
    "卸载完成：过滤器已从元数据库的加载顺序中移除，Apache 配置文件 ";
inline constexpr std::string_view UninstallIncludeEmptied = " 已不再载入防御组件。";
inline constexpr std::string_view UninstallStepLeft =
    "还需一步：正在运行的 Apache 仍载有防御组件，请执行 apachectl "
    "graceful（或在控制台中按“应用设置”）使其卸载。";
inline constexpr std::string_view UninstallNothing =
    "卸载：过滤器本未在元数据库中注册，没有改动，也无需其他操作。";
inline constexpr std::string_view UninstallFailed = "卸载失败：";

// The permission commands of install mode, kept as the Windows tool takes them.
inline constexpr std::string_view AclToolName = "cacls.exe";
inline constexpr std::string_view ReadForEveryone = " /t /e /p everyone:r";
inline constexpr std::string_view ChangeForEveryone = " /t /e /p everyone:c";

// The chrome of the window.
inline constexpr std::string_view LogoTip = "Tesvo CC防御软件";
inline constexpr std::string_view VersionDesign = "Ver0.9.9";
inline constexpr std::string_view LeftBottomDesign = "Tesvo精品软件";
inline constexpr std::string_view LeftBottomTip = "IIS消耗占CPU总消耗的百分数";

// The menu, indexed like the pages: caption (inner blanks kept), tooltip, and the English
// subtitle of the page's title picture.
struct MenuEntry {
    std::string_view objectName;
    std::string_view caption;
    std::string_view tooltip;
    std::string_view title;
    std::string_view subtitle;
};
inline constexpr MenuEntry Menu[] = {
    {"Label_Main", "系 统 简 介", "TesvoCC防御系统简介", "系统简介", "System introduction"},
    {"Label_System", "系 统 设 置", "TesvoCC防御系统设置", "系统设置", "System settings"},
    {"Label_Rule", "规 则 设 置", "TesvoCC防御规则设置", "规则设置", "Rule settings"},
    {"Label_WhiteList", "白名单 设置", "TesvoCC防御白名单设置", "白名单设置", "White lists"},
    {"Label_BlackList", "黑名单 设置", "TesvoCC防御黑名单设置", "黑名单设置", "Black lists"},
    {"Label_Spider", "放 行 蜘 蛛", "TesvoCC防御蜘蛛白名单", "放行蜘蛛", "Crawlers let through"},
    {"Label_Log", "日 志 分 析", "TesvoCC防御日志分析", "日志分析", "Defense log"},
};

// The introduction page (design captions, then the texts that start-up writes).
inline constexpr std::string_view AboutTitleDesign = "欢迎使用TesvoCC防御软件";
inline constexpr std::string_view AboutDesign = "欢迎使用Tesvo CC防御软件。";
inline constexpr std::string_view About2Design = "介绍";
inline constexpr std::string_view GetUrlCaption = "了解更多精品软件...";

inline constexpr std::string_view AboutTitle = "欢迎使用TesvoCC防御系统";
inline constexpr std::string_view About =
    "\r\n"
    "   本软件专门针对流行而头疼的CC攻击而开发,免费使用,没有任何功能限制。\r\n"
    "\r\n"
    "软件功能：\r\n"
    "  1、防御肉机、代理：自动检测通过肉机、代理对服务器发起的攻击,占用资源少；\r\n"
    "  2、规则灵活：灵活的规则设置,适合不同服务器的防御要求；\r\n"
    "  3、攻击转移：可以设置对被攻击页面的重定向,避开攻击；\r\n"
    "  4、白名单：对信任的IP(段)或URL随意访问；\r\n"
    "  5、黑名单：阻止源于某个URL的请求,以及对某个URL的请求；\r\n"
    "  6、放行蜘蛛：避免了网站因被CC攻击导致的搜索引擎无法收录的情况；\r\n"
    "  7、日志分析：方便实时查看被攻击拦截日志。\r\n"
    "\r\n"
    "运行环境：Windows Server 2003(IIS6.0),其余操作系统可能会有部分功能限制。";
inline constexpr std::string_view About2 = "\r\n  欢迎使用TesvoCC防御系统！";

// "/locked" and "/unban ADDRESS" from the command line.
inline constexpr std::string_view LockedUnlistedPrefix = "另有 ";
inline constexpr std::string_view LockedUnlistedSuffix = " 个被锁定的地址未列出（名单已满）";
inline constexpr std::string_view UnbanDone = "已解除锁定：";

}  // namespace app::texts
