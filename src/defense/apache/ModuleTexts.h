#pragma once

#include "apr.h"

// The module's messages in the web server's error log (English, like the server's own), and the
// errors of its directives. Each carries the settings file or path it is about.
namespace defense::apache::texts {

inline constexpr const char* kSettingsNote = "%s (settings file %s)";
inline constexpr const char* kLoaded =
    "TCC0100: defense %s, settings %s, log folder %s, figures %s, table of %" APR_SIZE_T_FMT
    " addresses (%s)";
inline constexpr const char* kTableKept = "counts kept from the previous load";
inline constexpr const char* kTableNew = "new";
inline constexpr const char* kTableLocal = "per process: shared memory unavailable";
inline constexpr const char* kNoSharedMemory =
    "TCC0101: cannot get %" APR_SIZE_T_FMT
    " bytes of shared memory for the counting table; counting per process";
inline constexpr const char* kTableFailed =
    "TCC0102: cannot lay out the counting table (%s); counting per process";
inline constexpr const char* kLoadFailed = "TCC0103: cannot start the defense (%s); every request passes";
inline constexpr const char* kRequestFailed = "TCC0104: defense check failed (%s); request passed";
inline constexpr const char* kLogFolderFailed = "TCC0105: cannot create the log folder %s";
inline constexpr const char* kFiguresFailed =
    "TCC0106: cannot publish the figures: %s (said once until it works again)";
inline constexpr const char* kLogDropped =
    "TCC0107: cannot write the log %s (%s): the record is dropped; this is said once, and "
    "DroppedRecords in the figures counts every dropped record";
inline constexpr const char* kLogFull =
    "TCC0108: the log %s has reached its cap of %" APR_UINT64_T_FMT
    " bytes: further records are dropped until it is saved shorter or cleared; this is said once, "
    "and DroppedRecords in the figures counts them";
inline constexpr const char* kTrustsEveryPeer =
    "TCC0109: RemoteIPHeader %s is set%s without RemoteIPTrustedProxy or RemoteIPInternalProxy: "
    "mod_remoteip then believes that header from every client, so any client can name a new address "
    "per request and is never counted; name your proxies";
inline constexpr const char* kCountersLocal =
    "TCC0110: cannot get shared memory for the module's counters; BytesSent and DroppedRecords count "
    "this process only";

// ---- The ledger of requests in progress per worker process (TCC0300-TCC0399)
inline constexpr const char* kLedgerLoaded =
    "TCC0300: ledger of requests in progress: %" APR_SIZE_T_FMT " regions of %" APR_SIZE_T_FMT
    " slots, %" APR_SIZE_T_FMT " bytes (%s)";
inline constexpr const char* kLedgerKept = "kept from the previous load";
inline constexpr const char* kLedgerNew = "new";
inline constexpr const char* kLedgerNoMemory =
    "TCC0301: cannot get %" APR_SIZE_T_FMT
    " bytes of shared memory for the ledger of requests in progress; the requests of a worker process"
    " that dies stay counted";
inline constexpr const char* kLedgerFailed =
    "TCC0302: cannot lay out the ledger of requests in progress (%s); the requests of a worker process"
    " that dies stay counted";
inline constexpr const char* kLedgerNoRegion =
    "TCC0303: process %" APR_PID_T_FMT " found all %" APR_SIZE_T_FMT
    " regions of the ledger of requests in progress taken; its requests stay counted should it die";
inline constexpr const char* kLedgerReleased =
    "TCC0304: process %" APR_PID_T_FMT " ended with %" APR_SIZE_T_FMT
    " requests in progress; they are finished";
inline constexpr const char* kLedgerUnrecorded =
    "TCC0305: %" APR_UINT64_T_FMT " requests so far found their process's %" APR_SIZE_T_FMT
    " slots of the ledger of requests in progress full; they stay counted should their process die";

// ---- Crawler verification of CCSpiders signatures (TCC0200-TCC0299): the verdicts' memory, and
// what the lookups found
inline constexpr const char* kCrawlerNoSharedMemory =
    "TCC0200: cannot get %" APR_SIZE_T_FMT
    " bytes of shared memory for the crawler verdicts; each process verifies crawlers for itself";
inline constexpr const char* kCrawlerCacheFailed =
    "TCC0201: cannot lay out the crawler verdicts (%s); no crawler signature exempts anyone";
inline constexpr const char* kCrawlerVerified = "TCC0220: crawler %s verified as %s";
inline constexpr const char* kCrawlerNoName =
    "TCC0221: crawler claim of %s not verified: the address has no name";
inline constexpr const char* kCrawlerOutside =
    "TCC0222: crawler claim of %s not verified: its name %s is outside the crawler's domains";
inline constexpr const char* kCrawlerNotConfirmed =
    "TCC0223: crawler claim of %s not verified: its name %s does not lead back to it";
inline constexpr const char* kCrawlerTimedOut =
    "TCC0224: crawler claim of %s not verified: the resolver gave no answer within %d ms";
inline constexpr const char* kCrawlerLookupsStuck =
    "TCC0225: all %d crawler lookup slots are held by lookups the system resolver has not answered "
    "within %d ms; further claimants are counted like any client until it answers";

// The farm store's notes (TCC0400-TCC0403, TCC0405) are defense/host/FarmTexts.h.
inline constexpr const char* kStoreSyntax = "TCC0404: TesvoCCStore takes table or %s";
inline constexpr const char* kStoreHelp =
    "where the counts are kept: table (this server alone, the default) or redis://HOST:PORT[/DB] "
    "(shared by a farm of servers)";
inline constexpr const char* kStorePasswordHelp =
    "a file of root, readable by no one else, whose first line is the farm's Redis password";

inline constexpr const char* kConfigFileHelp =
    "the defense's settings file (default: tesvo_cc.ini beside the module)";
inline constexpr const char* kLogFolderHelp =
    "the folder of the defense's log (default: log beside the module)";
inline constexpr const char* kTableSizeHelp =
    "client addresses the shared counting table holds (default 100000)";
inline constexpr const char* kFiguresFileHelp =
    "the figures file for the console's monitor (default: tesvo_cc.figures beside the module)";
inline constexpr const char* kTableSizeSyntax = "TesvoCCTableSize must be a whole number from %d to %d";
inline constexpr const char* kBadPath = "TesvoCC: invalid path ";

}  // namespace defense::apache::texts
