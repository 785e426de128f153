// A small, fast, seedable generator (xoshiro256**), so that every input of the benchmarks is
// the same from one run and one machine to the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace hvbench {

class Prng {
public:
    explicit Prng(std::uint64_t seed)
    {
        // splitmix64 spreads the seed over the four words.
        for (std::uint64_t& word : m_s) {
            seed += 0x9e3779b97f4a7c15ULL;
            std::uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
            word = z ^ (z >> 31);
        }
    }

    std::uint64_t next()
    {
        const std::uint64_t result = rotl(m_s[1] * 5, 7) * 9;
        const std::uint64_t t = m_s[1] << 17;
        m_s[2] ^= m_s[0];
        m_s[3] ^= m_s[1];
        m_s[1] ^= m_s[2];
        m_s[0] ^= m_s[3];
        m_s[2] ^= t;
        m_s[3] = rotl(m_s[3], 45);
        return result;
    }

    // A number in [low, high] (both included).
    std::int64_t range(std::int64_t low, std::int64_t high)
    {
        const std::uint64_t span = static_cast<std::uint64_t>(high - low) + 1;
        return low + static_cast<std::int64_t>(next() % span);
    }

    // True with the chance `percent` in 100.
    bool chance(int percent) { return static_cast<int>(next() % 100) < percent; }

    // Incompressible bytes.
    void fill(void* data, std::size_t size)
    {
        unsigned char* out = static_cast<unsigned char*>(data);
        while (size >= 8) {
            const std::uint64_t word = next();
            std::memcpy(out, &word, 8);
            out += 8;
            size -= 8;
        }
        if (size > 0) {
            const std::uint64_t word = next();
            std::memcpy(out, &word, size);
        }
    }

private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t m_s[4];
};

} // namespace hvbench
