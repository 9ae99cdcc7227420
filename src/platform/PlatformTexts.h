#pragma once

#include <string>
#include <string_view>

// The texts of the system layer that the user reads: whole messages and the pieces a message is
// built from around a name, a number or a reason. Arrays of char, not string views, so that each
// joins a std::string with + as a literal does. File errors are in FileTexts.h.
namespace platform::texts {

// The Apache include that the registration rewrites.
inline constexpr char PathNotAbsolute[] = "不是绝对路径";
inline constexpr char PathHasUnsafeCharacters[] = "含有不能写入 Apache 配置的字符";
inline constexpr char FilterNameOpen[] = "过滤器名“";
inline constexpr char FilterNameNotAModuleName[] = "”不能用作 Apache 的模块名";
inline constexpr char FilterOpen[] = "过滤器“";
inline constexpr char FilterPathClose[] = "”的路径";
inline constexpr char ProgramFolderPath[] = "程序文件夹的路径";
inline constexpr char DefenseUsesItsOwnFolder[] = "，防御组件使用它自己所在文件夹中的文件";
inline constexpr char IncludeNotRegularClose[] = "”不是普通文件（可能是一个链接），没有写入。";
inline constexpr char CannotReadOpen[] = "无法读取“";
inline constexpr char CloseQuoteColon[] = "”：";
inline constexpr char IncludeNotOursClose[] = "”不是本控制台生成的文件，没有覆盖它。";
inline constexpr char CannotWriteOpen[] = "无法写入“";

// Paths Apache takes code or settings from as root: who else could change them.
inline constexpr char PartOwnedByOpen[] = "”属于另一个用户（uid ";
inline constexpr char PartOwnedByClose[] = "），该用户可以替换它";
inline constexpr char PartWritableByOthers[] = "”可被它的组或其他用户写入";
inline constexpr char PartStickyWritable[] = "”是所有用户都能放入文件的文件夹";
inline constexpr char PartTooManyLinks[] = "”中的符号链接层数过多";
inline constexpr char CannotCheckOpen[] = "无法检查“";
inline constexpr char NotOnlyAdministrator[] = "不安全（Apache 以 root 身份读取它）：";
inline constexpr char FilterSettingsClose[] = "”的配置文件";
inline constexpr char NotWritten[] = "，没有写入。";

// The metabase store and its objects.
inline constexpr char IncludeNotUpdated[] = "元数据库已保存，但 Apache 的配置文件没有更新：";
inline constexpr char IncludeLeftOutOpen[] = "元数据库已保存，但 Apache 的配置文件";
inline constexpr char IncludeLeftOutFilters[] = "略去了以下过滤器：";
inline constexpr char PropertyName[] = "属性名";
inline constexpr char IsInvalid[] = "无效。";
inline constexpr char ObjectName[] = "对象名";
inline constexpr char NoSuchObject[] = "元数据库中没有对象";
inline constexpr char Object[] = "对象";
inline constexpr char ObjectClassIs[] = "的类别是 ";
inline constexpr char ObjectClassIsNot[] = "，不是 ";
inline constexpr char CannotCreateObject[] = "无法创建对象";
inline constexpr char InvalidNameOrClass[] = "：名称或类别无效。";
inline constexpr char ExistsAlready[] = "已经存在。";
inline constexpr char MetabaseFile[] = "元数据库文件";
inline constexpr char CannotBeParsed[] = "无法解析：";
inline constexpr char FileLeftAsItWas[] = "。文件保持原样，请修正后再试。";
inline constexpr char MetabasePath[] = "元数据库路径";
inline constexpr char CannotConnectToComputer[] = "无法连接到计算机";
inline constexpr char OnlyThisComputer[] = "：只能管理本机的 Web 服务器。";
inline constexpr char CannotReadMetabase[] = "无法读取元数据库文件";
inline constexpr char ReadOnlyNotSaved[] = "是只读的，更改没有保存。";
inline constexpr char GoneNotSaved[] = "已不在元数据库中，更改没有保存。";
inline constexpr char CannotWriteMetabase[] = "无法写入元数据库";
inline constexpr char KeptChangingNotSaved[] = "在保存时不断被另一个程序修改，更改没有保存。";
inline constexpr char NotAnAppPool[] = "不是应用程序池，不支持回收。";
inline constexpr char AppPool[] = "应用程序池";
inline constexpr char GoneFromMetabase[] = "已不在元数据库中。";
inline constexpr char AppPoolStopped[] = "已停止，无法回收。";
inline constexpr char StateOf[] = "的状态";
inline constexpr char StateUnknownNoRecycle[] = "未知，无法回收。";
inline constexpr char ReloadCommandOf[] = "的重新加载命令";
inline constexpr char NoReloadCommand[] =
    "没有任何应用程序池配置了重新加载命令（ReloadCommand），Web 服务器没有重新加载设置。"
    "请在元数据库中为应用程序池设置它，例如 \"/usr/sbin/apachectl graceful\"。";

// Where a metabase file cannot be read: "第 N 行" and what is wrong on it.
inline constexpr char LineOpen[] = "第 ";
inline constexpr char LineClose[] = " 行";
inline constexpr char QuoteInsideUnquotedValue[] = "的值含有引号，却没有以引号开始";
inline constexpr char EscapeNeedsTwoHexDigits[] = "的 \\x 后面需要两位十六进制数字";
inline constexpr char UnknownEscape[] = "含有未知的转义符 \\";
inline constexpr char QuoteNotClosed[] = "的引号没有结束";
inline constexpr char TextAfterClosingQuote[] = "在结束引号后面还有文字";
inline constexpr char ObjectPathMissingBracket[] = "的对象路径缺少 ]";
inline constexpr char ObjectPathInvalid[] = "的对象路径无效";
inline constexpr char DuplicateObject[] = "重复了已有的对象 ";
inline constexpr char NeitherObjectNorProperty[] = "既不是对象路径，也不是“名称 = 值”";
inline constexpr char PropertyNameInvalid[] = "的属性名无效";
inline constexpr char PropertyOutsideObject[] = "的属性不属于任何对象";
inline constexpr char DuplicateProperty[] = "重复了属性 ";

// The metabase file and its lock.
inline constexpr char MetabaseNotFound[] = "找不到元数据库文件";
inline constexpr char MetabaseNotFoundHint[] =
    "。请检查 Web 服务器是否已安装，或用环境变量 TESVO_METABASE 指定它的位置。";
inline constexpr char CannotOpenMetabase[] = "无法打开元数据库文件";
inline constexpr char MetabaseNotRegular[] = "不是普通文件。";
inline constexpr char MetabaseTooLarge[] = "超过 16 MB，不像是元数据库。";
inline constexpr char BeingChangedTryLater[] = "正在被另一个程序修改，请稍后再试。";
inline constexpr char MetabaseLockFile[] = "元数据库的锁文件";
inline constexpr char LockIsALink[] = "是一个链接，没有使用它。请删除它后再试。";
inline constexpr char CannotLockMetabase[] = "无法锁定元数据库";
inline constexpr char LockNotRegular[] = "不是普通文件。请删除它后再试。";
inline constexpr char LockOpenToOthers[] = "可以被其他用户占用，而且无法替换。请删除它后再试。";
inline constexpr char MetabaseLockedOpen[] = "元数据库正被另一个程序修改（";
inline constexpr char MetabaseLockedClose[] = " 已锁定），请稍后再试。";

// Commands the console runs and waits for.
inline constexpr char Seconds[] = " 秒";
inline constexpr char Milliseconds[] = " 毫秒";
inline constexpr char OutputOver[] = "命令的输出超过 ";
inline constexpr char MegabytesEnded[] = " MB，已终止";
inline constexpr char CommandWithin[] = "命令在 ";
inline constexpr char NotEndedEnded[] = "内没有结束，已终止";

// The system's counters.
inline constexpr char CannotReadProcStat[] = "无法读取 /proc/stat: ";
inline constexpr char ProcStatUnknown[] = "/proc/stat 的格式无法识别";
inline constexpr char CannotReadProcessTable[] = "无法读取进程表: ";

// Starting a program.
inline constexpr char NulInArgument[] = "参数中含有空字符，无法传给程序";
inline constexpr char NoProgramToStart[] = "没有要启动的程序";
inline constexpr char ProgramNotFoundOpen[] = "系统找不到指定的文件。 (";
inline constexpr char CannotStartProcess[] = "无法启动新进程: ";

// The web server: its status page and its commands.
inline constexpr char StatusPageTooSlow[] = "Web 服务器的状态页没有及时回答";
inline constexpr char CannotStartNoPipe[] = "无法启动：无法创建管道。";
inline constexpr char CannotStart[] = "无法启动：";
inline constexpr char Within[] = "在 ";
inline constexpr char SecondsNotEnded[] = " 秒内没有结束。";
inline constexpr char FailedExitCode[] = "失败（退出码 ";
inline constexpr char CloseParenFullStop[] = "）。";
inline constexpr char EndedBySignal[] = "被信号 ";
inline constexpr char SignalEnded[] = " 终止。";
inline constexpr char ResultUnknown[] = "的结果无法得知。";
inline constexpr char ConfigTestOpen[] = "Web 服务器的配置检查（";
inline constexpr char CloseParen[] = "）";
inline constexpr char ConfigHasErrors[] = "Web 服务器的配置有错误，没有重新加载或重新启动它：";
inline constexpr char NoRestartCommand[] =
    "没有配置 Web 服务器的重新启动命令，Web 服务器没有重新启动。请在元数据库的 [W3SVC] 中设置 "
    "RestartCommand（例如 \"/usr/sbin/apachectl restart\"），或设置环境变量 "
    "TESVO_IISRESET_COMMAND。";
inline constexpr char StatusPageNoWorkers[] = "Web 服务器的状态页没有给出工作线程数";
inline constexpr char StatusAddressNotLoopback[] = "状态页地址不是本机回环地址上的 http 地址: ";
inline constexpr char CannotStartHttpRequest[] = "无法初始化 HTTP 请求";
inline constexpr char CannotReadStatusPage[] = "无法读取 Web 服务器的状态页: ";
inline constexpr char StatusPageAnswered[] = "Web 服务器的状态页回答了 HTTP ";

// Punctuation around names and between parts of a message.
inline constexpr char OpenQuote[] = "“";
inline constexpr char CloseQuote[] = "”";
inline constexpr char Colon[] = "：";
inline constexpr char Semicolon[] = "；";
inline constexpr char FullStop[] = "。";

/// `name` in the quotation marks the messages put around a name.
inline std::string Quoted(std::string_view name) {
    return OpenQuote + std::string(name) + CloseQuote;
}

// The configuration file (profile) the console reads and writes key by key.
inline constexpr char BlankSectionOrKey[] = "节名或键名为空。";
inline constexpr char ProfileWouldBeTooLarge[] = "保存后文件将大于 16 MiB。";
inline constexpr char ProfileIsALink[] = "该路径是一个链接，不是普通文件。";
inline constexpr char ProfileNotRegular[] = "该路径不是普通文件（可能是管道、设备或文件夹）。";
inline constexpr char ProfileTooLarge[] = "文件大于 16 MiB。";

// The clients the running defense has locked out, and the requests to let one in again.
inline constexpr char LockedListMissing[] = "防御组件没有在运行（找不到近期的锁定名单）：";
inline constexpr char NotAnAddress[] = "不是有效的IP地址：";
inline constexpr char NotLocked[] = "该地址目前没有被锁定：";
inline constexpr char UnbanFolderUnusable[] = "无法写入解除锁定请求：";
inline constexpr char UnbanNotTaken[] = "防御组件没有在 5 秒内处理解除锁定请求（请求已撤回）：";
inline constexpr char UnbanStillListed[] = "防御组件已处理请求，但该地址仍在锁定名单中：";

}  // namespace platform::texts
