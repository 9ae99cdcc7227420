#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "defense/AddressList.h"
#include "defense/Engine.h"
#include "defense/LocalStore.h"
#include "defense/LockRegistry.h"
#include "defense/host/Operations.h"

namespace defense::host {
namespace {

// The list is read from the registry again only when it changed: every lock set, lifted or run
// out must still show in the next list.
TEST(LockedList, FollowsEveryLockSetLiftedOrRunOut) {
    std::vector<unsigned char> block(LockRegistry::BytesFor(LockRegistry::kProbe * 2));
    LockRegistry registry = LockRegistry::Create(block.data(), block.size()).value();
    LocalStore store;
    const Engine engine(Settings{}, store, nullptr);
    Operations operations("/nonexistent", engine, &registry, nullptr, UnbanOwners{},
                          [](NoteLevel, const std::string&) {});
    const auto listed = [&](const char* address) {
        return operations.LockedList(1, 0).find(address) != std::string::npos;
    };
    const auto a = *ParseAddress("192.0.2.1");
    const auto b = *ParseAddress("192.0.2.2");
    const auto c = *ParseAddress("192.0.2.3");
    Millis now = MonotonicMillis();

    EXPECT_FALSE(listed("192.0.2.1"));
    registry.Record(a, Rule::PageRate, "/a.php", now + 60'000, now);
    EXPECT_TRUE(listed("192.0.2.1"));
    registry.Record(b, Rule::InProgress, "/b.php", now + 60'000, now);
    EXPECT_TRUE(listed("192.0.2.1"));
    EXPECT_TRUE(listed("192.0.2.2"));
    registry.Forget(a);
    EXPECT_FALSE(listed("192.0.2.1"));
    EXPECT_TRUE(listed("192.0.2.2"));

    now = MonotonicMillis();
    registry.Record(c, Rule::PageRate, "/c.php", now + 200, now);
    EXPECT_TRUE(listed("192.0.2.3"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(listed("192.0.2.3"));
    EXPECT_TRUE(listed("192.0.2.2"));
}

}  // namespace
}  // namespace defense::host
