// The farm store between several servers (each its own table and farm store, as in separate web
// servers) and a real redis-server: shared counts, farm-wide locks and unlocks, Redis gone, hung or
// guarded by a password.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "StoreTestSupport.h"
#include "defense/FarmStore.h"
#include "support/RedisServer.h"
#include "support/TempFolder.h"

namespace defense {
namespace {

using storetest::Address;
using storetest::SharedBlock;

Millis Now() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<Millis>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// What a server's farm store wrote to the error log.
struct Notes {
    std::mutex mutex;
    std::vector<std::pair<FarmNote, std::string>> seen;

    std::size_t Count(FarmNote note) {
        const std::lock_guard lock(mutex);
        std::size_t n = 0;
        for (const auto& entry : seen) {
            n += entry.first == note;
        }
        return n;
    }
    std::string All() {
        const std::lock_guard lock(mutex);
        std::string text;
        for (const auto& entry : seen) {
            text += entry.second + "\n";
        }
        return text;
    }
};

// One web server of the farm: its own shared table under its own farm store.
struct Server {
    Server(const std::string& url, const std::string& id, Notes& notes, const std::string& password = {})
        : Server(Options(url, id, notes, password)) {}
    explicit Server(FarmOptions options)
        : block(SharedTable::BytesFor(4096)),
          table(storetest::Make(block)),
          farm(table, std::move(options), counters, hints) {
        farm.Start();
    }
    static FarmOptions Options(const std::string& url, const std::string& id, Notes& notes,
                               const std::string& password) {
        FarmOptions options;
        options.address = *ParseFarmAddress(url);
        options.password = password;
        options.prefix = "farmtest:";
        options.serverId = id;
        options.notes = [&notes](FarmNote note, const std::string& detail) {
            const std::lock_guard lock(notes.mutex);
            notes.seen.emplace_back(note, detail);
        };
        return options;
    }
    SharedBlock block;
    SharedTable table;
    FarmCounters counters;
    FarmHints hints;
    FarmStore farm;
};

template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class FarmStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing_support::RedisServer::Installed()) {
            GTEST_SKIP() << "redis-server is not installed";
        }
        redis_ = std::make_unique<testing_support::RedisServer>();
        ASSERT_TRUE(redis_->Running());
        for (int i = 0; i < 3; ++i) {
            servers_.push_back(std::make_unique<Server>(redis_->Url(), "s" + std::to_string(i), notes_));
        }
        ASSERT_TRUE(WaitFor([&] { return AllListening(); }));
    }

    /// A client sending to the servers in turn, one request at a time with `pause` between:
    /// the requests admitted before the first refusal.
    int AdmittedInTurn(std::uint32_t client, const Limits& limits, std::chrono::microseconds pause) {
        for (int n = 0; n < 1'000; ++n) {
            FarmStore& farm = servers_[static_cast<std::size_t>(n) % servers_.size()]->farm;
            const AdmitResult result = farm.Admit(Address(client), 7, Now(), limits);
            if (result.admission != Admission::Admitted) {
                return n;
            }
            farm.Finish(Address(client));
            std::this_thread::sleep_for(pause);
        }
        return 1'000;
    }

    bool AllListening() const {
        for (const auto& server : servers_) {
            if (!server->farm.Listening()) {
                return false;
            }
        }
        return true;
    }

    bool LockedEverywhere(std::uint32_t client) {
        for (const auto& server : servers_) {
            if (server->farm.LockedUntil(Address(client), Now()) == 0) {
                return false;
            }
        }
        return true;
    }

    Notes notes_;
    std::unique_ptr<testing_support::RedisServer> redis_;
    std::vector<std::unique_ptr<Server>> servers_;
};

TEST_F(FarmStoreTest, ClientInTurnOverTheServersIsLockedAtTheFarmsCountEverywhere) {
    // A page of 12 per 10 s: each server alone would let 12 through, 36 in all. A client near its
    // farm total (half its budget used) is decided with Redis on its path, so the farm lets in its
    // count; one more only when the client outruns the batch's round trip in the first half of
    // its budget. With 64 its first requests on each server wait in the slow lane, and go first
    // with the request that is decided with Redis.
    struct Case {
        std::uint32_t client;
        std::uint32_t limit;
        std::chrono::microseconds pause;
    };
    for (const Case c :
         {Case{1, 12, std::chrono::microseconds(2'000)}, Case{2, 12, std::chrono::microseconds(300)},
          Case{4, 64, std::chrono::microseconds(300)}}) {
        const Limits limits = storetest::RateLimits(c.limit, 60'000);
        const int admitted = AdmittedInTurn(c.client, limits, c.pause);
        EXPECT_GE(admitted, static_cast<int>(c.limit)) << "never fewer than the allowed count";
        EXPECT_LE(admitted, static_cast<int>(c.limit) + 1)
            << c.limit << ", pause " << c.pause.count() << " us";
        EXPECT_TRUE(WaitFor([&] { return LockedEverywhere(c.client); })) << c.client;
    }
    const Limits limits = storetest::RateLimits(12, 60'000);
    // Nothing of the others changes: a client that stayed under the limit is let in everywhere.
    for (const auto& server : servers_) {
        EXPECT_EQ(server->farm.Admit(Address(3), 7, Now(), limits).admission, Admission::Admitted);
    }
    const FarmFigures figures = ReadFarmFigures(servers_[0]->counters, Now());
    EXPECT_TRUE(figures.connected);
    EXPECT_GT(figures.sentCalls, 0U);
    // Dropped calls are not asserted: a near decision that Redis does not answer within its 2 ms
    // on a loaded machine is dropped and counted by design.
}

TEST_F(FarmStoreTest, AFarClientsRequestsGoAsFewCallsAndAllCount) {
    // 1000 per 10 s: far from the limit a client's requests wait in the slow lane and go together.
    const Limits limits = storetest::RateLimits(1'000, 60'000);
    Server& server = *servers_[0];
    const std::uint64_t batches = server.counters.batches.load();
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(server.farm.Admit(Address(40), 1, Now(), limits).admission, Admission::Admitted);
        server.farm.Finish(Address(40));
    }
    ASSERT_TRUE(server.farm.Flush(2'000));
    EXPECT_LE(server.counters.batches.load() - batches, 2U) << "one call for the 40, not 40";
    EXPECT_FALSE(server.hints.Near(Address(40), Now()));
    // Every one of them counts: past half the budget (500, less what drained meanwhile) it is near
    // on every server.
    for (int i = 40; i < 600; ++i) {
        ASSERT_EQ(server.farm.Admit(Address(40), 1, Now(), limits).admission, Admission::Admitted);
        server.farm.Finish(Address(40));
    }
    ASSERT_TRUE(server.farm.Flush(2'000));
    EXPECT_TRUE(WaitFor([&] { return servers_[2]->hints.Near(Address(40), Now()); }));
    EXPECT_LT(server.counters.batches.load() - batches, 100U);
}

TEST_F(FarmStoreTest, LockAndUnlockOnOneServerReachEveryServer) {
    const Limits limits = storetest::RateLimits(2, 600'000);
    FarmStore& first = servers_[0]->farm;
    ASSERT_EQ(first.Admit(Address(5), 1, Now(), limits).admission, Admission::Admitted);
    ASSERT_EQ(first.Admit(Address(5), 1, Now(), limits).admission, Admission::Admitted);
    ASSERT_EQ(first.Admit(Address(5), 1, Now(), limits).admission, Admission::LockedByRate);
    ASSERT_TRUE(WaitFor([&] { return LockedEverywhere(5); }));

    // The administrator's unban on the last server lets the client in on all of them, with its
    // whole budget (the farm's bookings went too).
    EXPECT_TRUE(servers_[2]->farm.Unlock(Address(5), Now()));
    ASSERT_TRUE(WaitFor([&] {
        return servers_[0]->farm.LockedUntil(Address(5), Now()) == 0 &&
               servers_[1]->farm.LockedUntil(Address(5), Now()) == 0;
    }));
    const int again = AdmittedInTurn(5, limits, std::chrono::microseconds(2'000));
    EXPECT_GE(again, 2);
    EXPECT_LE(again, 2 + 1);

    // A lock set from outside on one server (not by a count) reaches the others too.
    EXPECT_TRUE(servers_[1]->farm.LockUntil(Address(6), Now() + 60'000, Now()));
    EXPECT_TRUE(WaitFor([&] { return LockedEverywhere(6); }));
}

TEST_F(FarmStoreTest, RequestsInProgressAreCountedPerServerButTheirLockReachesEveryServer) {
    const Limits limits{0, 10'000, 2, 60'000};
    for (const auto& server : servers_) {
        ASSERT_EQ(server->farm.Admit(Address(8), 1, Now(), limits).admission, Admission::Admitted);
        ASSERT_EQ(server->farm.Admit(Address(8), 1, Now(), limits).admission, Admission::Admitted);
    }
    EXPECT_EQ(servers_[0]->farm.Admit(Address(8), 1, Now(), limits).admission, Admission::LockedByInProgress);
    EXPECT_TRUE(WaitFor([&] { return LockedEverywhere(8); }));
}

TEST_F(FarmStoreTest, ANearClientIsDecidedHereWhenRedisHangs) {
    const Limits limits = storetest::RateLimits(4, 60'000);
    FarmStore& farm = servers_[0]->farm;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(farm.Admit(Address(9), 1, Now(), limits).admission, Admission::Admitted);
    }
    ASSERT_TRUE(farm.Flush(2'000));
    ASSERT_TRUE(WaitFor([&] { return servers_[0]->hints.Near(Address(9), Now()); }))
        << "half its budget used";
    const std::uint64_t dropped = servers_[0]->counters.droppedCalls.load();
    redis_->Pause();
    // Its next requests wait for Redis no longer than the bound, then this server's count decides.
    EXPECT_EQ(farm.Admit(Address(9), 1, Now(), limits).admission, Admission::Admitted);
    EXPECT_EQ(farm.Admit(Address(9), 1, Now(), limits).admission, Admission::Admitted);
    EXPECT_EQ(farm.Admit(Address(9), 1, Now(), limits).admission, Admission::LockedByRate);
    EXPECT_EQ(servers_[0]->counters.droppedCalls.load(), dropped + 2) << "unanswered, counted";
    redis_->Resume();
}

TEST_F(FarmStoreTest, RedisGoneEachServerCountsAloneThenSharesAgainWhenItIsBack) {
    const Limits limits = storetest::RateLimits(6, 60'000);
    redis_->Stop();
    // Every server still counts, each alone: one client on one server is locked at its limit.
    std::uint32_t client = 10;
    for (const auto& server : servers_) {
        ++client;
        int admitted = 0;
        while (admitted < 20 &&
               server->farm.Admit(Address(client), 1, Now(), limits).admission == Admission::Admitted) {
            ++admitted;
        }
        EXPECT_EQ(admitted, 6);
    }
    ASSERT_TRUE(WaitFor([&] { return notes_.Count(FarmNote::Lost) >= 3; })) << notes_.All();
    // While it is gone a client in turn over the servers gets each server's count, never more.
    const int alone = AdmittedInTurn(20, limits, std::chrono::microseconds(500));
    EXPECT_GE(alone, 6);
    EXPECT_LE(alone, 3 * 6);
    const FarmFigures down = ReadFarmFigures(servers_[0]->counters, Now());
    EXPECT_FALSE(down.connected);
    EXPECT_GT(down.droppedCalls, 0U);

    ASSERT_TRUE(redis_->Start());
    ASSERT_TRUE(WaitFor([&] { return AllListening(); }));
    // Within the longest pause between tries (4 s) every server has found it again.
    ASSERT_TRUE(WaitFor([&] { return notes_.Count(FarmNote::Back) == 3; }, std::chrono::seconds(8)))
        << notes_.All();
    EXPECT_EQ(notes_.Count(FarmNote::Lost), 3U) << "each server says it once: " << notes_.All();
    // Within seconds the counts are shared again (the lock channel is listened to anew).
    std::uint32_t next = 30;
    int shared = 0;
    EXPECT_TRUE(WaitFor(
        [&] {
            shared = AdmittedInTurn(++next, limits, std::chrono::microseconds(2'000));
            return shared <= 6 + 1 &&
                   WaitFor([&] { return LockedEverywhere(next); }, std::chrono::seconds(1));
        },
        std::chrono::seconds(5)))
        << shared;
    EXPECT_GE(shared, 6);
    const FarmFigures back = ReadFarmFigures(servers_[0]->counters, Now());
    EXPECT_TRUE(back.connected);
    EXPECT_GE(back.failOpenSeconds, 0U);
}

// Requests of one client reach Redis out of their order whenever one server's batch is sent after
// another server's later request, or a near decision overtakes its own server's batch. Held here
// by stopping one server's sender while the other counts the next request. A late request must
// be counted as one, with the room it found when it came: at exactly the allowed pace the client
// is never locked, however often it happens.
TEST(FarmStoreOrder, ARequestReachingRedisAfterALaterOneIsCountedOnce) {
    if (!testing_support::RedisServer::Installed()) {
        GTEST_SKIP() << "redis-server is not installed";
    }
    testing_support::RedisServer redis;
    ASSERT_TRUE(redis.Running());
    Notes notes;
    // Both count with the test's clock; the held server never decides with Redis on the path.
    FarmOptions onTime = Server::Options(redis.Url(), "on-time", notes, {});
    onTime.serverClock = true;
    FarmOptions held = Server::Options(redis.Url(), "held", notes, {});
    held.serverClock = true;
    held.nearTimeout = 0;
    Server first(std::move(onTime));
    Server late(std::move(held));
    ASSERT_TRUE(WaitFor([&] { return first.farm.Listening() && late.farm.Listening(); }));
    struct Case {
        std::uint32_t client;
        std::uint32_t limit;  // per 10 s
        Millis pace;          // exactly the allowed one
    };
    for (const Case c : {Case{1, 1, 10'000}, Case{2, 10, 1'000}, Case{3, 4, 2'500}}) {
        const Limits limits = storetest::RateLimits(c.limit, 600'000);
        Millis t = storetest::kStart;
        const auto admit = [&](Server& server, bool flush) {
            const Admission admission = server.farm.Admit(Address(c.client), 1, t, limits).admission;
            server.farm.Finish(Address(c.client));
            t += c.pace;
            return admission == Admission::Admitted && (!flush || server.farm.Flush(2'000));
        };
        for (int round = 0; round < 4; ++round) {
            // One or two requests whose batch reaches Redis after the next few, more than the
            // client's whole budget of them.
            late.farm.Stop();
            for (int k = 0; k <= round % 2; ++k) {
                ASSERT_TRUE(admit(late, false)) << c.limit << " round " << round;
            }
            for (std::uint32_t k = 0; k <= c.limit; ++k) {
                ASSERT_TRUE(admit(first, true)) << c.limit << " round " << round;
            }
            late.farm.Start();
            ASSERT_TRUE(late.farm.Flush(2'000));
            char key[64];
            std::snprintf(key, sizeof key, "farmtest:l:00000000000000000000ffff%08x", c.client);
            ASSERT_EQ(redis.Command({"EXISTS", key}), "0") << c.limit << " round " << round;
        }
        EXPECT_EQ(first.farm.LockedUntil(Address(c.client), t), 0) << c.limit;
        EXPECT_EQ(late.farm.LockedUntil(Address(c.client), t), 0) << c.limit;

        // A late request still counts: one, then the whole budget a moment later on the other
        // server, and the late one is over when it comes.
        const ClientAddress burst = Address(c.client + 100);
        late.farm.Stop();
        ASSERT_EQ(late.farm.Admit(burst, 1, t, limits).admission, Admission::Admitted);
        for (std::uint32_t k = 0; k < c.limit; ++k) {
            ASSERT_EQ(first.farm.Admit(burst, 1, t + 1, limits).admission, Admission::Admitted);
        }
        ASSERT_TRUE(first.farm.Flush(2'000));
        late.farm.Start();
        ASSERT_TRUE(late.farm.Flush(2'000));
        EXPECT_GT(late.farm.LockedUntil(burst, t + 1), t + 1) << c.limit;
        EXPECT_TRUE(WaitFor([&] { return first.farm.LockedUntil(burst, t + 1) > t + 1; })) << c.limit;

        // Nor does a late request gain room the bookings never had: the whole budget, then one
        // request an interval later and one two intervals later (each just in time); the late one
        // came half an interval after the budget, when there was no room for it.
        const ClientAddress full = Address(c.client + 200);
        const Millis start = t + 2 * c.pace;
        late.farm.Stop();
        ASSERT_EQ(late.farm.Admit(full, 1, start + c.pace / 2, limits).admission, Admission::Admitted);
        for (const Millis at : std::vector<Millis>(c.limit, start)) {
            ASSERT_EQ(first.farm.Admit(full, 1, at, limits).admission, Admission::Admitted);
        }
        for (const Millis at : {start + c.pace, start + 2 * c.pace}) {
            ASSERT_EQ(first.farm.Admit(full, 1, at, limits).admission, Admission::Admitted) << c.limit;
        }
        ASSERT_TRUE(first.farm.Flush(2'000));
        late.farm.Start();
        ASSERT_TRUE(late.farm.Flush(2'000));
        EXPECT_GT(late.farm.LockedUntil(full, start + 2 * c.pace), start + 2 * c.pace) << c.limit;
    }
}

TEST(FarmStoreHung, APeerThatNeverAnswersIsGivenUpAndEachServerCountsAlone) {
    testing_support::StalledPeer peer;
    ASSERT_GT(peer.Port(), 0);
    Notes notes;
    Server server(peer.Url(), "s0", notes);
    const Limits limits = storetest::RateLimits(5, 60'000);
    int admitted = 0;
    // Admitting never waits for the peer: requests go on being decided here while it hangs.
    while (admitted < 20 &&
           server.farm.Admit(Address(1), 1, Now(), limits).admission == Admission::Admitted) {
        ++admitted;
        server.farm.Finish(Address(1));
    }
    EXPECT_EQ(admitted, 5);
    for (int i = 0; i < 50; ++i) {
        server.farm.Admit(Address(100 + static_cast<std::uint32_t>(i)), 1, Now(), limits);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(WaitFor([&] { return notes.Count(FarmNote::Lost) == 1; })) << notes.All();
    EXPECT_GT(peer.Accepted(), 0);
    EXPECT_FALSE(ReadFarmFigures(server.counters, Now()).connected);
}

TEST(FarmStorePassword, RedisWithAPasswordIsReachedOnlyWithIt) {
    if (!testing_support::RedisServer::Installed()) {
        GTEST_SKIP() << "redis-server is not installed";
    }
    const std::string secret = "s3cret-farm-word";
    testing_support::RedisServer redis(secret);
    ASSERT_TRUE(redis.Running());
    Notes notes;
    Server right(redis.Url() + "/3", "right", notes, secret);
    Server wrong(redis.Url(), "wrong", notes, "not-it");
    const Limits limits = storetest::RateLimits(1, 60'000);
    for (Server* server : {&right, &wrong}) {
        ASSERT_EQ(server->farm.Admit(Address(1), 1, Now(), limits).admission, Admission::Admitted);
        ASSERT_EQ(server->farm.Admit(Address(1), 1, Now(), limits).admission, Admission::LockedByRate);
        ASSERT_EQ(server->farm.Admit(Address(2), 1, Now(), limits).admission, Admission::Admitted);
    }
    EXPECT_TRUE(right.farm.Flush(2'000));
    EXPECT_TRUE(WaitFor([&] { return notes.Count(FarmNote::Lost) == 1; })) << notes.All();
    EXPECT_EQ(notes.All().find("not-it"), std::string::npos) << "the password is never written out";
    EXPECT_TRUE(ReadFarmFigures(right.counters, Now()).connected);
    EXPECT_FALSE(ReadFarmFigures(wrong.counters, Now()).connected);
    // In the database the address names, under the store's prefix.
    EXPECT_NE(redis.Command({"-n", "3", "KEYS", "farmtest:*"}), "");
    EXPECT_EQ(redis.Command({"-n", "0", "KEYS", "*"}), "");
}

TEST(FarmAddress, IsRedisHostPortAndAnOptionalDatabase) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        int port;
        int database;
    };
    const Case cases[] = {
        {"redis://127.0.0.1:6379", true, "127.0.0.1", 6379, 0},
        {"redis://cache.farm.example:7000/3", true, "cache.farm.example", 7000, 3},
        {"redis://[::1]:6380/0", true, "::1", 6380, 0},
        {"redis://127.0.0.1", false, "", 0, 0},  // the port is not guessed
        {"redis://127.0.0.1:0", false, "", 0, 0},
        {"redis://127.0.0.1:65536", false, "", 0, 0},
        {"redis://127.0.0.1:6379/", false, "", 0, 0},
        {"redis://127.0.0.1:6379/x", false, "", 0, 0},
        {"redis://user:pw@127.0.0.1:6379", false, "", 0, 0},  // a password comes from a file only
        {"http://127.0.0.1:6379", false, "", 0, 0},
        {"redis://:6379", false, "", 0, 0},
    };
    for (const Case& c : cases) {
        const auto address = ParseFarmAddress(c.text);
        ASSERT_EQ(address.ok(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(address->host, c.host);
            EXPECT_EQ(address->port, c.port);
            EXPECT_EQ(address->database, c.database);
        } else if (std::string(c.text).find('@') == std::string::npos) {
            EXPECT_NE(address.failure().description.find(c.text), std::string::npos);
        } else {
            EXPECT_EQ(address.failure().description.find("pw"), std::string::npos) << "never repeated";
        }
    }
}

TEST(FarmPassword, ComesOnlyFromAFileOfRootThatNobodyElseMayRead) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "files of root are made by root";
    }
    testing_support::TempFolder folder("farmpw");
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;
        const char* content;
        bool ok;
    };
    const Case cases[] = {
        {"private", 0600, 0, "word one\n", true},          {"readonly", 0400, 0, "word one", true},
        {"group", 0640, 0, "word one\n", false},           {"everyone", 0644, 0, "word one\n", false},
        {"other-owner", 0600, 65534, "word one\n", false}, {"empty", 0600, 0, "\n", false},
    };
    for (const Case& c : cases) {
        const std::string path = folder.File(c.name);
        folder.Write(c.name, c.content);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(path.c_str(), c.owner, 0), 0);
        const auto password = ReadFarmPassword(path);
        ASSERT_EQ(password.ok(), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(*password, "word one");
        } else {
            EXPECT_NE(password.failure().description.find(path), std::string::npos) << "says which file";
            EXPECT_EQ(password.failure().description.find("word one"), std::string::npos);
        }
    }
    EXPECT_FALSE(ReadFarmPassword(folder.File("missing")).ok());
}

}  // namespace
}  // namespace defense
