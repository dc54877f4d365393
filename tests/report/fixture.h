#pragma once

// The committed golden reports, read as bytes for the toolkit-free tests.

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace Kovtel {

/// The bytes of a golden report in tests/report/fixtures.
inline std::string readFixture(const std::string &name)
{
    std::ifstream in(std::string(REPORT_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace Kovtel
