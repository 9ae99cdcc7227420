#pragma once

#include <string_view>

// The defense component's own texts: the block pages, the log record, and the notes it leaves in
// the web server's error log when a setting cannot be used. UTF-8 here; the log is written in
// code page 936.
namespace defense::texts {

/// The page of a 429 refusal (an address locked out for too many requests).
inline constexpr std::string_view kBlockPageRate =
    "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>访问受限</title></head>\n"
    "<body><h1>访问过于频繁</h1><p>您的访问在短时间内过多，已被暂时限制，请稍后再试。</p>"
    "<p>TesvoCC防御系统</p></body></html>\n";

/// The page of a 403 refusal (black-listed address or referrer, proxy access).
inline constexpr std::string_view kBlockPageForbidden =
    "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>拒绝访问</title></head>\n"
    "<body><h1>拒绝访问</h1><p>您的访问已被本站的安全策略拒绝。</p>"
    "<p>TesvoCC防御系统</p></body></html>\n";

// One log record: "<时间> IP:<地址> 页面:<主机><路径> 原因:<规则>[ 来路:<referrer>] 浏览器:<UA>"
inline constexpr std::string_view kLogAddress = " IP:";
inline constexpr std::string_view kLogPage = " 页面:";
inline constexpr std::string_view kLogReason = " 原因:";
inline constexpr std::string_view kLogReferer = " 来路:";
inline constexpr std::string_view kLogAgent = " 浏览器:";

// Reasons; {limit} and {seconds} are replaced by the numbers of the rule.
inline constexpr std::string_view kReasonPageRate = "10秒内同一页面访问超过{limit}次，锁定{seconds}秒";
inline constexpr std::string_view kReasonInProgress = "同时连接数超过{limit}个，锁定{seconds}秒";
inline constexpr std::string_view kReasonBlackIp = "IP黑名单，拒绝访问";
inline constexpr std::string_view kReasonReferer = "来路URL黑名单，拒绝访问";
inline constexpr std::string_view kReasonProxy = "代理访问，拒绝访问";
inline constexpr std::string_view kReasonOther = "拒绝访问";
inline constexpr std::string_view kReasonUnlocked = "管理员解除锁定";
// Appended to the reason of a refusal that dry run (CCLogOnlyFlag) did not carry out.
inline constexpr std::string_view kReasonDryRun = "（试运行，未拒绝）";

// Notes for the server's error log: ASCII, each with its own tag (the server escapes any other
// byte); {key}, {value}, {fallback}, {max}, {count}, {path} are replaced, values quoted.
inline constexpr std::string_view kNoteSwitchOff =
    "TCC0001: IsTesvoCom is {value}, not \"1\": the defense is off, every request passes";
inline constexpr std::string_view kNoteFileUnusable =
    "TCC0002: the settings file {path} is missing, unreadable, not a regular file or over 16 MB: the "
    "defense is off, every request passes";
inline constexpr std::string_view kNoteBadNumber =
    "TCC0003: {key} is {value}, not a whole number from {min} to {max}: using {fallback}";
inline constexpr std::string_view kNoteEmptyFileTypes =
    "TCC0004: CCFileType holds no usable extension: using {fallback}";
inline constexpr std::string_view kNoteBadRedirect =
    "TCC0005: CCRedirectUrl {value} is no usable http or https address: refusals show the block page";
inline constexpr std::string_view kNoteBadEntry = "TCC0006: {key} entry {value} is not understood: ignored";
inline constexpr std::string_view kNoteMoreBadEntries =
    "TCC0007: {key} has {count} more entries that are not understood: ignored";

// ---- Crawler signatures (CCSpiders): notes for the server's error log, as above; {value},
// {domain} and {count} are replaced.
inline constexpr std::string_view kNoteSpiderWithoutDomain =
    "TCC0210: CCSpiders entry {value} names no known crawler and no domain after \"@\": it never "
    "exempts anyone";
inline constexpr std::string_view kNoteMoreSpidersWithoutDomain =
    "TCC0211: {count} more CCSpiders entries name no known crawler and no domain: they never exempt anyone";
inline constexpr std::string_view kNoteSpiderBadDomain =
    "TCC0212: CCSpiders entry {value}: {domain} is not a domain name of two or more labels: ignored";

}  // namespace defense::texts
