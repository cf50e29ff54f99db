// Scans along one row of a byte grid that skip several bytes at a time.
#pragma once

#include <cstdint>
#include <cstring>

// First x in [x, end] whose byte is 0 (end + 1 when none).
inline uint32_t findEmptyByte(const uint8_t* row, uint32_t x, uint32_t end)
{
    while (x <= end && end - x >= 8)
    {
        uint64_t v;
        memcpy(&v, row + x, 8);
        if ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull)
            break;
        x += 8;
    }
    while (x <= end && row[x])
        ++x;
    return x;
}

// First x in [x, end] whose byte is not 0 (end + 1 when none).
inline uint32_t findSetByte(const uint8_t* row, uint32_t x, uint32_t end)
{
    // mostly empty rows: 32 bytes a step
    while (x <= end && end - x >= 32)
    {
        uint64_t v[4];
        memcpy(v, row + x, 32);
        if (v[0] | v[1] | v[2] | v[3])
            break;
        x += 32;
    }
    while (x <= end && end - x >= 8)
    {
        uint64_t v;
        memcpy(&v, row + x, 8);
        if (v)
            break;
        x += 8;
    }
    while (x <= end && !row[x])
        ++x;
    return x;
}
