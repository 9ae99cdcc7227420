#pragma once

#include <string_view>

// The texts of the maker's web service and of the news panel, word for word.
namespace web::texts {

// Addresses on the maker's web host.
inline constexpr std::string_view NewsPath = "/ad/news.asp?rnum=";
inline constexpr std::string_view LookupPath = "/api/api_getip.asp";
inline constexpr std::string_view ReportPath = "/smsapi/cc_api.asp?m=";
inline constexpr std::string_view ReportTimeKey = "&t=";
inline constexpr std::string_view ReportActionKey = "&c=";
inline constexpr std::string_view NoHardwareAddress = "00:00:00:00:00:00";

// The news request's headers.
inline constexpr std::string_view NewsUserAgentPrefix = "Tesvo_CC_Ad_[";
inline constexpr std::string_view NewsUserAgentVersion = "Ver";
inline constexpr std::string_view NewsUserAgentSuffix = "]";
inline constexpr std::string_view NoCache = "no-cache";

// The news reply.
inline constexpr std::string_view RecordSeparator = "##";
inline constexpr std::string_view UrlKey = "news_url=";
inline constexpr std::string_view TitleKey = "news_title=";
inline constexpr std::string_view TimeKey = "news_addtime=";
inline constexpr std::string_view ValueEnd = "|";
inline constexpr std::string_view TitleBullet = "¤ ";
inline constexpr std::string_view Ellipsis = "...";
inline constexpr std::string_view DateOpen = " [";
inline constexpr std::string_view DateClose = "]";

// The news panel.
inline constexpr std::string_view PanelCaption = "Tesvo最新消息";
inline constexpr std::string_view StatusDesign = "系统信息.";
inline constexpr std::string_view StatusWaiting = "系统信息";
inline constexpr std::string_view StatusNotSent = "网络连接失败..";
inline constexpr std::string_view StatusHoverError = "发生错误,网络数据获取失败";
inline constexpr std::string_view HoverErrorTipPrefix = "发生错误:";
inline constexpr std::string_view NewsDesignCaption = "新闻";  // followed by 1 to 5
inline constexpr std::string_view NoSuchItem = "下标越界";
inline constexpr std::string_view EmptyTime = "无效的过程调用或参数";

// The processor chart's title on the system page, with the server's public address.
inline constexpr std::string_view ChartTitleBare = "IIS的CPU使用曲线图";
inline constexpr std::string_view ChartTitleOpen = "[";
inline constexpr std::string_view ChartTitleClose = "]";

}  // namespace web::texts
