#include <QCoreApplication>

#include <gtest/gtest.h>

/// QProcess and the SQL driver want an application object.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
