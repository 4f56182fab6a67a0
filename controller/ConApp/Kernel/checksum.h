// The byte checksum that both processors compute over configuration data, images and safety data
// (the configuration file, the 'cm' image, the primary's timing data and its phase-driver table).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

constexpr int FLETCHER_RUNNING = 1;
constexpr int FLETCHER_FINAL = 2;

namespace fletcher_detail {

constexpr uint64_t LANES = 0x00FF00FF00FF00FFull;  // the even bytes of a word in 16-bit lanes
constexpr uint32_t CHUNK_WORDS = 16;               // 8-byte words a chunk (lanes stay in 16 bits)

constexpr uint64_t word_at(const uint8_t* p) {
    uint64_t word = 0;
    if (std::is_constant_evaluated() || std::endian::native != std::endian::little) {
        for (uint32_t k = 0; k < 8; ++k) {
            word |= static_cast<uint64_t>(p[k]) << (8 * k);
        }
    } else {
        std::memcpy(&word, p, sizeof word);
    }
    return word;
}

// The sum of the four 16-bit lanes of a word.
constexpr uint32_t lane_sum(uint64_t lanes) {
    const uint64_t pairs = (lanes & 0x0000FFFF0000FFFFull) + ((lanes >> 16) & 0x0000FFFF0000FFFFull);
    return static_cast<uint32_t>(pairs) + static_cast<uint32_t>(pairs >> 32);
}

// The lanes weighted 0, 1, 2, 3 from the lowest: a multiplication by the weights gathers the
// sum into the top lane without a carry between lanes while the sum stays below 2^16.
constexpr uint32_t lane_weighted(uint64_t lanes) {
    return static_cast<uint32_t>((lanes * (3 | 2ull << 16 | 1ull << 32)) >> 48);
}

#if defined(__GNUC__)
#define FLETCHER_VECTOR_SUMS 1
// Sixteen bytes at a time in vector lanes (the compiler's vector extension): the byte of a vector
// at k = 4j + r is in lane j of the 32-bit pieces r = 0..3.
using u16x8 = uint16_t __attribute__((vector_size(16)));
using u32x4 = uint32_t __attribute__((vector_size(16)));

constexpr uint32_t VECTOR_BYTES = 16;
constexpr uint32_t VECTOR_CHUNK = 22;  // vectors a chunk (16-bit lanes stay below 2^16)

inline u32x4 as_u32x4(u16x8 v) {
    u32x4 w;
    std::memcpy(&w, &v, sizeof w);
    return w;
}

inline uint32_t lanes_total(u32x4 v) {
    return v[0] + v[1] + v[2] + v[3];
}

// The block sums of the vectors taken so far, in 32-bit lanes j: `lanes` adds the bytes at
// k = 4j + r over the pieces r = 0..3, `r_weighted` adds them r times, and `rising` adds them as
// often as they reach B.
struct block_sums_T {
    u32x4 lanes{};
    u32x4 r_weighted{};
    u32x4 rising{};
};

// One chunk of m vectors (at most 22) into the block sums: the chunk adds its 16-bit lanes
// (`words`, modulo 2^16) and their odd bytes (`odd`), and `rising` adds both after each vector,
// so that a byte of vector q is in `rising` (m - q) times. A lane's even bytes are then its word
// sum less 256 times its odd sum, modulo 2^16: exact, since no even or odd sum in a lane reaches
// 2^16 (at most 255 x 253). The lanes are then added into the 32-bit block sums, where the
// bytes of the earlier chunks count m more times in the block's `rising`: none for the block's
// first chunk.
template <bool FIRST>
inline void chunk_sums(const uint8_t* data, uint32_t m, block_sums_T& sums) {
    u16x8 words{};
    u16x8 odd{};
    u16x8 words_rising{};
    u16x8 odd_rising{};
    // Eight vectors a turn: unrolled over the whole chunk, the sums no longer fit in the registers.
#pragma GCC unroll 8
    for (uint32_t v = 0; v < m; ++v) {
        u16x8 word;
        std::memcpy(&word, data + VECTOR_BYTES * v, sizeof word);
        words += word;
        odd += word >> 8;
        words_rising += words;
        odd_rising += odd;
    }
    const u16x8 even = words - (odd << 8);
    const u16x8 even_rising = words_rising - (odd_rising << 8);
    // 16-bit lane L holds byte 2L (even) or 2L + 1 (odd); 32-bit lane j of the lanes holds
    // 16-bit lanes 2j (low half, pieces 0 and 1) and 2j + 1 (high half, pieces 2 and 3).
    const u32x4 e = as_u32x4(even);
    const u32x4 o = as_u32x4(odd);
    const u32x4 er = as_u32x4(even_rising);
    const u32x4 orr = as_u32x4(odd_rising);
    const u32x4 piece1 = o & 0xFFFF;
    const u32x4 piece2 = e >> 16;
    const u32x4 piece3 = o >> 16;
    const u32x4 chunk_rising = (er & 0xFFFF) + (orr & 0xFFFF) + (er >> 16) + (orr >> 16);
    if (FIRST) {
        sums.rising = chunk_rising;
    } else {
        sums.rising += sums.lanes * m + chunk_rising;
    }
    sums.lanes += (e & 0xFFFF) + piece1 + piece2 + piece3;
    sums.r_weighted += piece1 + 2 * piece2 + 3 * piece3;
}

// The sums of the whole vectors at the start of a block of up to 1024 bytes (the little-endian
// run-time form, sixteen bytes at a time): adds them to a and b exactly as byte by byte (modulo
// 2^32) and returns the bytes taken. Over n bytes d[0..n) A gains the bytes and B gains n times A plus each
// byte d[i] (n - i) times: byte i = 16q + k of the block is in the block's `rising` (vectors - q) times, so
// it weighs 16 (vectors - q) - k. The chunk of the vectors left over from whole chunks comes first, so that
// every whole chunk has the same count.
inline uint32_t vector_sums_16(const uint8_t* data, uint32_t block, uint32_t& a, uint32_t& b) {
    const uint32_t vectors = block / VECTOR_BYTES;
    if (vectors == 0) {
        return 0;
    }
    block_sums_T sums;
    uint32_t q = vectors % VECTOR_CHUNK;
    if (q != 0) {
        chunk_sums<true>(data, q, sums);
    } else {
        chunk_sums<true>(data, VECTOR_CHUNK, sums);
        q = VECTOR_CHUNK;
    }
    for (; q < vectors; q += VECTOR_CHUNK) {
        chunk_sums<false>(data + VECTOR_BYTES * q, VECTOR_CHUNK, sums);
    }
    // The byte at k = 4j + r weighs k: 4j times lane j of the pieces added together, and r times
    // its piece's bytes.
    const u32x4& lanes = sums.lanes;
    const uint32_t sum = lanes_total(lanes);
    const uint32_t k_weighted = 4 * (lanes[1] + 2 * lanes[2] + 3 * lanes[3]) + lanes_total(sums.r_weighted);
    b += VECTOR_BYTES * vectors * a + VECTOR_BYTES * lanes_total(sums.rising) - k_weighted;
    a += sum;
    return VECTOR_BYTES * vectors;
}

#if defined(__x86_64__) || defined(__i386__)
#define FLETCHER_WIDE_SUMS 1
// The same sums 32 bytes at a time, on processors with 256-bit integer vectors. Over the m whole
// vectors of the block, with S_q the byte sum of vector q, B gains 32 m times A plus
// sum_q sum_k (32 (m - q) - k) d[32 q + k] = 32 sum_q (m - 1 - q) S_q + sum_q sum_k (32 - k) d[..]:
// `rising` adds the sums of the vectors before each vector, and `weighted` adds each vector's bytes
// weighted 32 down to 1 (pairs of bytes into 16 bits, then pairs of those into 32). No lane comes
// near 2^32 in a block (at most 32 x 4 x 255 x 32 in `weighted`), so the results are exact. A last
// half vector of 16 bytes is taken the same way with weights 16 down to 1.
__attribute__((target("avx2"))) inline uint32_t vector_sums_32(const uint8_t* data, uint32_t block,
                                                               uint32_t& a, uint32_t& b) {
    const uint32_t vectors = block / 32;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17,
                                             16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    __m256i sums = zero;
    __m256i rising = zero;
    __m256i weighted = zero;
    for (uint32_t q = 0; q < vectors; ++q) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 32 * q));
        rising = _mm256_add_epi32(rising, sums);
        sums = _mm256_add_epi32(sums, _mm256_sad_epu8(v, zero));
        weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights), ones));
    }
    uint32_t taken = 32 * vectors;
    // The lanes of the three sums added together: 32 rising, 1 weighted, and the byte sums kept
    // apart for A.
    __m256i b_lanes = _mm256_add_epi32(_mm256_slli_epi32(rising, 5), weighted);
    __m128i a_lanes = _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    __m128i b_half = _mm_add_epi32(_mm256_castsi256_si128(b_lanes), _mm256_extracti128_si256(b_lanes, 1));
    uint32_t b_gain = taken * a;
    if (block - taken >= 16) {
        // B of the half vector: its bytes weighted 16 down to 1, after all bytes so far counted
        // 16 more times.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + taken));
        const __m128i half_weights = _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
        const __m128i half_sums = _mm_sad_epu8(v, _mm_setzero_si128());
        b_half = _mm_add_epi32(b_half, _mm_slli_epi32(a_lanes, 4));
        b_half = _mm_add_epi32(b_half, _mm_madd_epi16(_mm_maddubs_epi16(v, half_weights), _mm_set1_epi16(1)));
        a_lanes = _mm_add_epi32(a_lanes, half_sums);
        b_gain += 16 * a;
        taken += 16;
    }
    // Sums of the four 32-bit lanes (the byte sums sit in lanes 0 and 2).
    const auto lanes_sum = [](__m128i v) {
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
    };
    b += b_gain + lanes_sum(b_half);
    a += lanes_sum(a_lanes);
    return taken;
}

// Whether this processor has them; asked once, at start-up (a checksum taken before then uses
// sixteen bytes a step, to the same sums).
inline bool wide_sums_usable() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
inline const bool wide_sums = wide_sums_usable();
#endif

inline uint32_t vector_sums(const uint8_t* data, uint32_t block, uint32_t& a, uint32_t& b) {
#if FLETCHER_WIDE_SUMS
    if (wide_sums) {
        return vector_sums_32(data, block, a, b);
    }
#endif
    return vector_sums_16(data, block, a, b);
}
#endif

}  // namespace fletcher_detail

// Fletcher-style checksum: sum A in the low half, sum B in the high half of the state. Mode 2
// returns the final value, any other mode the running state to feed into the next call.
constexpr uint32_t fletcher_checksum(const uint8_t* data, uint32_t length, uint32_t state, int mode) {
    using namespace fletcher_detail;
    uint32_t a = state & 0xFFFF;
    uint32_t b = state >> 16;
    while (length > 0) {
        const uint32_t block = length < 1024 ? length : 1024;
        // The sums byte by byte, a chunk of up to sixteen 8-byte words at a time. Over n bytes
        // d[0..n) A gains the bytes and B gains n times A plus each byte as often as it reaches B
        // (n - i times). The even and the odd bytes of each word go into 16-bit lanes; `column`
        // adds the words' lanes and `rising` adds `column` after each word, so byte k of word q
        // is in `rising` (m - q) times for m words. Then the weight of byte i = 8q + k is
        // 8 (m - q) - k. No lane passes 2^16 in a chunk (at most 255 x 136), and the results are
        // the same values modulo 2^32 as adding byte by byte.
        uint32_t i = 0;
#if FLETCHER_VECTOR_SUMS
        if (!std::is_constant_evaluated() && std::endian::native == std::endian::little) {
            i = vector_sums(data, block, a, b);
        }
#endif
        while (i + 8 <= block) {
            const uint32_t words = (block - i) / 8 < CHUNK_WORDS ? (block - i) / 8 : CHUNK_WORDS;
            uint64_t even_column = 0;
            uint64_t odd_column = 0;
            uint64_t even_rising = 0;
            uint64_t odd_rising = 0;
            for (uint32_t q = 0; q < words; ++q) {
                const uint64_t word = word_at(data + i + 8 * q);
                even_column += word & LANES;
                odd_column += (word >> 8) & LANES;
                even_rising += even_column;
                odd_rising += odd_column;
            }
            const uint32_t sum = lane_sum(even_column) + lane_sum(odd_column);
            // Byte k of a word: lane k / 2 of the even (k even) or odd words; its k is 2 x lane
            // (even) or 2 x lane + 1 (odd).
            const uint32_t k_weighted =
                2 * lane_weighted(even_column) + 2 * lane_weighted(odd_column) + lane_sum(odd_column);
            const uint32_t weighted = 8 * (lane_sum(even_rising) + lane_sum(odd_rising)) - k_weighted;
            b += 8 * words * a + weighted;
            a += sum;
            i += 8 * words;
        }
        for (; i < block; ++i) {
            a += data[i];
            b += a;
        }
        data += block;
        length -= block;
        a = (a & 0xFFFF) + (a >> 16);
        b = (b & 0xFFFF) + (b >> 16);
    }
    a = (a & 0xFFFF) + (a >> 16);
    b = (b & 0xFFFF) + (b >> 16);
    if (mode != FLETCHER_FINAL) {
        return (b << 16) | a;
    }
    uint32_t s = a + b;
    s = (s & 0xFFFF) + (s >> 16);
    if (s != 0) {
        s = ~s;
    }
    s &= 0xFFFF;
    if (b == 0xFFFF) {
        b = 0;
    }
    return (b << 16) | s;
}
