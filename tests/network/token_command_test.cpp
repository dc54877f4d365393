// What `config share/token` takes from standard input as a SatNOGS DB API token.

#include "token_command.h"

#include <gtest/gtest.h>

using namespace Kovtel;

namespace {

struct LineRow
{
    const char *name;
    QByteArray line; ///< as read, without its line end
    bool taken;
};

// Rows are printed by their name only, so test output never shows the token bytes.
void PrintTo(const LineRow &row, std::ostream *out)
{
    *out << row.name;
}

class TokenLine : public testing::TestWithParam<LineRow>
{
};

TEST_P(TokenLine, IsTakenOrRefusedWithoutBeingQuoted)
{
    const LineRow &row = GetParam();
    // An empty refusal means the line is taken.
    const QString refusal = RefusalOfToken(row.line);
    EXPECT_EQ(refusal.isEmpty(), row.taken) << refusal.toStdString();
    const QByteArray token = row.line.trimmed();
    if (!token.isEmpty()) {
        // The refusal must never quote the trimmed token back, so a rejected line's content is not
        // echoed.
        EXPECT_FALSE(refusal.toLatin1().contains(token)) << refusal.toStdString();
    }
}

// Blanks around the token are trimmed, but the 1024-byte limit applies to the line as read: 1020
// letters plus 5 blanks are refused. Inner spaces and tabs, control bytes and non-ASCII bytes are
// refused as well, and each row's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    Rows, TokenLine,
    testing::Values(LineRow{"Hex", "0123456789abcdef0123456789abcdef01234567", true},
                    LineRow{"BlanksAround", " \t5e3c0ffee\r", true},
                    LineRow{"Punctuation", "kvt-5e3c_0ffee.42+/=~", true},
                    LineRow{"Longest", QByteArray(1024, 'a'), true}, LineRow{"Empty", "", false},
                    LineRow{"Blanks", " \t \r", false}, LineRow{"SpaceInside", "5e3c 0ffee", false},
                    LineRow{"TabInside", "5e3c\t0ffee", false},
                    LineRow{"ControlCharacter", QByteArray("5e3c\x1b[0m"), false},
                    LineRow{"NotAscii", "5e3c\xc3\xb6", false},
                    LineRow{"TooLong", QByteArray(1025, 'a'), false},
                    LineRow{"TooLongBeforeBlanks", QByteArray(1020, 'a') + "     ", false}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
