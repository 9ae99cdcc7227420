#pragma once

#include <string_view>

// The reasons a file operation of the system can fail, as the user reads them.
namespace platform::texts {

inline constexpr std::string_view AccessDenied = "拒绝访问。";
inline constexpr std::string_view ReadOnlyDisk = "磁盘或文件夹是只读的。";
inline constexpr std::string_view DiskFull = "磁盘空间不足。";
inline constexpr std::string_view PathNotFound = "系统找不到指定的路径。";
inline constexpr std::string_view NotAFolder = "目录名称无效。";
inline constexpr std::string_view IsAFolder = "该路径是一个文件夹。";
inline constexpr std::string_view DeviceError = "设备读写出错。";
inline constexpr std::string_view IsALink = "该文件是一个符号链接，为安全起见不予处理。";
inline constexpr std::string_view HasOtherNames =
    "该文件有多个硬链接（同一个文件在别处还有名称），为安全起见不予处理。";
inline constexpr std::string_view NotARegularFile =
    "该文件不是普通文件（可能是管道、设备或套接字），为安全起见不予处理。";
inline constexpr std::string_view FileTooLarge = "文件太大。";
inline constexpr std::string_view NameTooLong = "文件名太长。";
inline constexpr std::string_view TooManyOpenFiles = "打开的文件过多。";
inline constexpr std::string_view OutOfMemory = "内存不足。";
inline constexpr std::string_view FileBusy = "文件正在使用中。";
inline constexpr std::string_view FileExistsAlready = "文件已存在。";
inline constexpr std::string_view TryAgain = "资源暂时不可用，请稍后再试。";
inline constexpr std::string_view NotSupported = "文件系统不支持该操作。";
inline constexpr std::string_view InvalidArgument = "参数错误。";
inline constexpr std::string_view Interrupted = "操作被中断。";
inline constexpr std::string_view TooManyLinks = "链接数过多。";
inline constexpr std::string_view FolderNotEmpty = "文件夹不是空的。";
inline constexpr std::string_view OtherSystemError = "系统错误，错误号 ";  // the number follows

}  // namespace platform::texts
