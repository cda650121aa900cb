// A channel-0 port for tests: what was received waits until it is read, and what goes out, and
// every line change, is recorded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/station_hooks.h"

using image::ICh0Port;

class FakeCh0Port : public ICh0Port {
public:
    int BytesWaiting() override { return static_cast<int>(in.size()); }
    int ReadByte() override {
        if (in.empty()) return 0;
        const auto b = static_cast<int8_t>(in[0]);
        in.erase(0, 1);
        return b;
    }
    bool FindTerminator(const uint8_t t[2], int& count) override {
        count = 0;
        for (const char ch : in) {
            ++count;
            const auto b = static_cast<uint8_t>(ch);
            if ((t[0] != 255 && b == t[0]) || (t[1] != 255 && b == t[1])) return true;
        }
        return false;
    }
    void ResetRing() override {
        in.clear();
        ++resets;
    }
    void WriteByte(uint8_t b) override { out += static_cast<char>(b); }
    void SetDtr(int on) override { escapes.push_back(on ? 5 : 6); }
    void SetRts(int on) override { escapes.push_back(on ? 3 : 4); }

    std::string in, out;
    std::vector<int> escapes;
    int resets = 0;
};
