/*
 * Checks that CodePageOf gives the expected single-byte Windows page for each locale, built from
 * its name by QLocale and compared by page number. Off Windows it also checks that SystemCodePage
 * follows the program's default locale.
 */
#include "system_code_page.h"

#include <gtest/gtest.h>

#include <QLocale>

using namespace Kovtel;

namespace {

// name labels the instance; locale is the string passed to QLocale.
struct LocaleCase
{
    const char *name;
    const char *locale;
    CodePage page;
};

// Prints the locale string rather than the case name, so a failure shows what QLocale was given.
void PrintTo(const LocaleCase &c, std::ostream *os)
{
    *os << c.locale;
}

class CodePageOfTest : public testing::TestWithParam<LocaleCase>
{
};

TEST_P(CodePageOfTest, IsTheCodePageWindowsGivesTheLocale)
{
    // A name with no script, such as az_AZ, takes whatever script QLocale infers and must give
    // Turkish; az_Cyrl_AZ names its script and must give Cyrillic.
    EXPECT_EQ(unsigned(CodePageOf(QLocale(QString::fromLatin1(GetParam().locale)))),
              unsigned(GetParam().page));
}

INSTANTIATE_TEST_SUITE_P(
    Locales, CodePageOfTest,
    testing::Values(LocaleCase{"russia", "ru_RU", CodePage::Windows1251},
                    LocaleCase{"ukraine", "uk_UA", CodePage::Windows1251},
                    LocaleCase{"serbia", "sr_RS", CodePage::Windows1251},
                    LocaleCase{"serbiaLatin", "sr_Latn_RS", CodePage::Windows1250},
                    LocaleCase{"poland", "pl_PL", CodePage::Windows1250},
                    LocaleCase{"czechia", "cs_CZ", CodePage::Windows1250},
                    LocaleCase{"azerbaijan", "az_AZ", CodePage::Windows1254},
                    LocaleCase{"azerbaijanCyrillic", "az_Cyrl_AZ", CodePage::Windows1251},
                    LocaleCase{"turkey", "tr_TR", CodePage::Windows1254},
                    LocaleCase{"greece", "el_GR", CodePage::Windows1253},
                    LocaleCase{"israel", "he_IL", CodePage::Windows1255},
                    LocaleCase{"iran", "fa_IR", CodePage::Windows1256},
                    LocaleCase{"egypt", "ar_EG", CodePage::Windows1256},
                    LocaleCase{"lithuania", "lt_LT", CodePage::Windows1257},
                    LocaleCase{"estonia", "et_EE", CodePage::Windows1257},
                    LocaleCase{"vietnam", "vi_VN", CodePage::Windows1258},
                    LocaleCase{"thailand", "th_TH", CodePage::Windows874},
                    LocaleCase{"germany", "de_DE", CodePage::Windows1252},
                    LocaleCase{"japan", "ja_JP", CodePage::Windows1252},
                    LocaleCase{"china", "zh_CN", CodePage::Windows1252},
                    LocaleCase{"india", "hi_IN", CodePage::Windows1252},
                    LocaleCase{"cLocale", "C", CodePage::Windows1252}),
    [](const testing::TestParamInfo<LocaleCase> &info) { return std::string(info.param.name); });

#ifndef Q_OS_WIN
/// Elsewhere than on Windows the system's page is that of the program's locale.
TEST(SystemCodePage, FollowsTheDefaultLocale)
{
    // A default-constructed QLocale is the current default, saved so that later tests start from
    // the same one.
    const QLocale previous;
    for (const auto &[name, page] : {std::pair{"ru_RU", CodePage::Windows1251},
                                     {"th_TH", CodePage::Windows874},
                                     {"en_US", CodePage::Windows1252}}) {
        // setDefault changes the locale for the whole process, and SystemCodePage must follow it.
        QLocale::setDefault(QLocale(QString::fromLatin1(name)));
        EXPECT_EQ(unsigned(SystemCodePage()), unsigned(page)) << name;
    }
    // Always reached, because a failed EXPECT does not return from the test.
    QLocale::setDefault(previous);
}
#endif

} // namespace
