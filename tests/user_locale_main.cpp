// Runs the core's tests with the C runtime switched to the user's locale, as a program
// that calls setlocale(LC_ALL, "") has it: readings, numbers and the report must come out
// exactly as they do in the "C" locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string_view>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    const char *name = std::setlocale(LC_ALL, "");
    const std::string_view point = std::localeconv()->decimal_point;
    if (name == nullptr || point == ".") {
        std::fprintf(stderr,
                     "The user's locale (%s) writes numbers as \"C\" does: set one that "
                     "does not, or this run proves nothing\n",
                     name == nullptr ? "none" : name);
        return 1;
    }
    std::printf("C runtime locale: %s, decimal point \"%s\"\n", name, point.data());
    return RUN_ALL_TESTS();
}
