// The machine identifier "pcid": a CRC-32 over the volume serial of the Windows folder's drive, computed
// once per process.
#pragma once

#include <cstddef>
#include <cstdint>

class CPcId {
public:
    // Created on first use, by exactly one of the threads that ask at once.
    static CPcId& Instance();
    uint32_t Value() const { return m_value; }

    // The identifier for a serial: the CRC over its four little-endian bytes repeated 64 times.
    static uint32_t FromSerial(uint32_t serial);
    // CRC-32 with polynomial 0x04C11DB7, most significant bit first, start 0, no final exclusive-or.
    static uint32_t Crc32(const uint8_t* data, size_t length);

private:
    CPcId();
    uint32_t m_value;
};
