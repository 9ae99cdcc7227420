/*
 * Holds every text and command line the monitor uses. The census runs TcpListCommand. IisCounters
 * keeps only the counter instance whose name equals TotalInstance. MonitorCycle picks ProcessIis6
 * or ProcessIis5 according to the server-version flag. The panel compares a label's text with
 * FarmConnected to choose its colour.
 */
#pragma once

#include <string_view>

// The server monitor's own texts and command lines, word for word.
namespace monitor::texts {

// Connection census.
inline constexpr std::string_view TcpListCommand = "netstat -an -p TCP";
inline constexpr std::string_view ErrorTitle = "错误";
inline constexpr std::string_view PipeFailedPrefix = "无法创建管道:";
inline constexpr std::string_view StartFailed = "无法启动新进程";
inline constexpr std::string_view RunFailedPrefix = "GetCmdData:";

// Web service counters and processor sampling.
inline constexpr std::string_view TotalInstance = "_Total";
// Used when the server-version flag is set; ProcessIis5 is used otherwise.
inline constexpr std::string_view ProcessIis6 = "w3wp";
inline constexpr std::string_view ProcessIis5 = "inetinfo";

// Pause and resume, and the performance-class refresh.
inline constexpr std::string_view Pause = "暂停";
inline constexpr std::string_view Resume = "开始";
inline constexpr std::string_view SetUp = "设置";
inline constexpr std::string_view SetUpTip = "打开IIS连接数查看";
inline constexpr std::string_view SetUpQuestion = "您是否要打开IIS连接数查看功能？";
// Run hidden by Cmd_SetWMI_Click, which does not wait for it to finish.
inline constexpr std::string_view SetUpCommand = "wmiadap.exe /f";
inline constexpr std::string_view SetUpFailedPrefix = "执行出错:";
// Shown for any figure that could not be read; the panel also uses "-" as the starting text of the
// defense component's figures.
inline constexpr std::string_view Unavailable = "-";

// Labels of the system page's monitor.
inline constexpr std::string_view CurrentTcpTitle = "当前TCP连接数";
inline constexpr std::string_view IdleTcpTitle = "空闲TCP连接数";
inline constexpr std::string_view HalfOpenTcpTitle = "半开TCP连接数";
inline constexpr std::string_view TotalTrafficTitle = "IIS总流量(MB)";
inline constexpr std::string_view CurrentIisTitle = "当前IIS连接数";
inline constexpr std::string_view MaxIisTitle = "最大IIS连接数";
inline constexpr std::string_view LockedClientsTitle = "当前锁定IP数";
inline constexpr std::string_view RefusedRequestsTitle = "已拦截请求数";
inline constexpr std::string_view IisCpuTitle = "IIS CPU使用率";
inline constexpr std::string_view AllCpuTitle = "总 CPU使用率";
inline constexpr std::string_view ChartTip = "IIS的CPU使用曲线";
inline constexpr std::string_view ChartTitle = "IIS的CPU使用曲线图";
// These two label the ends of the chart's scale; its maximum is 100.
inline constexpr std::string_view ScaleTop = "100";
inline constexpr std::string_view ScaleBottom = "0";
inline constexpr std::string_view ShareTip = "IIS消耗占CPU总消耗的百分数";

// The farm store's state, on a server of a farm that shares its counts.
inline constexpr std::string_view FarmConnected = "集群存储：已连接";
inline constexpr std::string_view FarmDisconnected = "集群存储：已断开";
inline constexpr std::string_view FarmFailOpenPrefix = "单机计数：";
inline constexpr std::string_view SecondsSuffix = " 秒";
inline constexpr std::string_view FarmBatchPrefix = "批次往返：";
inline constexpr std::string_view MicrosSuffix = " 微秒";
inline constexpr std::string_view MillisSuffix = " 毫秒";
inline constexpr std::string_view FarmTip = "本服务器与集群共享计数的状态：断开期间各服务器单独计数";

}  // namespace monitor::texts
