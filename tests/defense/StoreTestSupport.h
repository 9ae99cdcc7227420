#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "defense/AddressList.h"
#include "defense/CounterStore.h"
#include "defense/SharedTable.h"

namespace defense::storetest {

inline constexpr Millis kStart = 5'000'000'000;  // past 2^32 ms, so the clock's wrap is exercised

/// The n-th IPv4 client, mapped as the stores keep it.
inline ClientAddress Address(std::uint32_t n) {
    return MappedV4({static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                     static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
}

inline Limits RateLimits(std::uint32_t perPage, Millis lockout = 120'000) {
    return {perPage, 10'000, 0, lockout};
}

// A block in an anonymous shared mapping, as the web server's parent process makes it before it
// forks; a guard page after the block shows the table never writes past its bytes.
class SharedBlock {
public:
    explicit SharedBlock(std::size_t bytes) : bytes_(bytes) {
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        mapped_ = (bytes + page - 1) / page * page + page;
        void* memory = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            throw std::runtime_error("mmap");
        }
        // The block ends right before the inaccessible page.
        base_ = static_cast<unsigned char*>(memory);
        ::mprotect(base_ + mapped_ - page, page, PROT_NONE);
        block_ = base_ + (mapped_ - page - bytes);
    }
    ~SharedBlock() { ::munmap(base_, mapped_); }
    SharedBlock(const SharedBlock&) = delete;
    SharedBlock& operator=(const SharedBlock&) = delete;

    void* data() const { return block_; }
    std::size_t size() const { return bytes_; }

private:
    std::size_t bytes_;
    std::size_t mapped_ = 0;
    unsigned char* base_ = nullptr;
    unsigned char* block_ = nullptr;
};

inline SharedTable Make(SharedBlock& block) {
    auto table = SharedTable::Create(block.data(), block.size());
    if (!table) {
        throw std::runtime_error(table.failure().description);
    }
    return *table;
}

}  // namespace defense::storetest
