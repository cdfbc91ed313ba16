/*
 * Checks the plain settings types and their helpers: what a default FilterSettings and
 * CaptureOptions hold, that equality sees a change to any single field, how capture memory is
 * clamped to 1..256 MB, and that the IP and MAC joiners glue their pieces together without
 * checking them.
 */
#include "core/settings/FilterSettings.h"

#include <gtest/gtest.h>

#include <functional>

namespace quillon {
namespace {

TEST(FilterSettings, DefaultsPassEverythingAndTestNothing) {
    const FilterSettings s;
    EXPECT_TRUE(s.Tcp && s.Udp && s.Icmp);
    EXPECT_EQ(s.Direction, FilterDirection::All);
    EXPECT_EQ(s.PortMode, PortFilterMode::AllPorts);
    EXPECT_EQ(s.AddressMode, AddressFilterMode::Local);
    for (const std::int32_t slot : s.Ports) {
        EXPECT_EQ(slot, 0);
    }
    EXPECT_TRUE(s.IpText.empty());
    EXPECT_TRUE(s.MacText.empty());
    const CaptureOptions options;
    EXPECT_EQ(options.CaptureMemoryMb, 10);
    EXPECT_EQ(options.Mode, CaptureMode::Memory);
    EXPECT_TRUE(options.DiskFlush);
}

TEST(FilterSettings, EqualityCoversEveryField) {
    const FilterSettings base;
    EXPECT_EQ(base, FilterSettings{});
    // Each entry changes exactly one field of a default object, so a failing index points at the
    // field that the comparison ignores.
    const std::function<void(FilterSettings&)> changes[] = {
        [](FilterSettings& s) { s.Ports[11] = 80; },
        [](FilterSettings& s) { s.Tcp = false; },
        [](FilterSettings& s) { s.Udp = false; },
        [](FilterSettings& s) { s.Icmp = false; },
        [](FilterSettings& s) { s.Direction = FilterDirection::Through; },
        [](FilterSettings& s) { s.IpOctets[3] = "1"; },
        [](FilterSettings& s) { s.MacBytes[5] = "0A"; },
        [](FilterSettings& s) { s.PortMode = PortFilterMode::SelectPorts; },
        [](FilterSettings& s) { s.AddressMode = AddressFilterMode::DirectMac; },
        [](FilterSettings& s) { s.IpText = "..."; },
        [](FilterSettings& s) { s.MacText = ":::::"; },
    };
    int index = 0;
    for (const auto& change : changes) {
        // A fresh default object per entry keeps changes from piling up; otherwise a later entry
        // could pass only because an earlier field already differed.
        FilterSettings changed;
        change(changed);
        EXPECT_NE(changed, base) << "change " << index;
        // Both operators are checked, because != passing proves nothing about whether == alone
        // compares the field.
        EXPECT_FALSE(changed == base) << "change " << index;
        ++index;
    }
}

TEST(ClampCaptureMemoryMb, BringsValuesIntoOneTo256) {
    EXPECT_EQ(ClampCaptureMemoryMb(10), 10);
    EXPECT_EQ(ClampCaptureMemoryMb(1), 1);
    EXPECT_EQ(ClampCaptureMemoryMb(256), 256);
    EXPECT_EQ(ClampCaptureMemoryMb(0), 1);
    EXPECT_EQ(ClampCaptureMemoryMb(-5), 1);
    EXPECT_EQ(ClampCaptureMemoryMb(257), 256);
    EXPECT_EQ(ClampCaptureMemoryMb(INT64_MIN), 1);
    EXPECT_EQ(ClampCaptureMemoryMb(INT64_MAX), 256);
    // (1 << 32) | 10 is 4294967306; cut to 32 bits it would be 10, so expecting 256 shows the
    // clamp compares the full 64-bit value.
    EXPECT_EQ(ClampCaptureMemoryMb(std::int64_t{1} << 32 | 10), 256) << "no wrap to 10";
}

TEST(JoinIpOctets, JoinsTheTextsAsTheyStand) {
    EXPECT_EQ(JoinIpOctets({"192", "168", "0", "1"}), "192.168.0.1");
    // Nothing is validated: an empty piece leaves two dots side by side, and leading zeros stay.
    EXPECT_EQ(JoinIpOctets({"192", "168", "", "1"}), "192.168..1");
    EXPECT_EQ(JoinIpOctets({"192", "168", "000", "001"}), "192.168.000.001");
    EXPECT_EQ(JoinIpOctets({"", "", "", ""}), "...");
}

TEST(JoinMacBytes, JoinsWithColons) {
    EXPECT_EQ(JoinMacBytes({"00", "1A", "2B", "3C", "4D", "5E"}), "00:1A:2B:3C:4D:5E");
    EXPECT_EQ(JoinMacBytes({"", "", "", "", "", ""}), ":::::");
}

}  // namespace
}  // namespace quillon
