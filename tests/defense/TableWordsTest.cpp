#include "defense/TableWords.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace defense::words {
namespace {

constexpr std::uint64_t kHashes[] = {
    0, 1, 2, 3, 0xffff'ffff'ffff'ffffULL, 0x8000'0000'0000'0000ULL, 0x0123'4567'89ab'cdefULL};

TEST(TableWords, KeyWordIsFreeClaimedOrCommittedAndNeverFreeOnceInUse) {
    EXPECT_EQ(StateOfKey(kFreeKey), KeyState::Free);
    for (const std::uint64_t hash : kHashes) {
        const std::uint64_t committed = CommittedKey(hash);
        const std::uint64_t claimed = ClaimedKey(committed);
        EXPECT_EQ(StateOfKey(committed), KeyState::Committed) << hash;
        EXPECT_EQ(StateOfKey(claimed), KeyState::Claimed) << hash;
        EXPECT_NE(claimed, committed);
        EXPECT_NE(claimed, kFreeKey);
        // The entry's other words know their owner by the committed key's high bits.
        EXPECT_EQ(ActivityOwner(claimed), ActivityOwner(committed));
        EXPECT_EQ(StampOwner(claimed), StampOwner(committed));
    }
}

TEST(TableWords, ActivityWordKeepsItsFieldsAndItsOwner) {
    const std::uint64_t key = CommittedKey(0x0123'4567'89ab'cdefULL);
    const std::uint64_t other = CommittedKey(0x1123'4567'89ab'cdefULL);  // another owner's high bits
    for (const std::uint32_t inProgress : {0U, 1U, 0xffffU}) {
        for (const std::uint32_t unit : {0U, 77U, 0xffff'ffffU}) {
            const Activity activity = DecodeActivity(EncodeActivity(key, inProgress, unit), key);
            EXPECT_TRUE(activity.ours);
            EXPECT_EQ(activity.inProgress, inProgress);
            EXPECT_EQ(activity.lastUnit, unit);
            EXPECT_FALSE(DecodeActivity(EncodeActivity(key, inProgress, unit), other).ours);
        }
    }
    // Stamps a little in the future (another process's clock) and across the units' wrap.
    EXPECT_EQ(UnitsSince(UnitOf(1'000), 1'000 + 640), 10);
    EXPECT_EQ(UnitsSince(UnitOf(1'000 + 640), 1'000), -10);
    EXPECT_EQ(UnitsSince(0xffff'fffe, (Millis{1} << 38) + 64), 3);
    EXPECT_EQ(LaterUnit(UnitOf(1'640), 1'000), UnitOf(1'640));
    EXPECT_EQ(LaterUnit(UnitOf(1'000), 1'640), UnitOf(1'640));
}

TEST(TableWords, StampsReadBackTheirTimeAcrossTheClocksWrap) {
    const std::uint64_t key = CommittedKey(0x0123'4567'89ab'cdefULL);
    const std::uint64_t other = CommittedKey(0x0123'4567'89ab'cdefULL ^ (std::uint64_t{1} << 40));
    constexpr Millis kNow = (Millis{3} << 32) + 5;  // just past a wrap of 2^32 ms
    for (const Millis offset :
         {Millis{0}, Millis{-10}, Millis{-6}, Millis{1}, rule::kMaxSpan, -rule::kMaxSpan}) {
        const Stamp stamp = DecodeStamp(EncodeStamp(key, kNow + offset), key);
        EXPECT_TRUE(stamp.ours && stamp.set);
        EXPECT_EQ(StampTime(stamp.low, kNow), kNow + offset) << offset;
        EXPECT_FALSE(DecodeStamp(EncodeStamp(key, kNow + offset), other).ours);
    }
    const Stamp empty = DecodeStamp(EmptyStamp(key), key);
    EXPECT_TRUE(empty.ours);
    EXPECT_FALSE(empty.set);
}

TEST(TableWords, LockEndIsReadOnlyForItsOwnerAndOnlyWhileItCanBeTold) {
    const std::uint64_t key = CommittedKey(0x0123'4567'89ab'cdefULL);
    const std::uint64_t other = CommittedKey(0x0123'4567'89ab'cdefULL ^ (std::uint64_t{1} << 60));
    constexpr Millis kSet = (Millis{1} << 32) - 100;
    const std::uint64_t lock = EncodeStamp(key, kSet + 30'000);
    const std::uint64_t activity = EncodeActivity(key, 0, UnitOf(kSet));
    EXPECT_EQ(LockEndOf(lock, activity, key, kSet + 1), kSet + 30'000);
    EXPECT_EQ(LockEndOf(lock, activity, key, kSet + 40'000), kSet + 30'000) << "ended, still read";
    EXPECT_EQ(LockEndOf(EmptyStamp(key), activity, key, kSet), 0);
    EXPECT_EQ(LockEndOf(lock, activity, other, kSet), 0);
    EXPECT_EQ(LockEndOf(lock, EncodeActivity(other, 0, UnitOf(kSet)), key, kSet), 0);
    // Idle for as long as the longest lock: whatever the end reads as now, it has passed.
    const Millis muchLater = kSet + (Millis{1} << 32);
    EXPECT_EQ(LockEndOf(lock, activity, key, muchLater), 0);
}

TEST(TableWords, PageWordIsNeverFreeInUseAndTellsHowFarItsBookingsReach) {
    for (std::uint64_t page = 0; page < 100'000; ++page) {
        ASSERT_NE(PageFingerprint(page, 0x5eed), 0U) << page;
    }
    const std::uint32_t fingerprint = PageFingerprint(42, 0x5eed);
    constexpr Millis kNow = (Millis{1} << 15) - 3;  // the schedule's clock wraps every 2^15 ms
    for (const rule::Ticks ahead : {rule::Ticks{0}, rule::Ticks{1}, rule::TicksOf(rule::kMaxWindow) + 16}) {
        const std::uint32_t word = EncodePage(fingerprint, rule::TicksOf(kNow) + ahead);
        EXPECT_NE(word, kFreePage);
        EXPECT_EQ(FingerprintOfPage(word), fingerprint);
        EXPECT_EQ(PageAhead(word, kNow), ahead);
        EXPECT_EQ(PageAhead(word, kNow + 10), std::max<rule::Ticks>(0, ahead - rule::TicksOf(10)));
    }
    EXPECT_EQ(PageAhead(EncodePage(fingerprint, rule::TicksOf(kNow)), kNow + 12'000), 0) << "run out";
}

}  // namespace
}  // namespace defense::words
