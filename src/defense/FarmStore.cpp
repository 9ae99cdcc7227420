#include "defense/FarmStore.h"

#include <hiredis/hiredis.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <limits>
#include <unordered_map>

#include "defense/CountingRule.h"

namespace defense {
namespace {

// Counts one batch of calls in Redis, in the order they came, by the same page rule as the
// tables (CountingRule.h): a request whose booking would reach past `reach` locks the client for
// the farm, and the lock is published to every server. Each call is seven arguments: kind,
// client, page, time (its age in ms on the sending server, or the server's own time when the
// caller asks so), interval and reach in ticks, and the lockout (or how long a lock still runs).
// A client that has used half its budget is published as near its limit. The reply per call: for a request,
// the bookings the client has left on the page, or minus how long the farm's lock still runs; 0 for locks and
// unlocks.
constexpr const char* kScript = R"lua(
local prefix, server, clock = ARGV[1], ARGV[2], ARGV[3]
local t = redis.call('TIME')
local redisNow = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
local channel = prefix .. 'locks'
local out = {}
local i = 4
while i + 7 <= #ARGV do
  local kind, client, page = ARGV[i], ARGV[i + 1], ARGV[i + 2]
  local at, interval = tonumber(ARGV[i + 3]), tonumber(ARGV[i + 4])
  local reach, span, count = tonumber(ARGV[i + 5]), tonumber(ARGV[i + 6]), tonumber(ARGV[i + 7])
  i = i + 8
  local now = at
  if clock ~= '1' then now = redisNow - at end
  local lockKey = prefix .. 'l:' .. client
  local pageKey = prefix .. 'p:' .. client
  local lockedUntil = tonumber(redis.call('GET', lockKey) or '0')
  if kind == 'U' then
    redis.call('DEL', lockKey, pageKey)
    redis.call('PUBLISH', channel, 'U ' .. server .. ' ' .. client)
    out[#out + 1] = 0
  elseif kind == 'L' then
    local untilMs = now + span
    if span > 0 and untilMs > lockedUntil then
      redis.call('SET', lockKey, untilMs, 'PX', span + 1000)
      redis.call('PUBLISH', channel, 'L ' .. server .. ' ' .. client .. ' ' .. untilMs .. ' ' .. span)
    end
    out[#out + 1] = 0
  elseif lockedUntil > now then
    out[#out + 1] = -(lockedUntil - now)
  else
    -- Per page: where the bookings reach, the latest request's time, and the latest stretch in
    -- which the bookings lay empty before an on-time request (in ticks). Requests reach Redis out
    -- of their order (one server's batch after another's later request, a near decision before
    -- its own server's batch): a late one is booked from the latest time, less what of its
    -- interval would have run out in that empty stretch after it came (at most one interval).
    -- Otherwise a client at exactly its pace would carry the interval it lost with every late
    -- request, and be locked after a budget of them; and a late request never gains more room
    -- than the bookings really had.
    local due, seen, gapFrom, gapTo = 0, 0, 0, 0
    local state = redis.call('HGET', pageKey, page)
    if state then
      local d, s, f, t = string.match(state, '^(%-?%d+) (%-?%d+) (%-?%d+) (%-?%d+)$')
      if d then due, seen, gapFrom, gapTo = tonumber(d), tonumber(s), tonumber(f), tonumber(t) end
    end
    local nowT = now * 16
    if nowT >= seen then
      if nowT > due then gapFrom, gapTo = due, nowT end
      seen = nowT
    end
    local ahead = math.max(due - seen, 0)
    local booked, over = 0, false
    for _ = 1, count do
      local credit = 0
      if nowT < seen then
        -- Its interval would have run out in the part of the stretch after it came.
        local from = math.max(gapFrom, nowT)
        credit = math.min(math.max(math.min(gapTo, seen) - from, 0), interval)
        gapFrom = from + credit
      end
      if ahead + interval - credit > reach then
        over = true
        break
      end
      ahead = ahead + interval - credit
      booked = booked + 1
    end
    redis.call('HSET', pageKey, page, string.format('%.0f %.0f %.0f %.0f', seen + ahead, seen, gapFrom, gapTo))
    redis.call('PEXPIRE', pageKey, math.floor(reach / 16) + 1000)
    if over then
      if span > 0 then
        local untilMs = now + span
        redis.call('SET', lockKey, untilMs, 'PX', span + 1000)
        redis.call('PUBLISH', channel, 'L - ' .. client .. ' ' .. untilMs .. ' ' .. span)
        out[#out + 1] = -span
      else
        out[#out + 1] = 0
      end
    else
      local left = math.floor((reach - ahead) / interval)
      local half = math.floor(reach / interval / 2)
      if left <= half and left + booked > half then
        -- Half the budget used: every server decides this client with Redis from now on.
        redis.call('PUBLISH', channel, 'N - ' .. client .. ' ' .. (now + math.floor(reach / 16) + 1) .. ' ' .. (math.floor(reach / 16) + 1))
      end
      out[#out + 1] = left
    end
  end
end
return out
)lua";

constexpr std::size_t kCallsPerScript = 1'000;  // calls in one script run, so Redis stays responsive

timeval TimeVal(Millis ms) {
    return timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
}

std::string Hex(const ClientAddress& client) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(32, '0');
    for (std::size_t i = 0; i < client.bytes.size(); ++i) {
        text[2 * i] = kDigits[client.bytes[i] >> 4];
        text[2 * i + 1] = kDigits[client.bytes[i] & 15];
    }
    return text;
}

bool FromHex(std::string_view text, ClientAddress& client) {
    if (text.size() != 32) {
        return false;
    }
    for (std::size_t i = 0; i < 16; ++i) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, value, 16);
        if (error != std::errc{} || end != text.data() + 2 * i + 2) {
            return false;
        }
        client.bytes[i] = static_cast<std::uint8_t>(value);
    }
    return true;
}

std::uint64_t HintHash(const ClientAddress& client) {
    // Not secret: a client that aims at another's slot only gets its own requests sent early.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const std::uint8_t byte : client.bytes) {
        hash = (hash ^ byte) * 0x100000001b3ULL;
    }
    return hash;
}

std::string ErrorOf(const redisContext* context, const redisReply* reply) {
    if (context == nullptr) {
        return "no memory for the connection";
    }
    if (context->err != 0) {
        return context->errstr;
    }
    if (reply != nullptr && reply->type == REDIS_REPLY_ERROR) {
        return std::string(reply->str, reply->len);
    }
    return "unexpected reply";
}

std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        words.push_back(text.substr(0, space));
        if (space == std::string_view::npos) {
            break;
        }
        text.remove_prefix(space + 1);
    }
    return words;
}

std::int64_t NumberOf(std::string_view text) {
    std::int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

}  // namespace

// ---- address and password

std::string FarmAddress::Text() const {
    return "redis://" + host + ":" + std::to_string(port) + "/" + std::to_string(database);
}

common::Result<FarmAddress> ParseFarmAddress(std::string_view text) {
    // An address with a user and password in it is refused without being repeated.
    const common::Failure bad{
        "the farm's store is written redis://HOST:PORT or redis://HOST:PORT/DB (its password in a file), "
        "not " +
        (text.find('@') == std::string_view::npos ? std::string(text)
                                                  : std::string("an address with a password"))};
    constexpr std::string_view kScheme = "redis://";
    if (text.substr(0, kScheme.size()) != kScheme) {
        return bad;
    }
    text.remove_prefix(kScheme.size());
    FarmAddress address;
    std::string_view database;
    if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) {
        database = text.substr(slash + 1);
        text = text.substr(0, slash);
        if (database.empty()) {
            return bad;
        }
    }
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) {
        return bad;
    }
    std::string_view host = text.substr(0, colon);
    if (host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);  // an IPv6 address in brackets
    }
    if (host.empty() || host.find_first_of("@ ") != std::string_view::npos) {
        return bad;  // no user or password in the address: those come from a file
    }
    address.host = std::string(host);
    const auto number = [](std::string_view digits, int low, int high, int& value) {
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        return error == std::errc{} && end == digits.data() + digits.size() && value >= low && value <= high;
    };
    if (!number(text.substr(colon + 1), 1, 65535, address.port) ||
        (!database.empty() && !number(database, 0, 1'000'000, address.database))) {
        return bad;
    }
    return address;
}

common::Result<std::string> ReadFarmPassword(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return common::Failure{"cannot read the farm's password file " + path + ": " + std::strerror(errno)};
    }
    if (!S_ISREG(info.st_mode) || info.st_uid != 0 || (info.st_mode & 077) != 0) {
        return common::Failure{"the farm's password file " + path +
                               " must be a plain file of root that nobody else may read or write "
                               "(chown root " +
                               path + "; chmod 600 " + path + ")"};
    }
    std::ifstream in(path);
    std::string password;
    if (!in || !std::getline(in, password)) {
        return common::Failure{"cannot read the farm's password file " + path};
    }
    if (!password.empty() && password.back() == '\r') {
        password.pop_back();
    }
    if (password.empty()) {
        return common::Failure{"the farm's password file " + path + " is empty"};
    }
    return password;
}

// ---- figures and hints

FarmFigures ReadFarmFigures(const FarmCounters& counters, Millis now) {
    FarmFigures figures;
    const bool down = counters.down.load() != 0;
    std::uint64_t failOpen = counters.failOpenMillis.load();
    if (down) {
        failOpen += static_cast<std::uint64_t>(std::max<Millis>(now - counters.downSince.load(), 0));
    }
    figures.connected = !down && counters.batches.load() > 0;
    figures.failOpenSeconds = failOpen / 1000;
    figures.droppedCalls = counters.droppedCalls.load();
    figures.sentCalls = counters.sentCalls.load();
    figures.batchMicros = counters.batchMicros.load();
    return figures;
}

// A word: the client's tag in the high 32 bits, the end of the mark (ms modulo 2^32) in the low.
void FarmHints::Mark(const ClientAddress& client, Millis until) {
    const std::uint64_t hash = HintHash(client);
    words[hash % kSlots].store((hash >> 32) << 32 | static_cast<std::uint32_t>(until),
                               std::memory_order_relaxed);
}

bool FarmHints::Near(const ClientAddress& client, Millis now) const {
    const std::uint64_t hash = HintHash(client);
    const std::uint64_t word = words[hash % kSlots].load(std::memory_order_relaxed);
    if (word == 0 || (word >> 32) != (hash >> 32)) {
        return false;
    }
    const auto left =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(word) - static_cast<std::uint32_t>(now));
    return left > 0;
}

std::uint32_t FarmHints::CountUnshared(const ClientAddress& client) {
    return unshared[HintHash(client) % kSlots].fetch_add(1, std::memory_order_relaxed) + 1;
}

void FarmHints::Shared(const ClientAddress& client) {
    unshared[HintHash(client) % kSlots].store(0, std::memory_order_relaxed);
}

bool FarmHints::Hold(const ClientAddress& client, std::int64_t most) {
    std::atomic<std::int32_t>& slot = held[HintHash(client) % kSlots];
    if (slot.fetch_add(1, std::memory_order_relaxed) + 1 <= most) {
        return true;
    }
    slot.fetch_sub(1, std::memory_order_relaxed);
    return false;
}

void FarmHints::Release(const ClientAddress& client, std::uint32_t count) {
    held[HintHash(client) % kSlots].fetch_sub(static_cast<std::int32_t>(count), std::memory_order_relaxed);
}

// ---- the store

struct FarmStore::Link {
    redisContext* context = nullptr;
    std::string sha;

    ~Link() { Close(); }
    void Close() {
        if (context != nullptr) {
            redisFree(context);
            context = nullptr;
        }
    }
};

std::atomic<std::uint64_t> storeSerials{0};

// DecideNow's answer for a call sent but not answered in time: let in, and not sent again.
constexpr long long kUnanswered = std::numeric_limits<long long>::max();

FarmStore::FarmStore(CounterStore& local, FarmOptions options, FarmCounters& counters, FarmHints& hints)
    : local_(local),
      options_(std::move(options)),
      counters_(counters),
      hints_(hints),
      serial_(++storeSerials) {
    backOff_ = options_.backOff;
}

FarmStore::~FarmStore() {
    if (owner_ == ::getpid()) {
        Stop();
    }
}

Millis FarmStore::Now() const {
    return options_.serverClock ? lastNow_.load(std::memory_order_relaxed) : MonotonicMillis();
}

void FarmStore::Start() {
    if (sender_.joinable()) {
        return;
    }
    owner_ = static_cast<int>(::getpid());
    stop_ = false;
    sender_ = std::thread([this] { RunSender(); });
    listener_ = std::thread([this] { RunListener(); });
}

void FarmStore::Stop() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    done_.notify_all();
    if (sender_.joinable()) {
        sender_.join();
    }
    if (listener_.joinable()) {
        listener_.join();
    }
}

bool FarmStore::Flush(Millis timeout) {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = queuedSerial_;
    urgent_ = true;
    flushAll_ = true;
    wake_.notify_all();
    return done_.wait_for(lock, std::chrono::milliseconds(timeout), [&] {
        return doneSerial_ >= target || stop_;
    }) && doneSerial_ >= target;
}

void FarmStore::Queue(const Call& call, bool urgent) {
    bool dropped = false;
    {
        const std::lock_guard lock(mutex_);
        if (queue_.size() >= options_.maxQueued) {
            dropped = true;
        } else {
            queue_.push_back(call);
            ++queuedSerial_;
            urgent_ = urgent_ || urgent;
            // An idle sender is woken by the first call; a busy one finds the calls when done.
            urgent = urgent || senderIdle_;
            senderIdle_ = false;
        }
    }
    if (dropped) {
        counters_.droppedCalls.fetch_add(1, std::memory_order_relaxed);
    } else if (urgent) {
        wake_.notify_one();
    }
}

void FarmStore::QueueSlow(const Call& call) {
    bool dropped = false;
    bool wake = false;
    {
        const std::lock_guard lock(mutex_);
        if (queue_.size() + slow_.size() >= options_.maxQueued) {
            dropped = true;
        } else {
            // An idle sender is woken by the first: it then waits for the lane's period.
            wake = slow_.empty() && senderIdle_;
            slow_.push_back(call);
            ++queuedSerial_;
        }
    }
    if (dropped) {
        counters_.droppedCalls.fetch_add(1, std::memory_order_relaxed);
        hints_.Release(call.client, call.count);
    } else if (wake) {
        wake_.notify_one();
    }
}

bool FarmStore::TakeSlow(const Call& like, Call& taken) {
    std::uint32_t count = 0;
    const std::lock_guard lock(mutex_);
    for (auto it = slow_.begin(); it != slow_.end();) {
        if (it->client == like.client && it->page == like.page) {
            if (count == 0) {
                taken = *it;
            }
            count += it->count;
            it = slow_.erase(it);
        } else {
            ++it;
        }
    }
    taken.count = count;
    taken.slow = false;
    // Counted as sent (or dropped) by the caller, not by the sender.
    doneSerial_ += count;
    if (count > 0) {
        hints_.Release(like.client, count);
    }
    return count > 0;
}

AdmitResult FarmStore::Admit(const ClientAddress& client, std::uint64_t pageKey, Millis now,
                             const Limits& limits) {
    if (options_.serverClock) {
        lastNow_.store(now, std::memory_order_relaxed);
    }
    const AdmitResult result = local_.Admit(client, pageKey, now, limits);
    switch (result.admission) {
        case Admission::Admitted:
            // The farm counts page rates; requests in progress are each server's own concern.
            if (const rule::PagePace pace = rule::PaceOf(limits); pace.on()) {
                const Call call{'A',
                                client,
                                pageKey,
                                now,
                                pace.interval,
                                pace.reach,
                                std::clamp<Millis>(limits.lockout, 0, rule::kMaxSpan),
                                1};
                // Near: past half its farm budget, or let in here a quarter of it before Redis has
                // answered about it (a burst spread over the servers, faster than a batch).
                const std::int64_t perWindow = pace.reach / std::max<std::int64_t>(pace.interval, 1);
                bool near = hints_.Near(client, now);
                std::uint32_t unshared = 0;
                if (!near) {
                    unshared = hints_.CountUnshared(client);
                    near = unshared > std::max<std::int64_t>(perWindow / 4, 1);
                }
                // Far from its limit: it waits for the slow lane, merged with the client's others.
                // Each server holds at most a sixteenth of the budget there, so even a dozen
                // servers reach only the near decisions below before the limit.
                if (!near && options_.slowPeriod > 0 && unshared <= perWindow / 16 &&
                    hints_.Hold(client, perWindow / 16)) {
                    Call slow = call;
                    slow.slow = true;
                    QueueSlow(slow);
                    break;
                }
                // A client near its farm total is decided by the farm's count, so that the farm
                // lets in exactly its limit; everyone else is sent with the next batch.
                if (near && options_.nearTimeout > 0 && counters_.down.load(std::memory_order_relaxed) == 0) {
                    // Its requests still in the slow lane go first, in the same call, so that the
                    // decision never overtakes them.
                    Call pending;
                    const bool before = options_.slowPeriod > 0 && TakeSlow(call, pending);
                    // Unanswered in time: Redis may still count it, so it is not sent again (a
                    // request too few in the farm's count, never one too many).
                    const std::optional<long long> left = DecideNow(call, before ? &pending : nullptr);
                    if (!left && before) {
                        Queue(pending, true);  // not sent: with the next batch, still before this one
                    }
                    if (left) {
                        if (*left >= 0) {
                            return result;
                        }
                        // Over the farm's count: refused after all, and locked here at once.
                        local_.FinishAt(client, result.place);
                        const Millis until = now - *left;
                        local_.LockUntil(client, until, now);
                        return {Admission::LockedByRate, until};
                    }
                }
                Queue(call, near);
            }
            break;
        case Admission::LockedByRate:
        case Admission::LockedByInProgress:
            Queue(Call{'L', client, 0, now, 0, 0, result.lockedUntil - now, 1}, true);
            break;
        case Admission::Locked:
            break;  // known already, here and in the farm
    }
    return result;
}

std::optional<long long> FarmStore::DecideNow(const Call& call, const Call* before) {
    std::string sha;
    {
        const std::lock_guard lock(shaMutex_);
        sha = sha_;
    }
    if (sha.empty()) {
        return std::nullopt;
    }
    // Each worker thread its own link, made by its first near request and kept.
    thread_local std::unordered_map<std::uint64_t, Link> links;
    Link& link = links[serial_];
    if (link.context == nullptr) {
        link.context = redisConnectWithTimeout(options_.address.host.c_str(), options_.address.port,
                                               TimeVal(options_.nearTimeout));
        if (link.context == nullptr || link.context->err != 0) {
            link.Close();
            return std::nullopt;
        }
        redisSetTimeout(link.context, TimeVal(options_.nearTimeout));
        for (const bool auth : {true, false}) {
            std::vector<std::string> command;
            if (auth && !options_.password.empty()) {
                command = {"AUTH", options_.password};
            } else if (!auth && options_.address.database != 0) {
                command = {"SELECT", std::to_string(options_.address.database)};
            } else {
                continue;
            }
            std::vector<const char*> argv;
            std::vector<std::size_t> lengths;
            for (const std::string& word : command) {
                argv.push_back(word.data());
                lengths.push_back(word.size());
            }
            auto* reply = static_cast<redisReply*>(
                redisCommandArgv(link.context, static_cast<int>(argv.size()), argv.data(), lengths.data()));
            const bool ok = reply != nullptr && reply->type != REDIS_REPLY_ERROR;
            if (reply != nullptr) {
                freeReplyObject(reply);
            }
            if (!ok) {
                link.Close();
                return std::nullopt;
            }
        }
    }
    std::vector<std::string> args{
        "EVALSHA", sha, "0", options_.prefix, options_.serverId, options_.serverClock ? "1" : "0"};
    const Millis sentAt = MonotonicMillis();
    for (const Call* one : {before, &call}) {
        if (one == nullptr) {
            continue;
        }
        args.insert(args.end(),
                    {"A", Hex(one->client), std::to_string(one->page),
                     std::to_string(options_.serverClock ? one->at : std::max<Millis>(sentAt - one->at, 0)),
                     std::to_string(one->interval), std::to_string(one->reach), std::to_string(one->span),
                     std::to_string(one->count)});
    }
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    for (const std::string& arg : args) {
        argv.push_back(arg.data());
        lengths.push_back(arg.size());
    }
    auto* reply = static_cast<redisReply*>(
        redisCommandArgv(link.context, static_cast<int>(argv.size()), argv.data(), lengths.data()));
    const std::size_t calls = before != nullptr ? 2 : 1;
    std::optional<long long> left;
    if (reply != nullptr && reply->type == REDIS_REPLY_ARRAY && reply->elements == calls &&
        reply->element[calls - 1]->type == REDIS_REPLY_INTEGER) {
        left = reply->element[calls - 1]->integer;
    }
    if (reply != nullptr) {
        freeReplyObject(reply);
    }
    if (!left) {
        link.Close();  // a late reply must not be read as the next one's
        counters_.droppedCalls.fetch_add(before != nullptr ? 1 + before->count : 1,
                                         std::memory_order_relaxed);
        return kUnanswered;
    }
    counters_.sentCalls.fetch_add(before != nullptr ? 1 + before->count : 1, std::memory_order_relaxed);
    counters_.nearCalls.fetch_add(1, std::memory_order_relaxed);
    if (*left >= 0 && *left <= call.reach / std::max<std::int64_t>(call.interval, 1) / 2) {
        hints_.Mark(call.client, call.at + call.reach / rule::TicksOf(1) + 1);
    }
    return left;
}

Millis FarmStore::LockedUntil(const ClientAddress& client, Millis now) {
    return local_.LockedUntil(client, now);
}

bool FarmStore::Unlock(const ClientAddress& client, Millis now) {
    const bool unlocked = local_.Unlock(client, now);
    Share(Call{'U', client, 0, now, 0, 0, 0, 1});
    return unlocked;
}

// An administrator's unban or lock may come from a process without the sender (the web server's
// parent, which starts no thread before it forks): it is sent from the calling thread then.
void FarmStore::Share(const Call& call) {
    if (owner_ == static_cast<int>(::getpid())) {
        Queue(call, true);
        return;
    }
    Link link;
    if (!Connect(link, false) || !Send(link, {call})) {
        counters_.droppedCalls.fetch_add(1, std::memory_order_relaxed);
    }
}

bool FarmStore::LockUntil(const ClientAddress& client, Millis until, Millis now) {
    const bool locked = local_.LockUntil(client, until, now);
    if (locked) {
        Share(Call{'L', client, 0, now, 0, 0, until - now, 1});
    }
    return locked;
}

void FarmStore::Finish(const ClientAddress& client) {
    local_.Finish(client);
}

void FarmStore::FinishAt(const ClientAddress& client, const StorePlace& place) {
    local_.FinishAt(client, place);
}

bool FarmStore::ClaimLogRecord(const ClientAddress& client, Millis now, Millis period) {
    return local_.ClaimLogRecord(client, now, period);
}

void FarmStore::CountRefusal() {
    local_.CountRefusal();
}

StoreFigures FarmStore::Figures(Millis now) const {
    return local_.Figures(now);
}

// ---- the link to Redis

bool FarmStore::Connect(Link& link, bool subscriber) {
    link.Close();
    link.context = redisConnectWithTimeout(options_.address.host.c_str(), options_.address.port,
                                           TimeVal(options_.connectTimeout));
    const auto fail = [&](const redisReply* reply) {
        const std::string reason = ErrorOf(link.context, reply);
        if (reply != nullptr) {
            freeReplyObject(const_cast<redisReply*>(reply));
        }
        link.Close();
        if (!subscriber) {
            Failed(reason);
        }
        return false;
    };
    if (link.context == nullptr || link.context->err != 0) {
        return fail(nullptr);
    }
    redisSetTimeout(link.context, TimeVal(options_.callTimeout));
    const auto command = [&](std::vector<std::string> words) -> redisReply* {
        std::vector<const char*> argv;
        std::vector<std::size_t> lengths;
        for (const std::string& word : words) {
            argv.push_back(word.data());
            lengths.push_back(word.size());
        }
        return static_cast<redisReply*>(
            redisCommandArgv(link.context, static_cast<int>(argv.size()), argv.data(), lengths.data()));
    };
    const auto ok = [](const redisReply* reply) {
        return reply != nullptr && reply->type != REDIS_REPLY_ERROR;
    };
    if (!options_.password.empty()) {
        redisReply* reply = command({"AUTH", options_.password});
        if (!ok(reply)) {
            return fail(reply);
        }
        freeReplyObject(reply);
    }
    if (options_.address.database != 0) {
        redisReply* reply = command({"SELECT", std::to_string(options_.address.database)});
        if (!ok(reply)) {
            return fail(reply);
        }
        freeReplyObject(reply);
    }
    if (subscriber) {
        redisReply* reply = command({"SUBSCRIBE", options_.prefix + "locks"});
        if (!ok(reply)) {
            return fail(reply);
        }
        freeReplyObject(reply);
        return true;
    }
    redisReply* reply = command({"SCRIPT", "LOAD", kScript});
    if (!ok(reply) || reply->type != REDIS_REPLY_STRING) {
        return fail(reply);
    }
    link.sha.assign(reply->str, reply->len);
    freeReplyObject(reply);
    const std::lock_guard lock(shaMutex_);
    sha_ = link.sha;
    return true;
}

void FarmStore::Failed(const std::string& reason) {
    ++failures_;
    if (failures_ < options_.failuresBeforeBackOff) {
        return;
    }
    const Millis now = MonotonicMillis();
    pausedUntil_ = now + backOff_;
    backOff_ = std::min(backOff_ * 2, options_.maxBackOff);
    // One process of the server notes it; the others find it noted.
    if (counters_.down.exchange(1) == 0) {
        counters_.downSince.store(now);
        if (options_.notes) {
            options_.notes(FarmNote::Lost, reason);
        }
    }
}

void FarmStore::Succeeded() {
    failures_ = 0;
    backOff_ = options_.backOff;
    pausedUntil_ = 0;
    if (counters_.down.exchange(0) == 1) {
        const Millis since = MonotonicMillis() - counters_.downSince.load();
        counters_.failOpenMillis.fetch_add(static_cast<std::uint64_t>(std::max<Millis>(since, 0)));
        if (options_.notes) {
            options_.notes(FarmNote::Back, std::to_string(since / 1000));
        }
    }
}

// Requests of one client for one page within a millisecond of each other, or together in the slow
// lane, go as one call with their count, in the order of the first: Redis books them one after
// another all the same. A lock or an unlock keeps its place between the requests before and after it.
static std::vector<FarmStore::Call> Merged(const std::vector<FarmStore::Call>& calls) {
    std::vector<FarmStore::Call> merged;
    merged.reserve(calls.size());
    std::unordered_map<std::uint64_t, std::size_t> open;
    for (const FarmStore::Call& call : calls) {
        if (call.kind != 'A') {
            open.clear();
            merged.push_back(call);
            continue;
        }
        const std::uint64_t key = HintHash(call.client) ^ (call.page * 0x9e3779b97f4a7c15ULL);
        const auto found = open.find(key);
        if (found != open.end()) {
            FarmStore::Call& into = merged[found->second];
            if (into.client == call.client && into.page == call.page && into.interval == call.interval &&
                into.reach == call.reach && into.span == call.span &&
                ((into.slow && call.slow) || (call.at - into.at <= 1 && into.at - call.at <= 1))) {
                ++into.count;
                continue;
            }
        }
        open[key] = merged.size();
        merged.push_back(call);
    }
    return merged;
}

bool FarmStore::Send(Link& link, const std::vector<Call>& queued) {
    const std::vector<Call> calls = Merged(queued);
    const Millis sentAt = options_.serverClock ? 0 : MonotonicMillis();
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::string> args;
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    std::size_t scripts = 0;
    for (std::size_t first = 0; first < calls.size(); first += kCallsPerScript) {
        const std::size_t last = std::min(calls.size(), first + kCallsPerScript);
        args = {"EVALSHA",       link.sha,          "0",
                options_.prefix, options_.serverId, options_.serverClock ? "1" : "0"};
        for (std::size_t i = first; i < last; ++i) {
            const Call& call = calls[i];
            args.emplace_back(1, call.kind);
            args.push_back(Hex(call.client));
            args.push_back(std::to_string(call.page));
            args.push_back(
                std::to_string(options_.serverClock ? call.at : std::max<Millis>(sentAt - call.at, 0)));
            args.push_back(std::to_string(call.interval));
            args.push_back(std::to_string(call.reach));
            args.push_back(std::to_string(call.span));
            args.push_back(std::to_string(call.count));
        }
        argv.clear();
        lengths.clear();
        for (const std::string& arg : args) {
            argv.push_back(arg.data());
            lengths.push_back(arg.size());
        }
        if (redisAppendCommandArgv(link.context, static_cast<int>(argv.size()), argv.data(),
                                   lengths.data()) != REDIS_OK) {
            Failed(ErrorOf(link.context, nullptr));
            return false;
        }
        ++scripts;
    }
    for (std::size_t s = 0; s < scripts; ++s) {
        void* raw = nullptr;
        if (redisGetReply(link.context, &raw) != REDIS_OK || raw == nullptr) {
            Failed(ErrorOf(link.context, nullptr));
            return false;
        }
        auto* reply = static_cast<redisReply*>(raw);
        if (reply->type != REDIS_REPLY_ARRAY) {
            // A restarted Redis has forgotten the script: load it again with the next connection.
            Failed(ErrorOf(link.context, reply));
            freeReplyObject(reply);
            return false;
        }
        const Millis now = Now();
        const std::size_t first = s * kCallsPerScript;
        for (std::size_t k = 0; k < reply->elements && first + k < calls.size(); ++k) {
            const Call& call = calls[first + k];
            const redisReply* value = reply->element[k];
            if (call.kind != 'A' || value->type != REDIS_REPLY_INTEGER) {
                continue;
            }
            hints_.Shared(call.client);
            const Millis base = options_.serverClock ? call.at : now;
            if (value->integer < 0) {
                // Locked by the farm: this server may not have heard it yet (a late listener).
                if (local_.LockUntil(call.client, base - value->integer, now)) {
                    counters_.farmLocks.fetch_add(1, std::memory_order_relaxed);
                }
            } else if (value->integer <= call.reach / std::max<std::int64_t>(call.interval, 1) / 2) {
                hints_.Mark(call.client, base + call.reach / rule::TicksOf(1) + 1);
            }
        }
        freeReplyObject(reply);
    }
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started)
            .count();
    counters_.batchMicros.store(static_cast<std::uint64_t>(micros), std::memory_order_relaxed);
    counters_.batches.fetch_add(scripts, std::memory_order_relaxed);
    counters_.sentCalls.fetch_add(queued.size(), std::memory_order_relaxed);
    Succeeded();
    return true;
}

void FarmStore::RunSender() {
    Link link;
    std::vector<Call> calls;
    auto lastSend = std::chrono::steady_clock::now();
    auto lastSlow = lastSend;
    while (true) {
        {
            std::unique_lock lock(mutex_);
            // Idle until the first call (or, without a link, until the next try to make one).
            senderIdle_ = queue_.empty() && slow_.empty();
            wake_.wait_for(lock,
                           std::chrono::milliseconds(link.context != nullptr ? 1'000 : options_.batchPeriod),
                           [&] { return stop_ || !queue_.empty() || !slow_.empty(); });
            // Only the slow lane: its period, unless a call that may not wait comes first.
            if (queue_.empty() && !slow_.empty() && !flushAll_) {
                senderIdle_ = true;
                wake_.wait_until(lock, lastSlow + std::chrono::milliseconds(options_.slowPeriod),
                                 [&] { return stop_ || !queue_.empty() || flushAll_; });
            }
            senderIdle_ = false;
            // Then at most one script call per period: under load the calls of a period go
            // together, while a lone request is sent at once. Near clients and locks do not wait.
            wake_.wait_until(lock, lastSend + std::chrono::milliseconds(options_.batchPeriod),
                             [&] { return stop_ || urgent_; });
            if (stop_) {
                return;
            }
            urgent_ = false;
            // The slow lane goes first when due: its requests came before those of the fast one.
            const auto at = std::chrono::steady_clock::now();
            if (!slow_.empty() &&
                (flushAll_ || at >= lastSlow + std::chrono::milliseconds(options_.slowPeriod))) {
                calls.swap(slow_);
                calls.insert(calls.end(), queue_.begin(), queue_.end());
                queue_.clear();
                lastSlow = at;
            } else {
                calls.swap(queue_);
            }
            flushAll_ = false;
        }
        if (!calls.empty()) {
            lastSend = std::chrono::steady_clock::now();
        }
        // The link is kept open, and made again within a period after a failure (until the
        // failures call for a pause), so an outage is noted and an end of it seen without traffic.
        if (link.context == nullptr && MonotonicMillis() >= pausedUntil_ && Connect(link, false)) {
            Succeeded();
        }
        bool sent = calls.empty();
        if (!sent && link.context != nullptr) {
            sent = Send(link, calls);
            if (!sent) {
                link.Close();
            }
        }
        if (!sent) {
            // Each server keeps counting alone meanwhile; what it could not share is counted.
            counters_.droppedCalls.fetch_add(calls.size(), std::memory_order_relaxed);
        }
        for (const Call& call : calls) {
            if (call.slow) {
                hints_.Release(call.client, call.count);  // known to Redis now, or never
            }
        }
        {
            const std::lock_guard lock(mutex_);
            doneSerial_ += calls.size();
        }
        done_.notify_all();
        calls.clear();
    }
}

void FarmStore::ApplyMessage(std::string_view message) {
    const std::vector<std::string_view> words = Words(message);
    ClientAddress client;
    if (words.size() < 3 || words[1] == options_.serverId || !FromHex(words[2], client)) {
        return;  // this server's own lock or unlock is in its table already
    }
    const Millis now = Now();
    if (words[0] == "U") {
        local_.Unlock(client, now);
    } else if (words[0] == "N" && words.size() == 5) {
        hints_.Mark(client, options_.serverClock ? NumberOf(words[3]) : now + NumberOf(words[4]));
    } else if (words[0] == "L" && words.size() == 5) {
        const Millis until = options_.serverClock ? NumberOf(words[3]) : now + NumberOf(words[4]);
        if (local_.LockUntil(client, until, now)) {
            counters_.farmLocks.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

void FarmStore::RunListener() {
    Link link;
    const auto stopping = [this] {
        const std::lock_guard lock(mutex_);
        return stop_;
    };
    while (!stopping()) {
        listening_ = link.context != nullptr;
        if (link.context == nullptr && !Connect(link, true)) {
            // The sender notes and counts the outage; this only tries again.
            ::usleep(100'000);
            continue;
        }
        void* raw = nullptr;
        if (redisGetReplyFromReader(link.context, &raw) != REDIS_OK) {
            link.Close();
            continue;
        }
        if (raw == nullptr) {
            pollfd wait{link.context->fd, POLLIN, 0};
            const int ready = ::poll(&wait, 1, 100);
            if (ready > 0 && redisBufferRead(link.context) != REDIS_OK) {
                link.Close();
            }
            continue;
        }
        auto* reply = static_cast<redisReply*>(raw);
        if (reply->type == REDIS_REPLY_ARRAY && reply->elements == 3 &&
            reply->element[2]->type == REDIS_REPLY_STRING) {
            ApplyMessage(std::string_view(reply->element[2]->str, reply->element[2]->len));
        }
        freeReplyObject(reply);
    }
}

}  // namespace defense
