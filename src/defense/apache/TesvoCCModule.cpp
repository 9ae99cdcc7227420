// The defense as a module of the web server: directives, the load of the settings and the shared
// counting table in the parent, the early request check, the ledger that finishes the requests of
// a worker process that dies, and the figures file for the monitor.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "ap_mpm.h"
#include "apr_strings.h"
#include "common/Constants.h"
#include "defense/ChallengeTexts.h"
#include "defense/CrawlerVerifier.h"
#include "defense/Engine.h"
#include "defense/FarmStore.h"
#include "defense/InFlightLedger.h"
#include "defense/LocalStore.h"
#include "defense/LockRegistry.h"
#include "defense/LogWriter.h"
#include "defense/PassSecretFile.h"
#include "defense/Settings.h"
#include "defense/SharedTable.h"
#include "defense/apache/CrawlerSetup.h"
#include "defense/apache/FiguresPublisher.h"
#include "defense/apache/MetricsHandler.h"
#include "defense/apache/ModuleCounters.h"
#include "defense/apache/ModuleTexts.h"
#include "defense/apache/OperateTexts.h"
#include "defense/apache/Operations.h"
#include "defense/apache/ProxyConfigCheck.h"
#include "defense/apache/RequestCounts.h"
#include "defense/apache/RequestHook.h"
#include "defense/apache/ScoreboardFigures.h"
#include "defense/apache/TableMemory.h"
#include "defense/host/Farm.h"
#include "defense/host/FarmTexts.h"
#include "defense/host/ServerSide.h"
#include "http_config.h"
#include "http_core.h"
#include "http_log.h"
#include "http_main.h"
#include "http_protocol.h"
#include "http_request.h"
#include "scoreboard.h"
#include "unixd.h"

extern "C" {
extern module AP_MODULE_DECLARE_DATA __attribute__((visibility("default"))) tesvo_cc_module;
}
APLOG_USE_MODULE(tesvo_cc);

namespace defense::apache {
namespace {

constexpr int kMinTableSize = 1000;
constexpr int kMaxTableSize = 10'000'000;
constexpr int kDefaultTableSize = 100'000;

/// The directives, all of the main server. Null or 0: the default.
struct ModuleConfig {
    const char* configFile;
    const char* logFolder;
    const char* figuresFile;
    int tableSize;
    const char* farmStore;     ///< redis://HOST:PORT[/DB]; null: the table alone
    const char* farmPassword;  ///< read from its file when the directive is read
};

/// Everything one load of the settings made; the children inherit it when they are forked.
struct Defense {
    host::ServerCounters* counters = nullptr;  ///< shared, outlives every load
    std::unique_ptr<host::DropNotes> dropNotes;
    std::unique_ptr<CounterStore> store;
    /// Over the table, when the server is one of a farm; its threads run in each worker process.
    std::unique_ptr<FarmStore> farm;
    /// The store as the workers count through it, when the ledger exists.
    std::unique_ptr<LedgeredStore> ledgered;
    std::uint64_t unrecordedNoted = 0;  ///< the ledger's misses the error log has been told of
    std::unique_ptr<LogWriter> log;
    std::unique_ptr<Engine> engine;
    /// Verifies crawlers' addresses for the engine; stopped before the engine's settings go.
    std::unique_ptr<unsigned char[]> crawlerBlock;
    std::unique_ptr<CrawlerVerifier> crawlers;
    /// Who is locked now, for the list; counts of every decision, for the metrics.
    std::unique_ptr<LockRegistry> locks;
    std::span<RequestCountSlot> requestSlots;
    bool dryRun = false;
    /// The parent's records of unbans, and the unban folder and list it serves on the figures thread.
    std::unique_ptr<LogWriter> parentLog;
    std::unique_ptr<Operations> operations;
    /// Last: stopped first, while the store it reads still exists.
    std::unique_ptr<FiguresPublisher> figures;
};

// Owned by the configuration pool of the current load (freed by its cleanup before the module is
// unloaded); only the parent writes it, before any child exists.
Defense* current = nullptr;

ModuleConfig* ConfigOf(server_rec* server) {
    return static_cast<ModuleConfig*>(ap_get_module_config(server->module_config, &tesvo_cc_module));
}

// The folder this module file was loaded from: a bare LoadModule finds its settings beside it.
std::string ModuleFolder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&tesvo_cc_module), &info) != 0 && info.dli_fname != nullptr) {
        std::string path = info.dli_fname;
        const auto slash = path.rfind('/');
        if (slash != std::string::npos) {
            return slash == 0 ? "/" : path.substr(0, slash);
        }
    }
    return ap_server_root;
}

std::string OrDefault(const char* configured, const std::string& folder, std::string_view name) {
    return configured != nullptr ? std::string(configured) : folder + "/" + std::string(name);
}

// The children write the log, so a folder the parent makes belongs to the server's user.
void EnsureLogFolder(const std::string& folder, server_rec* server) {
    if (::mkdir(folder.c_str(), 0755) != 0) {
        if (errno != EEXIST) {
            ap_log_error(APLOG_MARK, APLOG_WARNING, errno, server, texts::kLogFolderFailed, folder.c_str());
        }
        return;
    }
    if (::geteuid() == 0) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            (void)!::fchown(fd, ap_unixd_config.user_id, ap_unixd_config.group_id);
            ::close(fd);
        }
    }
}

// The table of the previous load carries on with its counts when its block is kept; otherwise, or
// when the kept block holds no table this module can read (another version of the module was
// loaded), a table is laid out in a new block, which reads as zeros.
std::unique_ptr<CounterStore> OpenSharedTable(server_rec* server, std::size_t bytes, const char** state) {
    apr_status_t error = APR_SUCCESS;
    TableBlock block = ObtainTableBlock(server, bytes, false, &error);
    if (block.base != nullptr && !block.fresh) {
        auto attached = SharedTable::Attach(block.base, block.bytes);
        if (attached.ok()) {
            *state = texts::kTableKept;
            return std::make_unique<SharedTable>(attached.value());
        }
        block = ObtainTableBlock(server, bytes, true, &error);
    }
    if (block.base == nullptr) {
        ap_log_error(APLOG_MARK, APLOG_ERR, error, server, texts::kNoSharedMemory, bytes);
        return nullptr;
    }
    auto created = SharedTable::Create(block.base, block.bytes);
    if (!created.ok()) {
        ap_log_error(APLOG_MARK, APLOG_ERR, 0, server, texts::kTableFailed,
                     created.failure().description.c_str());
        return nullptr;
    }
    *state = texts::kTableNew;
    return std::make_unique<SharedTable>(created.value());
}

// The ledger of which worker serves which counted request, for the server's process limit. The
// kept block carries on unless the table is new: its records are of the old table's counts.
std::unique_ptr<LedgeredStore> OpenLedger(server_rec* server, CounterStore& store, bool newTable) {
    int daemons = 0;
    int threads = 0;
    ap_mpm_query(AP_MPMQ_HARD_LIMIT_DAEMONS, &daemons);
    ap_mpm_query(AP_MPMQ_HARD_LIMIT_THREADS, &threads);
    // Twice the processes: those of the previous generation finishing their requests after a
    // graceful reload, and processes whose end the parent has not taken note of yet. With the
    // event MPM a request can outlive its thread's turn (write completion), so a process may
    // hold several times as many requests as it has threads.
    const std::size_t regions = std::clamp<std::size_t>(2 * static_cast<std::size_t>(std::max(daemons, 1)), 2,
                                                        InFlightLedger::kMaxRegions);
    const std::size_t slots = std::clamp<std::size_t>(4 * static_cast<std::size_t>(std::max(threads, 1)) + 8,
                                                      8, InFlightLedger::kMaxSlots);
    const std::size_t bytes = InFlightLedger::BytesFor(regions, slots);
    apr_status_t error = APR_SUCCESS;
    TableBlock block = ObtainSharedBlock(server, "tesvo_cc.ledger", bytes, newTable, &error);
    if (block.base != nullptr && !block.fresh) {
        auto attached = InFlightLedger::Attach(block.base, block.bytes);
        if (attached.ok()) {
            ap_log_error(APLOG_MARK, APLOG_NOTICE, 0, server, texts::kLedgerLoaded, attached->Regions(),
                         attached->SlotsPerRegion(), bytes, texts::kLedgerKept);
            return std::make_unique<LedgeredStore>(store, attached.value());
        }
        block = ObtainSharedBlock(server, "tesvo_cc.ledger", bytes, true, &error);
    }
    if (block.base == nullptr) {
        ap_log_error(APLOG_MARK, APLOG_ERR, error, server, texts::kLedgerNoMemory, bytes);
        return nullptr;
    }
    auto created = InFlightLedger::Create(block.base, block.bytes, regions, slots);
    if (!created.ok()) {
        ap_log_error(APLOG_MARK, APLOG_ERR, 0, server, texts::kLedgerFailed,
                     created.failure().description.c_str());
        return nullptr;
    }
    ap_log_error(APLOG_MARK, APLOG_NOTICE, 0, server, texts::kLedgerLoaded, regions, slots, bytes,
                 texts::kLedgerNew);
    return std::make_unique<LedgeredStore>(store, created.value());
}

// The farm's counters and near-limit marks, shared by every process of the server.
host::FarmShared& ObtainFarmShared(server_rec* server) {
    apr_status_t error = APR_SUCCESS;
    const TableBlock block =
        ObtainSharedBlock(server, "tesvo_cc.farm", sizeof(host::FarmShared), false, &error);
    if (block.base == nullptr) {
        static host::FarmShared own;  // this process's: the figures then show the parent's view only
        return own;
    }
    return block.fresh ? *new (block.base) host::FarmShared : *static_cast<host::FarmShared*>(block.base);
}

// The farm store over this server's table.
std::unique_ptr<FarmStore> OpenFarm(server_rec* server, const ModuleConfig& config, CounterStore& table) {
    return host::OpenFarm(*ParseFarmAddress(config.farmStore),  // checked when the directive was read
                          config.farmPassword != nullptr ? config.farmPassword : "", table,
                          ObtainFarmShared(server), [server](host::NoteLevel level, const std::string& text) {
                              ap_log_error(APLOG_MARK,
                                           level == host::NoteLevel::Warning ? APLOG_WARNING : APLOG_NOTICE,
                                           0, server, "%s", text.c_str());
                          });
}

extern "C" apr_status_t DeleteDefense(void* data) {
    auto* defense = static_cast<Defense*>(data);
    if (current == defense) {
        current = nullptr;
    }
    delete defense;
    return APR_SUCCESS;
}

// The list of who is locked now: kept with the counting table, new with a new table.
std::unique_ptr<LockRegistry> OpenLockRegistry(server_rec* server, bool newTable) {
    const std::size_t bytes = LockRegistry::BytesFor(LockRegistry::kDefaultSlots);
    apr_status_t error = APR_SUCCESS;
    TableBlock block = ObtainSharedBlock(server, "tesvo_cc.locks", bytes, newTable, &error);
    if (block.base != nullptr && !block.fresh) {
        if (auto attached = LockRegistry::Attach(block.base, block.bytes); attached.ok()) {
            return std::make_unique<LockRegistry>(attached.value());
        }
        block = ObtainSharedBlock(server, "tesvo_cc.locks", bytes, true, &error);
    }
    if (block.base == nullptr) {
        ap_log_error(APLOG_MARK, APLOG_WARNING, error, server, texts::kLockListNoMemory, "refused");
        return nullptr;
    }
    auto created = LockRegistry::Create(block.base, block.bytes);
    if (!created.ok()) {
        ap_log_error(APLOG_MARK, APLOG_WARNING, 0, server, texts::kLockListNoMemory,
                     created.failure().description.c_str());
        return nullptr;
    }
    return std::make_unique<LockRegistry>(created.value());
}

// ---- directives

void* CreateServerConfig(apr_pool_t* pool, server_rec*) {
    return apr_pcalloc(pool, sizeof(ModuleConfig));
}

const char* SetPath(cmd_parms* cmd, const char* arg, const char* ModuleConfig::*field) {
    if (const char* error = ap_check_cmd_context(cmd, GLOBAL_ONLY)) {
        return error;
    }
    const char* path = ap_server_root_relative(cmd->pool, arg);
    if (path == nullptr || arg[0] == '\0') {
        return apr_pstrcat(cmd->pool, texts::kBadPath, arg, nullptr);
    }
    ConfigOf(cmd->server)->*field = path;
    return nullptr;
}

const char* SetConfigFile(cmd_parms* cmd, void*, const char* arg) {
    return SetPath(cmd, arg, &ModuleConfig::configFile);
}
const char* SetLogFolder(cmd_parms* cmd, void*, const char* arg) {
    return SetPath(cmd, arg, &ModuleConfig::logFolder);
}
const char* SetFiguresFile(cmd_parms* cmd, void*, const char* arg) {
    return SetPath(cmd, arg, &ModuleConfig::figuresFile);
}

const char* SetTableSize(cmd_parms* cmd, void*, const char* arg) {
    if (const char* error = ap_check_cmd_context(cmd, GLOBAL_ONLY)) {
        return error;
    }
    char* end = nullptr;
    errno = 0;
    const apr_int64_t value = apr_strtoi64(arg, &end, 10);
    if (errno != 0 || end == arg || *end != '\0' || value < kMinTableSize || value > kMaxTableSize) {
        return apr_psprintf(cmd->pool, texts::kTableSizeSyntax, kMinTableSize, kMaxTableSize);
    }
    ConfigOf(cmd->server)->tableSize = static_cast<int>(value);
    return nullptr;
}

const char* SetStore(cmd_parms* cmd, void*, const char* arg) {
    if (const char* error = ap_check_cmd_context(cmd, GLOBAL_ONLY)) {
        return error;
    }
    if (std::string_view(arg) == "table") {
        ConfigOf(cmd->server)->farmStore = nullptr;
        return nullptr;
    }
    const auto address = ParseFarmAddress(arg);
    if (!address.ok()) {
        return apr_psprintf(cmd->pool, texts::kStoreSyntax, address.failure().description.c_str());
    }
    ConfigOf(cmd->server)->farmStore = apr_pstrdup(cmd->pool, arg);
    return nullptr;
}

// Read while the server still runs as root, so the file may be root's alone.
const char* SetStorePasswordFile(cmd_parms* cmd, void*, const char* arg) {
    if (const char* error = ap_check_cmd_context(cmd, GLOBAL_ONLY)) {
        return error;
    }
    const char* path = ap_server_root_relative(cmd->pool, arg);
    if (path == nullptr || arg[0] == '\0') {
        return apr_pstrcat(cmd->pool, texts::kBadPath, arg, nullptr);
    }
    const auto password = ReadFarmPassword(path);
    if (!password.ok()) {
        return apr_psprintf(cmd->pool, host::texts::kFarmPasswordRefused,
                            password.failure().description.c_str());
    }
    ConfigOf(cmd->server)->farmPassword = apr_pstrdup(cmd->pool, password->c_str());
    return nullptr;
}

// The server's C headers declare the handler without its parameters when compiled as C++.
cmd_func AsCommand(const char* (*handler)(cmd_parms*, void*, const char*)) {
    return reinterpret_cast<cmd_func>(reinterpret_cast<void (*)()>(handler));
}

const command_rec kDirectives[] = {
    AP_INIT_TAKE1("TesvoCCConfigFile", AsCommand(SetConfigFile), nullptr, RSRC_CONF, texts::kConfigFileHelp),
    AP_INIT_TAKE1("TesvoCCLogFolder", AsCommand(SetLogFolder), nullptr, RSRC_CONF, texts::kLogFolderHelp),
    AP_INIT_TAKE1("TesvoCCTableSize", AsCommand(SetTableSize), nullptr, RSRC_CONF, texts::kTableSizeHelp),
    AP_INIT_TAKE1("TesvoCCFiguresFile", AsCommand(SetFiguresFile), nullptr, RSRC_CONF,
                  texts::kFiguresFileHelp),
    AP_INIT_TAKE1("TesvoCCStore", AsCommand(SetStore), nullptr, RSRC_CONF, texts::kStoreHelp),
    AP_INIT_TAKE1("TesvoCCStorePasswordFile", AsCommand(SetStorePasswordFile), nullptr, RSRC_CONF,
                  texts::kStorePasswordHelp),
    {nullptr, nullptr, nullptr, 0, RAW_ARGS, nullptr},
};

// ---- hooks

void LoadDefense(apr_pool_t* pconf, server_rec* server) {
    const ModuleConfig* config = ConfigOf(server);
    const std::string folder = ModuleFolder();
    const std::string iniPath = OrDefault(config->configFile, folder, common::ConfigFileName);
    const std::string logFolder = OrDefault(config->logFolder, folder, common::LogFolderName);
    const std::size_t addresses =
        static_cast<std::size_t>(config->tableSize != 0 ? config->tableSize : kDefaultTableSize);

    const std::string figuresPath = OrDefault(config->figuresFile, folder, common::FiguresFileName);
    auto defense = std::make_unique<Defense>();
    defense->counters = &ObtainModuleCounters(server);
    // The first record of each kind the log could not take is noted once for the whole server.
    defense->dropNotes = std::make_unique<host::DropNotes>(
        *defense->counters, [server](bool logFull, const std::string& path, const std::string& reason) {
            if (logFull) {
                ap_log_error(APLOG_MARK, APLOG_WARNING, 0, server, texts::kLogFull, path.c_str(),
                             static_cast<apr_uint64_t>(LogWriter::kMaxBytes));
            } else {
                ap_log_error(APLOG_MARK, APLOG_WARNING, 0, server, texts::kLogDropped, path.c_str(),
                             reason.c_str());
            }
        });

    const char* tableState = texts::kTableLocal;
    defense->store = OpenSharedTable(server, SharedTable::BytesFor(addresses), &tableState);
    if (!defense->store) {
        defense->store = std::make_unique<LocalStore>(addresses);
        tableState = texts::kTableLocal;
    } else {
        if (config->farmStore != nullptr) {
            defense->farm = OpenFarm(server, *config, *defense->store);
        }
        // Without it a worker that dies keeps its requests counted; per-process counts die with it.
        defense->ledgered = OpenLedger(server, defense->farm ? *defense->farm : *defense->store,
                                       tableState == texts::kTableNew);
    }
    if (config->farmStore != nullptr && !defense->farm) {
        ap_log_error(APLOG_MARK, APLOG_ERR, 0, server, host::texts::kFarmNoTable);
    }

    defense->requestSlots = ObtainRequestSlots(server);
    if (tableState != texts::kTableLocal) {
        defense->locks = OpenLockRegistry(server, tableState == texts::kTableNew);
    }

    LoadedSettings loaded = LoadSettings(iniPath);
    for (const std::string& note : loaded.notes) {
        ap_log_error(APLOG_MARK, APLOG_WARNING, 0, server, texts::kSettingsNote, note.c_str(),
                     iniPath.c_str());
    }
    const bool enabled = loaded.settings.enabled;
    // The passes' secret lies beside the settings file; read here, in the parent, before any
    // worker exists, and only when the challenge is on.
    std::optional<PassSecret> secret;
    if (enabled && loaded.settings.challenge) {
        const auto slash = iniPath.rfind('/');
        const std::string secretPath =
            (slash == std::string::npos ? std::string(".") : iniPath.substr(0, slash)) + "/" +
            std::string(kPassSecretFileName);
        LoadedSecret read = LoadPassSecret(secretPath);
        if (read.made) {
            ap_log_error(APLOG_MARK, APLOG_NOTICE, 0, server, defense::texts::kSecretMade,
                         secretPath.c_str());
        } else if (!read.secret) {
            ap_log_error(APLOG_MARK, APLOG_ERR, 0, server, defense::texts::kSecretRefused, secretPath.c_str(),
                         read.failure.c_str());
        }
        secret = read.secret;
    }
    defense->dryRun = enabled && loaded.settings.logOnly;
    if (defense->dryRun) {
        ap_log_error(APLOG_MARK, APLOG_NOTICE, 0, server, "%s", texts::kDryRun);
    }
    EnsureLogFolder(logFolder, server);
    defense->log = std::make_unique<LogWriter>(logFolder, LogWriter::kMaxBytes, defense->dropNotes.get());
    defense->crawlers = OpenCrawlerVerifier(server, loaded.settings, defense->crawlerBlock);
    CounterStore& counting = defense->ledgered ? static_cast<CounterStore&>(*defense->ledgered)
                             : defense->farm   ? static_cast<CounterStore&>(*defense->farm)
                                               : *defense->store;
    defense->engine = std::make_unique<Engine>(std::move(loaded.settings), counting, defense->log.get(),
                                               defense->crawlers.get(), secret ? &*secret : nullptr);

    ap_log_error(APLOG_MARK, APLOG_NOTICE, 0, server, texts::kLoaded, enabled ? "on" : "off", iniPath.c_str(),
                 logFolder.c_str(), figuresPath.c_str(), addresses, tableState);
    defense->figures =
        std::make_unique<FiguresPublisher>(server, figuresPath, *defense->store, *defense->counters,
                                           defense->requestSlots, KeepScoreboardTotals(server));
    // The parent writes the unban records into the log its workers write.
    defense->parentLog =
        std::make_unique<LogWriter>(logFolder, LogWriter::kMaxBytes, defense->dropNotes.get(),
                                    platform::RecordOwner{static_cast<unsigned>(ap_unixd_config.user_id),
                                                          static_cast<unsigned>(ap_unixd_config.group_id)});
    const UnbanOwners owners{::geteuid(), ap_unixd_config.user_id, ap_unixd_config.group_id};
    const std::string unbanFolder = host::FolderOf(figuresPath) + "/" + std::string(common::UnbanFolderName);
    if (const std::string problem = PrepareUnbanFolder(unbanFolder, owners); !problem.empty()) {
        ap_log_error(APLOG_MARK, APLOG_WARNING, 0, server, texts::kUnbanFolderUnsafe, unbanFolder.c_str(),
                     problem.c_str());
    }
    defense->operations = std::make_unique<Operations>(
        server, host::FolderOf(figuresPath) + "/" + std::string(common::LockedListFileName), unbanFolder,
        *defense->engine, defense->locks.get(), defense->parentLog.get(), owners);
    defense->figures->AlsoEachSecond(
        [operations = defense->operations.get()](std::int64_t pid, std::uint64_t locked) {
            operations->Tick(pid, locked);
        });
    if (defense->farm) {
        defense->figures->ShowFarm(defense->farm->Counters());
    }
    // At the first start the scoreboard does not exist yet: PreMpm starts the figures then.
    if (ap_exists_scoreboard_image()) {
        defense->figures->Start();
    }
    current = defense.release();
    apr_pool_cleanup_register(pconf, current, DeleteDefense, apr_pool_cleanup_null);
}

int PostConfig(apr_pool_t* pconf, apr_pool_t*, apr_pool_t*, server_rec* server) {
    // The first pass only checks the configuration; the real load follows.
    if (ap_state_query(AP_SQ_MAIN_STATE) == AP_SQ_MS_CREATE_PRE_CONFIG) {
        return OK;
    }
    try {
        WarnAboutUntrustedAddressHeaders(server);
        LoadDefense(pconf, server);
    } catch (const std::exception& e) {
        ap_log_error(APLOG_MARK, APLOG_ERR, 0, server, texts::kLoadFailed, e.what());
    }
    // An unusable settings file or table never keeps the server from serving.
    return OK;
}

int PostReadRequest(request_rec* r) {
    // Subrequests and internal redirects belong to a request that was already checked.
    if (current == nullptr || r->main != nullptr || r->prev != nullptr) {
        return DECLINED;
    }
    try {
        return CheckRequest(r, *current->engine, current->locks.get(),
                            &SlotOf(current->requestSlots, r->connection).counts);
    } catch (const std::exception& e) {
        ap_log_rerror(APLOG_MARK, APLOG_ERR, 0, r, texts::kRequestFailed, e.what());
        return DECLINED;
    }
}

// A challenge's answer; without the challenge on, no request has one to look for.
int QuickHandler(request_rec* r, int lookup) {
    if (current == nullptr || !current->engine->Challenges()) {
        return DECLINED;
    }
    return AnswerChallenge(r, lookup);
}

// The bytes of every answer, for the figures: counted here rather than by the scoreboard, which
// counts them only under ExtendedStatus, the administrator's choice.
int LogTransaction(request_rec* r) {
    if (current != nullptr && r->bytes_sent > 0) {
        SlotOf(current->requestSlots, r->connection)
            .bytesSent.fetch_add(static_cast<std::uint64_t>(r->bytes_sent), std::memory_order_relaxed);
    }
    return DECLINED;
}

// The metrics for monitoring systems, where the configuration sets the handler.
int Handler(request_rec* r) {
    // Every request of the server passes here: compared in place, a handler turns away at its
    // first differing letter (a static file's handler is its type, "text/html").
    const auto isMetrics = [](const char* handler) {
        const std::string_view name = kMetricsHandlerName;
        for (std::size_t i = 0; i < name.size(); ++i) {
            if (handler[i] != name[i]) {
                return false;  // a shorter handler ends here too, at its terminating zero
            }
        }
        return handler[name.size()] == '\0';
    };
    if (r->handler == nullptr || !isMetrics(r->handler)) {
        return DECLINED;
    }
    if (current == nullptr) {
        return HTTP_SERVICE_UNAVAILABLE;
    }
    MetricsSources sources;
    sources.store = current->store.get();
    sources.requests = current->requestSlots;
    sources.counters = current->counters;
    sources.dryRun = current->dryRun;
    sources.farm = current->farm ? &current->farm->Counters() : nullptr;
    return AnswerMetrics(r, sources);
}

// Each worker process starts its thread of crawler lookups (threads do not survive the fork) and
// claims its region of the ledger before it serves a request.
void ChildInit(apr_pool_t* childPool, server_rec* server) {
    if (current != nullptr && current->crawlers) {
        StartCrawlerVerifier(*current->crawlers, childPool);
    }
    // Each worker sends its own admitted requests and hears the farm's locks itself.
    if (current != nullptr && current->farm) {
        current->farm->Start();
    }
    if (current == nullptr || !current->ledgered) {
        return;
    }
    InFlightLedger& ledger = current->ledgered->Ledger();
    if (!ledger.ClaimRegion(::getpid(), *current->store)) {
        ap_log_error(APLOG_MARK, APLOG_WARNING, 0, server, texts::kLedgerNoRegion, ::getpid(),
                     ledger.Regions());
    }
}

// In the parent, for each worker process that has ended, however it ended: what it still
// recorded as in progress is finished, so its addresses are not held at their count.
void ChildStatus(server_rec* server, pid_t pid, ap_generation_t, int, mpm_child_status state) {
    if (state != MPM_CHILD_EXITED || current == nullptr || !current->ledgered) {
        return;
    }
    InFlightLedger& ledger = current->ledgered->Ledger();
    const std::size_t finished = ledger.ReleaseProcess(pid, *current->store);
    if (finished > 0) {
        ap_log_error(APLOG_MARK, APLOG_NOTICE, 0, server, texts::kLedgerReleased, pid, finished);
    }
    const std::uint64_t unrecorded = ledger.Figures().unrecorded;
    if (unrecorded > current->unrecordedNoted) {
        ap_log_error(APLOG_MARK, APLOG_WARNING, 0, server, texts::kLedgerUnrecorded, unrecorded,
                     ledger.SlotsPerRegion());
        current->unrecordedNoted = unrecorded;
    }
}

// Runs in the parent once the scoreboard has been made (first start and full restarts).
int PreMpm(apr_pool_t*, ap_scoreboard_e) {
    if (current != nullptr && current->figures) {
        current->figures->Start();
    }
    return OK;
}

void RegisterHooks(apr_pool_t*) {
    // After the remote-address module has put the client behind a trusted proxy in useragent_ip.
    static const char* const kAfter[] = {"mod_remoteip.c", nullptr};
    ap_hook_post_config(PostConfig, nullptr, nullptr, APR_HOOK_MIDDLE);
    ap_hook_pre_mpm(PreMpm, nullptr, nullptr, APR_HOOK_LAST);
    ap_hook_child_init(ChildInit, nullptr, nullptr, APR_HOOK_MIDDLE);
    ap_hook_child_status(ChildStatus, nullptr, nullptr, APR_HOOK_MIDDLE);
    ap_hook_post_read_request(PostReadRequest, kAfter, nullptr, APR_HOOK_FIRST);
    // Before any cache could serve the page a challenged request asked for.
    ap_hook_quick_handler(QuickHandler, nullptr, nullptr, APR_HOOK_REALLY_FIRST);
    ap_hook_log_transaction(LogTransaction, nullptr, nullptr, APR_HOOK_MIDDLE);
    ap_hook_handler(Handler, nullptr, nullptr, APR_HOOK_MIDDLE);
}

}  // namespace
}  // namespace defense::apache

extern "C" {
module AP_MODULE_DECLARE_DATA tesvo_cc_module = {
    STANDARD20_MODULE_STUFF,
    nullptr,
    nullptr,
    defense::apache::CreateServerConfig,
    nullptr,
    defense::apache::kDirectives,
    defense::apache::RegisterHooks,
    AP_MODULE_FLAG_NONE,
};
}
