/*
 * Holds two manual timing measurements that run only when HV_SCRATCH is set and print their times
 * without asserting anything. The first times WMain::installforge on a generated minecraft.jar of
 * 6000 classes merged with a 200-class Forge archive, then times a shell unzip/zip pipeline that
 * does the same merge. The second compares Module1::DeleteFolder with rm -rf on a generated tree.
 */
#include <QElapsedTimer>
#include <QProcess>
#include <QDir>
#include <gtest/gtest.h>
#include "install/installfixture.h"
#include "mainwindow/wmain.h"
#include "support/zipfixture.h"
namespace {
class ScratchTiming : public installtest::InstallFixture {};
TEST_F(ScratchTiming, Measure)
{
    if (qEnvironmentVariableIsEmpty("HV_SCRATCH")) GTEST_SKIP();
    auto bin = minecraft().child("bin");
    QDir().mkpath(bin.absolutePath());
    testsupport::ZipFixture jar;
    // The 6000 entries are spread over 40 directories, and their sizes of 2000 to 2499 bytes plus
    // the index appended make every entry's content different.
    for (int i = 0; i < 6000; ++i) jar.addFile(QStringLiteral("net/minecraft/src/d%1/C%2.class").arg(i % 40).arg(i), QByteArray(2000 + (i % 500), char('a' + i % 26)) + QByteArray::number(i));
    jar.addFile("META-INF/MANIFEST.MF", "m");
    ASSERT_TRUE(jar.write(bin.child("minecraft.jar").absolutePath()));
    testsupport::ZipFixture forge;
    forge.addFile("mod_MinecraftForge.class", "f");
    for (int i = 0; i < 200; ++i) forge.addFile(QStringLiteral("forge/F%1.class").arg(i), QByteArray(3000, 'f'));
    auto forgeFile = archives().child("forge.zip");
    ASSERT_TRUE(forge.write(forgeFile.absolutePath()));
    WMain* w = start();
    w->minecraftfolder = minecraft();
    w->forgefile = forgeFile;
    QElapsedTimer t; t.start();
    w->installforge();
    qint64 ours = t.elapsed();
    QString d = home().root().absolutePath() + "/pipe";
    QDir().mkpath(d);
    t.restart();
    // The pipeline starts from bin/minecraft-bck.jar, which exists only if installforge left it,
    // unzips Forge on top, and drops META-INF before zipping.
    QProcess::execute("sh", {"-c", QStringLiteral("cd %1 && unzip -q -o %2 -d mn && unzip -q -o %3 -d mn && rm -rf mn/META-INF && cd mn && zip -q -r ../new.jar .").arg(d, bin.child("minecraft-bck.jar").absolutePath(), forgeFile.absolutePath())});
    qint64 pipe = t.elapsed();
    printf("installforge %lld ms, unzip/zip %lld ms, log:\n%s\n", ours, pipe, qPrintable(logSinceStart().join("\n")));
}
}
#include "install/module1.h"
namespace {
class ScratchDelete : public installtest::InstallFixture {};
TEST_F(ScratchDelete, Measure)
{
    if (qEnvironmentVariableIsEmpty("HV_SCRATCH")) GTEST_SKIP();
    // Even rounds use DeleteFolder and odd rounds use rm -rf, so each method gets two rounds on a
    // tree rebuilt every round.
    for (int round = 0; round < 4; ++round) {
        QString d = home().tmp().absolutePath() + "/del";
        // The generated tree has 6000 files of 2000 bytes each, spread over 40 folders.
        QProcess::execute("python3", {"-c", QStringLiteral("import os\nfor i in range(6000):\n  d='%1/d%d'%(i%40)\n  os.makedirs(d,exist_ok=True)\n  open(d+'/C%d.class'%i,'wb').write(b'x'*2000)\n").arg(d)});
        QElapsedTimer t; t.start();
        if (round % 2 == 0) Module1::DeleteFolder(platform::FileRef::fromPath(d), false);
        else QProcess::execute("rm", {"-rf", d});
        printf("round %d: %lld ms\n", round, t.elapsed());
    }
}
}
