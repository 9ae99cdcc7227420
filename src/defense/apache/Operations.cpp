#include "defense/apache/Operations.h"

#include "defense/host/FiguresFile.h"
#include "http_log.h"

APLOG_USE_MODULE(tesvo_cc);

namespace defense::apache {

Operations::Operations(server_rec* server, std::string listPath, std::string unbanFolder,
                       const Engine& engine, LockRegistry* registry, LogSink* log, UnbanOwners owners)
    : listPath_(std::move(listPath)),
      operations_(std::move(unbanFolder), engine, registry, log, owners,
                  [server](host::NoteLevel level, const std::string& text) {
                      ap_log_error(APLOG_MARK,
                                   level == host::NoteLevel::Warning ? APLOG_WARNING : APLOG_NOTICE, 0,
                                   server, "%s", text.c_str());
                  }) {}

void Operations::Tick(std::int64_t serverPid, std::uint64_t lockedNow) {
    operations_.TakeUnbanRequests();
    operations_.ListPublished(
        host::PublishFiguresFile(listPath_, operations_.LockedList(serverPid, lockedNow)));
}

}  // namespace defense::apache
