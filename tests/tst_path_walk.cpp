// The one way root's programs reach a path (src/system/path_walk.h): what
// the policy says of owners, modes, sticky folders and links, that what
// was checked is what is read, written, removed and started, and that each
// walk sees the path as it is then, with the rights the program has then.

#include "support/tree.h"
#include "system/local_accounts.h"
#include "system/path_walk.h"

#include <QtTest>

#include <climits>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

// Turns the word in a row's policy column into the policy itself. Any word other than "anyone" and
// "nobody" gives the root-alone policy, so a new word needs its own branch here before a row can
// use it.
PathPolicy policyNamed(const QString &name)
{
    if (name == QLatin1String("anyone")) {
        return PathPolicy::anyone();
    }
    return name == QLatin1String("nobody") ? PathPolicy::accountOrRoot(Nobody)
                                           : PathPolicy::rootAlone();
}

// A fixture folder of root's in /tmp, which the root-alone policy passes.
struct Fixture
{
    // Qt makes this folder with mode 0700 for the account running the test, replaces the X's with
    // a unique ending, and removes the folder with all in it when the fixture goes out of scope.
    // Tests that read as another account must open the mode first.
    QTemporaryDir dir{QStringLiteral("/tmp/ostrel-walk-XXXXXX")};
    // Gives the absolute path as the bytes the walk functions take. Neither "..", "." nor a slash
    // at the end is tidied away, which the rows with "a/x/" or "d/." rely on. An empty name gives
    // the fixture folder itself.
    QByteArray at(const QString &relative) const
    {
        return QFile::encodeName(dir.filePath(relative));
    }
};

} // namespace

// Qt Test calls each slot ending in _data once to fill a table, then the slot of the same name
// without that ending once per row. The tests share no members: each one that touches the disk
// builds its own tree in its own Fixture.
class TestPathWalk : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void policy_data();
    void policy();
    void reading_data();
    void reading();
    void writingReplacesAndNeverFollows();
    void foldersAreCheckedBeforeAnythingIsMade_data();
    void foldersAreCheckedBeforeAnythingIsMade();
    void links();
    void programs_data();
    void programs();
    void programDescriptorOutlivesASwap();
    void eachWalkSeesWhatChangedBefore_data();
    void eachWalkSeesWhatChangedBefore();
    void walksFollowFoldersRemovedOrMoved();
    void checkedFolderIsActedAtItsDescriptor();
    void aclIsReadWithoutProc();
    void entriesNamedAsFolders_data();
    void entriesNamedAsFolders();
    void walksLongerThanPathMax_data();
    void walksLongerThanPathMax();
    void walksReachOnlyWithTheRightsTheProgramHasNow_data();
    void walksReachOnlyWithTheRightsTheProgramHasNow();
    void privateGroups_data();
    void privateGroups();
};

// Qt Test runs this before every row of every test, so a skip here takes effect before the test
// body makes anything on disk.
void TestPathWalk::init()
{
    // The exception is found by the slot's name as text, so renaming privateGroups means changing
    // it here too. That test hands only text to the function it calls and gives no file to any
    // account, so it runs without root.
    if (::geteuid() != 0 && qstrcmp(QTest::currentTestFunction(), "privateGroups") != 0) {
        // Every fixture lies in a folder of the caller's, which the root
        // policy of most rows refuses.
        QSKIP("needs root, to give entries to other accounts");
    }
}

// Each line of a tree reads kind, mode, owner and path: "d" is a folder, "f" a file, "l" a link
// and "p" a FIFO. A link's target comes last, so "l 0 root b a" is a link b leading to a. An owner
// may carry a group after a colon, and "acl:stranger" adds an ACL entry. A folder is listed before
// what lies in it.
void TestPathWalk::policy_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QString>("policy"); // root, nobody (nobody or root) or anyone
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("refusal"); // what the reason must say; empty: it passes

    QTest::newRow("root's, writable by root alone")
        << QStringList{QStringLiteral("d 0755 root a"), QStringLiteral("f 0644 root a/x")}
        << QStringLiteral("root") << QStringLiteral("a/x") << QString();
    QTest::newRow("a folder another account owns")
        << QStringList{QStringLiteral("d 0755 nobody a"), QStringLiteral("f 0644 root a/x")}
        << QStringLiteral("root") << QStringLiteral("a/x")
        << QStringLiteral("/a can be changed by nobody");
    QTest::newRow("the file itself another account's")
        << QStringList{QStringLiteral("f 0644 nobody x")} << QStringLiteral("root")
        << QStringLiteral("x") << QStringLiteral("/x can be changed by nobody");
    // The group may write here, but the group is root's own. The row further down with the same
    // mode and the group nogroup is refused, so it is the group and not the bit alone that
    // decides.
    QTest::newRow("writable by root's group")
        << QStringList{QStringLiteral("d 0775 root a")} << QStringLiteral("root")
        << QStringLiteral("a") << QString();
    // The same mode with the sticky bit, 1777, passes further down. Without that bit anyone could
    // rename or replace what lies in the folder.
    QTest::newRow("writable by anyone")
        << QStringList{QStringLiteral("d 0777 root a")} << QStringLiteral("root")
        << QStringLiteral("a") << QStringLiteral("/a can be changed by anyone");
    // The owner and the group are both root's, so the plain mode shows no stranger. With an ACL
    // the group bits of the mode are the ACL's mask, and in 0775 that mask lets the named entry's
    // write through.
    QTest::newRow("root's file, which an ACL lets another account write")
        << QStringList{QStringLiteral("d 0755 root a"),
                       QStringLiteral("f 0775 root a/x acl:stranger")}
        << QStringLiteral("root") << QStringLiteral("a/x")
        << QStringLiteral("/a/x can be changed by uid 65533");
    // The path asked for, a/b, is not there. The refusal comes from the folder it would lie in,
    // where uid 65533 could put an entry of its own at that name.
    QTest::newRow("root's folder, which an ACL lets another account write")
        << QStringList{QStringLiteral("d 0775 root a acl:stranger")} << QStringLiteral("root")
        << QStringLiteral("a/b") << QStringLiteral("/a can be changed by uid 65533");
    // The group bits of 0755 are r-x, and with an ACL they are the mask. The entry for the other
    // account still exists, but its write bit has no effect, so it must not count as a writer.
    QTest::newRow("an ACL whose mask withholds writing")
        << QStringList{QStringLiteral("f 0755 root x acl:stranger")} << QStringLiteral("root")
        << QStringLiteral("x") << QString();
    QTest::newRow("writable by a group not root's")
        << QStringList{QStringLiteral("d 0775 root:nogroup a")} << QStringLiteral("root")
        << QStringLiteral("a") << QStringLiteral("/a can be changed by the group");
    // In a sticky folder an entry can be renamed or removed only by its owner, the folder's owner
    // or root. Here all of these are root, so others may add names beside t/a but cannot change
    // where it leads.
    QTest::newRow("sticky, writable by anyone, with root's entry")
        << QStringList{QStringLiteral("d 1777 root t"), QStringLiteral("d 0755 root t/a")}
        << QStringLiteral("root") << QStringLiteral("t/a") << QString();
    // The sticky bit guards an entry against everyone but its owner, and this entry's owner is
    // nobody. The refusal names t/a, although the path asked for goes on to an x that does not
    // exist.
    QTest::newRow("sticky, writable by anyone, with another account's entry")
        << QStringList{QStringLiteral("d 1777 root t"), QStringLiteral("d 0755 nobody t/a")}
        << QStringLiteral("root") << QStringLiteral("t/a/x")
        << QStringLiteral("/t/a can be changed by nobody");
    // The sticky bit limits renaming and removing inside a folder. On a file it keeps no one from
    // writing, so 1666 is judged like 0666.
    QTest::newRow("a sticky file counts for nothing")
        << QStringList{QStringLiteral("f 1666 root x")} << QStringLiteral("root")
        << QStringLiteral("x") << QStringLiteral("/x can be changed by anyone");
    QTest::newRow("root's link to root's folder")
        << QStringList{QStringLiteral("d 0755 root a"), QStringLiteral("l 0 root b a")}
        << QStringLiteral("root") << QStringLiteral("b") << QString();
    // The link itself passes, and the walk goes on judging where it leads. The refusal therefore
    // names the place reached, /a, and not the /b that was asked for.
    QTest::newRow("root's link leading to another account's folder")
        << QStringList{QStringLiteral("d 0755 nobody a"), QStringLiteral("l 0 root b a")}
        << QStringLiteral("root") << QStringLiteral("b/x")
        << QStringLiteral("/a can be changed by nobody");
    // Where the link leads would pass, but its owner can replace it at will, even in a sticky
    // folder. So a link's owner is judged as well as its target.
    QTest::newRow("another account's link in a sticky folder, to root's")
        << QStringList{QStringLiteral("d 0755 root a"), QStringLiteral("d 1777 root t"),
                       QStringLiteral("l 0 nobody t/l ../a")}
        << QStringLiteral("root") << QStringLiteral("t/l")
        << QStringLiteral("/t/l can be changed by nobody");
    // The mirror of the row before: the link is root's, but nobody owns the folder and can put
    // another link at the name. The walk stops at /u, before the link comes into it.
    QTest::newRow("root's link in another account's folder")
        << QStringList{QStringLiteral("d 0755 root a"), QStringLiteral("d 0755 nobody u"),
                       QStringLiteral("l 0 root u/l ../a")}
        << QStringLiteral("root") << QStringLiteral("u/l")
        << QStringLiteral("/u can be changed by nobody");
    // The link lies in a/b, so its "../../a" goes up to a, up to the fixture and down to a again.
    // The last "b" then ends at a/b, and every folder passed on the way is root's.
    QTest::newRow("a link through .. to a folder of root's")
        << QStringList{QStringLiteral("d 0755 root a"), QStringLiteral("d 0755 root a/b"),
                       QStringLiteral("l 0 root a/b/up ../../a")}
        << QStringLiteral("root") << QStringLiteral("a/b/up/b") << QString();
    // Only a exists and only a is judged. An empty answer thus means that nothing found on the way
    // refuses, not that the path is there.
    QTest::newRow("a path yet to be made: the part there")
        << QStringList{QStringLiteral("d 0755 root a")} << QStringLiteral("root")
        << QStringLiteral("a/not/yet") << QString();
    QTest::newRow("a path yet to be made below another account's")
        << QStringList{QStringLiteral("d 0755 nobody a")} << QStringLiteral("root")
        << QStringLiteral("a/not/yet") << QStringLiteral("/a can be changed by nobody");
    // Here p leads to q and q back to p, so following them would never end. The walk must count
    // links and give up; 40 is also the number at which Linux itself stops.
    QTest::newRow("links in a ring")
        << QStringList{QStringLiteral("l 0 root p q"), QStringLiteral("l 0 root q p")}
        << QStringLiteral("root") << QStringLiteral("p") << QStringLiteral("more than 40 links");
    // The folders above are root's and those below are nobody's, so this passes only because the
    // policy takes both accounts. The link's target "x" is looked up in the link's own folder and
    // gives a/x.
    QTest::newRow("the account's own, for the account")
        << QStringList{QStringLiteral("d 0755 nobody a"), QStringLiteral("l 0 nobody a/l x"),
                       QStringLiteral("f 0644 nobody a/x")}
        << QStringLiteral("nobody") << QStringLiteral("a/l") << QString();
    // The account's policy adds one account to root, not all others. The owner has no name in the
    // message, just its number, where nobody is given by name.
    QTest::newRow("a third account's, for the account")
        << QStringList{QStringLiteral("d 0755 nobody a"), QStringLiteral("d 0755 stranger a/s")}
        << QStringLiteral("nobody") << QStringLiteral("a/s")
        << QStringLiteral("/a/s can be changed by uid 65533");
    // The length 5 is given because the conversion would otherwise stop at the NUL and leave
    // "a/x", which passes. The same cut would happen if the name went to the system as a C string:
    // a different path would be opened than the one judged.
    QTest::newRow("a NUL byte, which no path holds")
        << QStringList{QStringLiteral("d 0755 root a"), QStringLiteral("f 0644 root a/x")}
        << QStringLiteral("root") << QString::fromUtf8("a/x\0y", 5) << QStringLiteral("NUL byte");
    // The link leads to ".", its own folder, so a/l/l/l is still a. Three links are followed
    // without coming near the limit.
    QTest::newRow("anyone's, when nothing is checked")
        << QStringList{QStringLiteral("d 0777 nobody a"), QStringLiteral("l 0 stranger a/l .")}
        << QStringLiteral("anyone") << QStringLiteral("a/l/l/l") << QString();
}

// Asks two functions the same question, one that only judges and one that reads as it judges, and
// holds both to the same answer, so the two cannot drift apart.
void TestPathWalk::policy()
{
    QFETCH(QStringList, tree);
    QFETCH(QString, policy);
    QFETCH(QString, path);
    QFETCH(QString, refusal);
    Fixture fixture;
    QVERIFY(makeTree(fixture.dir.path(), tree));
    // The same word from a walk that only reads, and judges as it goes.
    QByteArray content;
    // Only the verdict is looked at here. Many rows name a folder or something that is not there,
    // so the read itself may well give nothing.
    const QString judged =
        readJudgedUnder(fixture.at(path), 16, policyNamed(policy), &content).changeable;
    // A refusal starting with "/" gets the fixture's path put before it: "/a can be changed by
    // nobody" is looked for as "/tmp/ostrel-walk-…/a can be changed by nobody". That also shows
    // the blame falls on the right entry. Others, such as "NUL byte", are looked for as they
    // stand.
    for (const QString &said : {changeableUnder(fixture.at(path), policyNamed(policy)), judged}) {
        if (refusal.isEmpty()) {
            QCOMPARE(said, QString());
        } else {
            // Places are named from "/": the fixture's own folder first.
            QVERIFY2(
                said.contains(refusal.startsWith(u'/') ? fixture.dir.path() + refusal : refusal),
                qPrintable(said));
        }
    }
}

// Files of a fixture hold the four bytes "text", which is what the limits of 4 and 3 are measured
// against. The expected outcome goes through the table as an int.
void TestPathWalk::reading_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QString>("policy");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("read"); // a WalkRead
    QTest::addColumn<qint64>("limit");

    const QStringList file{QStringLiteral("d 0755 root a"), QStringLiteral("f 0644 root a/x")};
    QTest::newRow("a file") << file << QStringLiteral("root") << QStringLiteral("a/x")
                            << int(WalkRead::Read) << qint64(4);
    // With four bytes in the file, a limit of 4 reads it and a limit of 3 does not: the limit is
    // the largest size allowed. A file over it gives no content at all, rather than its first
    // bytes.
    QTest::newRow("one byte over the limit")
        << file << QStringLiteral("root") << QStringLiteral("a/x") << int(WalkRead::TooLarge)
        << qint64(3);
    QTest::newRow("missing") << file << QStringLiteral("root") << QStringLiteral("a/y")
                             << int(WalkRead::Missing) << qint64(4);
    // A file stands where a folder is needed, so nothing can exist below it. This counts as
    // missing and not as an error of its own, the same as a name that is not there.
    QTest::newRow("below a file") << file << QStringLiteral("root") << QStringLiteral("a/x/y")
                                  << int(WalkRead::Missing) << qint64(4);
    QTest::newRow("a folder") << file << QStringLiteral("root") << QStringLiteral("a")
                              << int(WalkRead::NotRegular) << qint64(4);
    // The slash at the end asks for a folder called x, and there is none, so the file at that name
    // must not be read in its place.
    QTest::newRow("a file named as a folder")
        << file << QStringLiteral("root") << QStringLiteral("a/x/") << int(WalkRead::Missing)
        << qint64(4);
    // Never waits for a writer.
    QTest::newRow("a FIFO") << QStringList{QStringLiteral("p 0644 root f")}
                            << QStringLiteral("anyone") << QStringLiteral("f")
                            << int(WalkRead::NotRegular) << qint64(4);
    // The link lies at the top of the fixture, so its target a/x is looked up from there.
    QTest::newRow("through root's link")
        << (file + QStringList{QStringLiteral("l 0 root l a/x")}) << QStringLiteral("root")
        << QStringLiteral("l") << int(WalkRead::Read) << qint64(4);
    // The link passes the policy and its target does not exist. That is told as missing, not as
    // refused.
    QTest::newRow("a dangling link")
        << QStringList{QStringLiteral("l 0 root l gone")} << QStringLiteral("root")
        << QStringLiteral("l") << int(WalkRead::Missing) << qint64(4);
    // This and the next row read the same tree and differ only in policy: the owner decides
    // whether the read is refused, although the mode lets everyone read.
    QTest::newRow("another account's file, for root")
        << QStringList{QStringLiteral("f 0644 nobody x")} << QStringLiteral("root")
        << QStringLiteral("x") << int(WalkRead::Refused) << qint64(4);
    QTest::newRow("another account's file, read by anyone's rule")
        << QStringList{QStringLiteral("f 0644 nobody x")} << QStringLiteral("anyone")
        << QStringLiteral("x") << int(WalkRead::Read) << qint64(4);
}

// Checks the outcome together with what the caller is left holding: content and a reason are never
// both set.
void TestPathWalk::reading()
{
    QFETCH(QStringList, tree);
    QFETCH(QString, policy);
    QFETCH(QString, path);
    QFETCH(int, read);
    QFETCH(qint64, limit);
    Fixture fixture;
    QVERIFY(makeTree(fixture.dir.path(), tree));
    // Starts with something in it, so that a read that fails must empty it. A caller that passes
    // the same buffer twice would otherwise take the last file's content for this one's.
    QByteArray content = "left over";
    QString error;
    QCOMPARE(int(readFileUnder(fixture.at(path), limit, policyNamed(policy), &content, &error)),
             read);
    QCOMPARE(content, read == int(WalkRead::Read) ? QByteArray("text") : QByteArray());
    // A reason is given for every outcome but a read, a missing file included.
    QCOMPARE(error.isEmpty(), read == int(WalkRead::Read));
}

// A write replaces a link instead of writing through it, with its own mode
// whatever the umask; an entry of another account's in a sticky folder is
// neither replaced nor removed.
void TestPathWalk::writingReplacesAndNeverFollows()
{
    Fixture fixture;
    QVERIFY(makeTree(fixture.dir.path(),
                     {QStringLiteral("d 0755 root a"), QStringLiteral("f 0644 root a/target"),
                      QStringLiteral("l 0 root a/link target"), QStringLiteral("d 1777 root t"),
                      QStringLiteral("f 0644 nobody t/theirs")}));
    QString error;
    QByteArray content;
    // With this umask a file created with mode 0644 would come out as 0600, so the write passes
    // only if it sets the mode itself. The old umask is put back before the result is checked,
    // because a failing check returns from the test at once and later tests would inherit it.
    const mode_t umask = ::umask(0077);
    const bool written = writeFileUnder(fixture.at(QStringLiteral("a/link")), "new", 0644,
                                        PathPolicy::rootAlone(), &error);
    ::umask(umask);
    QVERIFY2(written, qPrintable(error));
    struct stat info;
    // lstat looks at the entry itself. With stat, a link that was still there would be followed to
    // a regular file, and the next check would pass wrongly.
    QCOMPARE(::lstat(fixture.at(QStringLiteral("a/link")).constData(), &info), 0);
    QVERIFY(S_ISREG(info.st_mode));
    QCOMPARE(info.st_mode & 07777, mode_t(0644));
    QCOMPARE(int(readFileUnder(fixture.at(QStringLiteral("a/link")), 16, PathPolicy::rootAlone(),
                               &content)),
             int(WalkRead::Read));
    QCOMPARE(content, QByteArray("new"));
    // Had the write gone through the link, the target would now hold "new".
    QCOMPARE(int(readFileUnder(fixture.at(QStringLiteral("a/target")), 16, PathPolicy::rootAlone(),
                               &content)),
             int(WalkRead::Read));
    QCOMPARE(content, QByteArray("text"));
    // Names that start with a dot are listed too, since a temporary file left behind under such a
    // name would otherwise go unseen.
    QCOMPARE(QDir(fixture.dir.filePath(QStringLiteral("a"))).entryList(QDir::Files | QDir::Hidden),
             (QStringList{QStringLiteral("link"), QStringLiteral("target")})); // no temporary left

    const QByteArray theirs = fixture.at(QStringLiteral("t/theirs"));
    // A name that ends in "/" is a folder's: no file goes there, and
    // nothing is made for one.
    MadeFolders made;
    // The parent a exists and is root's, so the slash at the end is the one thing that can make
    // this fail.
    QVERIFY(!writeFileUnder(fixture.at(QStringLiteral("a/new/")), "new", 0644,
                            PathPolicy::rootAlone(), &error, &made));
    QCOMPARE(made, MadeFolders());
    QVERIFY(!QFileInfo::exists(fixture.dir.filePath(QStringLiteral("a/new"))));

    // The folder t passes for root, being sticky, and the file in it is what gets refused. Running
    // as root, the system itself would let both the write and the removal through; the policy is
    // what stops them.
    QVERIFY(!writeFileUnder(theirs, "new", 0644, PathPolicy::rootAlone(), &error));
    QVERIFY2(error.contains(QStringLiteral("can be changed by nobody")), qPrintable(error));
    QVERIFY(!removeUnder(theirs, PathPolicy::rootAlone(), &error));
    // After both refusals the entry must still be the same: its owner unchanged and its size still
    // the four bytes of "text", where "new" would make it three.
    QCOMPARE(::lstat(theirs.constData(), &info), 0);
    QCOMPARE(info.st_uid, Nobody);
    QCOMPARE(qint64(info.st_size), qint64(4));
    // For that account, both are its own to do.
    QVERIFY2(removeUnder(theirs, PathPolicy::accountOrRoot(Nobody), &error), qPrintable(error));
    QVERIFY(!QFileInfo::exists(QFile::decodeName(theirs)));
}

// The folders made are listed from the top down, and the test compares that order too.
void TestPathWalk::foldersAreCheckedBeforeAnythingIsMade_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("made"); // what is made, and noted
    QTest::addColumn<QString>("refusal");  // empty: it is all made

    QTest::newRow("below root's") << QStringList{QStringLiteral("d 0755 root a")}
                                  << QStringLiteral("a/b/c")
                                  << QStringList{QStringLiteral("a/b"), QStringLiteral("a/b/c")}
                                  << QString();
    // The refusal comes before the first folder is made, so not even a/b is left behind.
    QTest::newRow("below another account's")
        << QStringList{QStringLiteral("d 0755 nobody a")} << QStringLiteral("a/b/c")
        << QStringList() << QStringLiteral("can be changed by nobody");
    // What is noted is the real place, a/b, and not l/b as it was asked for. The note thus stays
    // right if the link later leads elsewhere.
    QTest::newRow("through root's link")
        << QStringList{QStringLiteral("d 0755 root a"), QStringLiteral("l 0 root l a")}
        << QStringLiteral("l/b") << QStringList{QStringLiteral("a/b")} << QString();
    // A folder that is already there is not taken as good because it has the right name: t/b is
    // judged like any other, and c is not made in it.
    QTest::newRow("where another account got there first, in a sticky folder")
        << QStringList{QStringLiteral("d 1777 root t"), QStringLiteral("d 0755 nobody t/b")}
        << QStringLiteral("t/b/c") << QStringList() << QStringLiteral("can be changed by nobody");
    // Making the link's target would let a link choose where root creates folders. So "gone" is
    // not made, and the walk says why.
    QTest::newRow("through a dangling link: nothing made where it leads")
        << QStringList{QStringLiteral("l 0 root l gone")} << QStringLiteral("l/b") << QStringList()
        << QStringLiteral("a link leads there");
    QTest::newRow("a file in the way")
        << QStringList{QStringLiteral("f 0644 root f")} << QStringLiteral("f/b") << QStringList()
        << QStringLiteral("is not a folder");
}

// Checks the return value, the reason, the disk and the list of made folders against each other,
// so that a folder made but not noted, or noted but not made, fails the test.
void TestPathWalk::foldersAreCheckedBeforeAnythingIsMade()
{
    QFETCH(QStringList, tree);
    QFETCH(QString, path);
    QFETCH(QStringList, made);
    QFETCH(QString, refusal);
    Fixture fixture;
    QVERIFY(makeTree(fixture.dir.path(), tree));
    MadeFolders noted;
    QString error;
    QCOMPARE(makeFoldersUnder(fixture.at(path), 0755, PathPolicy::rootAlone(), &noted, &error),
             refusal.isEmpty());
    // For rows that pass, the refusal is empty and every text contains it, so this line decides
    // only the rows that are refused.
    QVERIFY2(error.contains(refusal), qPrintable(error));
    QList<QByteArray> expected;
    for (const QString &folder : made) {
        expected.append(fixture.at(folder));
        struct stat info;
        QCOMPARE(::lstat(expected.last().constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0755));
    }
    // Equal lists mean that folders already there, such as a, are not noted. A caller that undoes
    // its work from this list would otherwise remove what it did not make.
    QCOMPARE(noted, expected);
    // Of a refused path nothing may exist at the full name. The rows for a dangling link and for a
    // file in the way hold here too, as neither can be passed through.
    QCOMPARE(QFileInfo::exists(fixture.dir.filePath(path)), refusal.isEmpty());
}

// Links for the folders of all users: made only where nothing is, read
// without following, removed only while they still lead to our target.
void TestPathWalk::links()
{
    Fixture fixture;
    QVERIFY(makeTree(fixture.dir.path(),
                     {QStringLiteral("d 0755 root a"), QStringLiteral("f 0644 root a/admins-own"),
                      QStringLiteral("l 0 root a/elsewhere /etc/hostname")}));
    const PathPolicy root = PathPolicy::rootAlone();
    // A link's target is just text to the functions tested here: it is stored, read back and
    // compared, and nothing has to exist at that place.
    const QByteArray ours = "/usr/share/ostrel/ours.json";
    QString error;
    QVERIFY2(makeLinkUnder(fixture.at(QStringLiteral("a/link")), ours, root, &error),
             qPrintable(error));
    QVERIFY(!makeLinkUnder(fixture.at(QStringLiteral("a/admins-own")), ours, root, &error));
    QVERIFY2(error.contains(QStringLiteral("already")), qPrintable(error));
    // A missing result becomes "none", which differs from the target, so a failure shows as a
    // plain mismatch.
    QCOMPARE(readLinkUnder(fixture.at(QStringLiteral("a/link")), root, &error).value_or("none"),
             ours);
    // The entry is there but is a regular file, so it has no target to give.
    QVERIFY(!readLinkUnder(fixture.at(QStringLiteral("a/admins-own")), root, &error));

    // The entry is a link of root's and passes the policy, yet it leads to /etc/hostname. What
    // decides is the target, so a link an administrator repointed stays.
    QCOMPARE(int(removeLinkUnder(fixture.at(QStringLiteral("a/elsewhere")), ours, root, &error)),
             int(LinkRemoval::Kept));
    QCOMPARE(int(removeLinkUnder(fixture.at(QStringLiteral("a/admins-own")), ours, root, &error)),
             int(LinkRemoval::Kept));
    // An entry that is not there is told apart from one that was kept, so a caller can see that
    // nothing remains to be removed.
    QCOMPARE(int(removeLinkUnder(fixture.at(QStringLiteral("a/none")), ours, root, &error)),
             int(LinkRemoval::NotThere));
    QCOMPARE(int(removeLinkUnder(fixture.at(QStringLiteral("a/link")), ours, root, &error)),
             int(LinkRemoval::Removed));
    // Qt lists a link whose target does not exist only when system entries are asked for. Without
    // that filter a link left behind would not show up here, and the removal would seem to have
    // worked.
    QCOMPARE(QDir(fixture.dir.filePath(QStringLiteral("a")))
                 .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("admins-own"), QStringLiteral("elsewhere")}));
}

void TestPathWalk::programs_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("refusal"); // empty: a descriptor

    // Used by several rows. It lies in a folder a that each row adds itself, with the owner that
    // row needs.
    const QString program = QStringLiteral("f 0755 root a/program");
    QTest::newRow("root's program") << QStringList{QStringLiteral("d 0755 root a"), program}
                                    << QStringLiteral("a/program") << QString();
    QTest::newRow("through root's link") << QStringList{QStringLiteral("d 0755 root a"), program,
                                                        QStringLiteral("l 0 root a/link program")}
                                         << QStringLiteral("a/link") << QString();
    QTest::newRow("another account's program")
        << QStringList{QStringLiteral("d 0755 root a"), QStringLiteral("f 0755 nobody a/program")}
        << QStringLiteral("a/program") << QStringLiteral("can be changed by nobody");
    // The program is root's, but the owner of the folder could put another at its name, so the
    // folder alone is enough to refuse it.
    QTest::newRow("in another account's folder")
        << QStringList{QStringLiteral("d 0755 nobody a"), program} << QStringLiteral("a/program")
        << QStringLiteral("can be changed by nobody");
    QTest::newRow("not executable")
        << QStringList{QStringLiteral("d 0755 root a"), QStringLiteral("f 0644 root a/program")}
        << QStringLiteral("a/program") << QStringLiteral("is not executable");
    // The mode has its execute bits set, so it is the kind of entry and not the mode that refuses
    // it.
    QTest::newRow("a FIFO") << QStringList{QStringLiteral("p 0755 root f")} << QStringLiteral("f")
                            << QStringLiteral("is not a regular file");
    QTest::newRow("named as a folder")
        << QStringList{QStringLiteral("d 0755 root a"), program} << QStringLiteral("a/program/")
        << QStringLiteral("is not a folder");
    // On a folder the execute bits mean that it may be entered, so they must not make it pass as a
    // program.
    QTest::newRow("a folder") << QStringList{QStringLiteral("d 0755 root a")} << QStringLiteral("a")
                              << QStringLiteral("is not a regular file");
}

// A refused program gives no valid descriptor and a reason. One that passes gives a descriptor the
// caller owns, closed when this test's variable goes.
void TestPathWalk::programs()
{
    QFETCH(QStringList, tree);
    QFETCH(QString, path);
    QFETCH(QString, refusal);
    Fixture fixture;
    QVERIFY(makeTree(fixture.dir.path(), tree));
    QString error;
    const UniqueFd program = openProgramUnder(fixture.at(path), PathPolicy::rootAlone(), &error);
    QCOMPARE(program.valid(), refusal.isEmpty());
    QVERIFY2(error.contains(refusal), qPrintable(error));
    if (program.valid()) {
        // The descriptor must close when a program starts, or each program started while it is
        // held would inherit it.
        QCOMPARE(::fcntl(program.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    }
}

// What was checked is what starts: a link repointed after the check
// changes nothing.
void TestPathWalk::programDescriptorOutlivesASwap()
{
    Fixture fixture;
    const QString yes = fixture.dir.filePath(QStringLiteral("yes"));
    const QString no = fixture.dir.filePath(QStringLiteral("no"));
    // Copies made by root are root's, and Qt carries the permissions over, so both files stay
    // executable. The two programs differ in their exit status, 0 and 1, which later tells which
    // one ran.
    QVERIFY(QFile::copy(QStringLiteral("/bin/true"), yes));
    QVERIFY(QFile::copy(QStringLiteral("/bin/false"), no));
    const QString link = fixture.dir.filePath(QStringLiteral("link"));
    QVERIFY(QFile::link(yes, link));
    QString error;
    const UniqueFd program =
        openProgramUnder(QFile::encodeName(link), PathPolicy::rootAlone(), &error);
    QVERIFY2(program.valid(), qPrintable(error));
    // From here the name leads to the other program. Anything that looked up the path again would
    // start that one.
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(no, link));

    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    // The child leaves through _exit whatever happens. A normal exit, or a return from here, would
    // have it go on as a second test run and remove the fixture its parent is still using.
    if (child == 0) {
        char *const arguments[] = {const_cast<char *>("yes"), nullptr};
        char *const environment[] = {nullptr};
        ::fexecve(program.get(), arguments, environment);
        ::_exit(127);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    // 0 says that the checked program ran. 1 would mean that the repointed link was followed, and
    // 127 that nothing could be started.
    QCOMPARE(WEXITSTATUS(status), 0);
}

// A walker goes on from the folders it checked, and only from those: a
// link, a file and a place that was missing or refused are looked at again
// on every walk, a folder it remembers only while its name still leads
// there, and what a fresh walk would say of them holds.
// Nothing a walk checked is taken on trust by the next: each change made
// between two walks is seen by the second.
void TestPathWalk::eachWalkSeesWhatChangedBefore_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("first"); // a WalkRead, before the change
    // These lines use the words of a tree, but are applied to one that exists: a link named again
    // is repointed, an entry named again gets the new owner or mode, and "m 0 root a old" moves a
    // to old.
    QTest::addColumn<QStringList>("change");
    QTest::addColumn<int>("then"); // after it

    // The path l/x stays the same while its meaning changes: a/x on the first walk, u/x on the
    // second. Remembering where the link led would read the old file again.
    QTest::newRow("a link, repointed to another account's folder")
        << QStringList{QStringLiteral("d 0755 root a"), QStringLiteral("f 0644 root a/x"),
                       QStringLiteral("d 0755 nobody u"), QStringLiteral("f 0644 nobody u/x"),
                       QStringLiteral("l 0 root l a")}
        << QStringLiteral("l/x") << int(WalkRead::Read)
        << QStringList{QStringLiteral("l 0 root l u")} << int(WalkRead::Refused);
    // That something was missing must not be remembered either. Anyone may add a name in the
    // sticky folder, so the second walk finds a folder of nobody's at t/a.
    QTest::newRow("a folder missing, then made by another account")
        << QStringList{QStringLiteral("d 1777 root t")} << QStringLiteral("t/a/x")
        << int(WalkRead::Missing)
        << QStringList{QStringLiteral("d 0755 nobody t/a"), QStringLiteral("f 0644 nobody t/a/x")}
        << int(WalkRead::Refused);
    QTest::newRow("a file, given to another account")
        << QStringList{QStringLiteral("d 0755 root a"), QStringLiteral("f 0644 root a/x")}
        << QStringLiteral("a/x") << int(WalkRead::Read)
        << QStringList{QStringLiteral("f 0644 nobody a/x")} << int(WalkRead::Refused);
    // The file x moved along with its folder to old, and the new a is empty. A descriptor kept
    // from the first walk would still reach x, so only looking the name up again gives the right
    // answer.
    QTest::newRow("a folder moved, and another made at its name")
        << QStringList{QStringLiteral("d 0755 root a"), QStringLiteral("f 0644 root a/x")}
        << QStringLiteral("a/x") << int(WalkRead::Read)
        << QStringList{QStringLiteral("m 0 root a old"), QStringLiteral("d 0755 root a")}
        << int(WalkRead::Missing);
    QTest::newRow("the folder read in, given to another account")
        << QStringList{QStringLiteral("d 0755 root a"), QStringLiteral("f 0644 root a/x")}
        << QStringLiteral("a/x") << int(WalkRead::Read)
        << QStringList{QStringLiteral("d 0755 nobody a")} << int(WalkRead::Refused);
    // Root gives up a name in a sticky folder; another account's link there
    // leads to the very folder remembered, by another way.
    QTest::newRow("a folder moved, and another account's link at its name")
        << QStringList{QStringLiteral("d 1777 root t"), QStringLiteral("d 0755 root t/b"),
                       QStringLiteral("d 0755 root t/b/c"), QStringLiteral("f 0644 root t/b/c/x"),
                       QStringLiteral("d 0755 root dst")}
        << QStringLiteral("t/b/c/x") << int(WalkRead::Read)
        << QStringList{QStringLiteral("m 0 root t/b/c dst/c"), QStringLiteral("m 0 root t/b old"),
                       QStringLiteral("l 0 nobody t/b ../dst")}
        << int(WalkRead::Refused);
    // Going up from a remembered folder: its name, now another account's
    // link, leads another way up.
    QTest::newRow("a folder moved, another account's link at its name, and up")
        << QStringList{QStringLiteral("d 1777 root t"),     QStringLiteral("d 0755 root t/b"),
                       QStringLiteral("d 0755 root t/c"),   QStringLiteral("f 0644 root t/c/x"),
                       QStringLiteral("d 0755 nobody u"),   QStringLiteral("d 0755 nobody u/y"),
                       QStringLiteral("d 0755 nobody u/c"), QStringLiteral("f 0644 nobody u/c/x")}
        << QStringLiteral("t/b/../c/x") << int(WalkRead::Read)
        << QStringList{QStringLiteral("m 0 root t/b old"), QStringLiteral("l 0 nobody t/b ../u/y")}
        << int(WalkRead::Refused);
    // The other direction: a refusal must not stick once its cause is gone. The file was root's
    // all along and only the folder changes hands.
    QTest::newRow("a folder refused, then given back to root")
        << QStringList{QStringLiteral("d 0755 nobody a"), QStringLiteral("f 0644 root a/x")}
        << QStringLiteral("a/x") << int(WalkRead::Refused)
        << QStringList{QStringLiteral("d 0755 root a")} << int(WalkRead::Read);
    // The folder that holds the file, a/b, is unchanged and still root's. Going on from there
    // without looking at a again would miss that anyone can now replace b.
    QTest::newRow("a folder above, opened to anyone")
        << QStringList{QStringLiteral("d 0755 root a"), QStringLiteral("d 0755 root a/b"),
                       QStringLiteral("f 0644 root a/b/x")}
        << QStringLiteral("a/b/x") << int(WalkRead::Read)
        << QStringList{QStringLiteral("d 0777 root a")} << int(WalkRead::Refused);
}

// Reads one path twice in one process, with the change in between. In the row that goes up,
// t/b/../c/x first means t/c/x; once t/b is a link to ../u/y, the ".." leads to u and the path to
// u/c/x.
void TestPathWalk::eachWalkSeesWhatChangedBefore()
{
    QFETCH(QStringList, tree);
    QFETCH(QString, path);
    QFETCH(int, first);
    QFETCH(QStringList, change);
    QFETCH(int, then);
    Fixture fixture;
    QVERIFY(makeTree(fixture.dir.path(), tree));
    const PathPolicy root = PathPolicy::rootAlone();
    QByteArray content;
    QCOMPARE(int(readFileUnder(fixture.at(path), 16, root, &content)), first);
    QVERIFY(changeTree(fixture.dir.path(), change));
    QCOMPARE(int(readFileUnder(fixture.at(path), 16, root, &content)), then);
}

// Folders removed or moved, by a walk or from outside, are not gone on
// from: what is then made or written lands where the name says, and the
// folders made again are noted as made.
void TestPathWalk::walksFollowFoldersRemovedOrMoved()
{
    Fixture fixture;
    QVERIFY(makeTree(fixture.dir.path(),
                     {QStringLiteral("d 0755 root a"), QStringLiteral("d 0755 root a/b"),
                      QStringLiteral("d 0755 root a/b/c")}));
    const PathPolicy root = PathPolicy::rootAlone();
    QByteArray content;
    QString error;
    // The file read is not there, but to learn this the walk has to pass a, a/b and a/b/c. Its
    // outcome is missing each time; what matters is that these folders have been visited just
    // before they go.
    const auto remember = [&] {
        return readFileUnder(fixture.at(QStringLiteral("a/b/c/x")), 16, root, &content);
    };
    QCOMPARE(int(remember()), int(WalkRead::Missing));
    // The deepest goes first, since a/b is not empty as long as c is in it.
    for (const char *folder : {"a/b/c", "a/b"}) {
        QVERIFY2(removeEmptyFolderUnder(fixture.at(QLatin1String(folder)), root, &error),
                 qPrintable(error));
    }
    MadeFolders made;
    QVERIFY2(
        writeFileUnder(fixture.at(QStringLiteral("a/b/c/x")), "new", 0644, root, &error, &made),
        qPrintable(error));
    // The folder a was there all along and is not in the list. The two below it were seen by an
    // earlier walk, but have to be made and noted again.
    QCOMPARE(made,
             (MadeFolders{fixture.at(QStringLiteral("a/b")), fixture.at(QStringLiteral("a/b/c"))}));
    QCOMPARE(int(readFileUnder(fixture.at(QStringLiteral("a/b/c/x")), 16, PathPolicy::rootAlone(),
                               &content)),
             int(WalkRead::Read));
    QCOMPARE(content, QByteArray("new"));

    // Removed from outside: made again.
    QVERIFY(QFile::remove(fixture.dir.filePath(QStringLiteral("a/b/c/x"))));
    QCOMPARE(int(remember()), int(WalkRead::Missing));
    // Qt removes these without any of the walk functions taking part, so nothing could have told a
    // walk that they are gone.
    QVERIFY(QDir(fixture.dir.filePath(QStringLiteral("a/b"))).removeRecursively());
    // Emptied first, so that the count of two below stands for a/b and a/b/c of this call alone.
    made.clear();
    QVERIFY2(makeFoldersUnder(fixture.at(QStringLiteral("a/b/c")), 0755, root, &made, &error),
             qPrintable(error));
    QVERIFY(QFileInfo(fixture.dir.filePath(QStringLiteral("a/b/c"))).isDir());
    QCOMPARE(made.size(), 2);

    // Moved from outside, another folder made at its name: written there.
    QVERIFY(changeTree(fixture.dir.path(),
                       {QStringLiteral("m 0 root a old"), QStringLiteral("d 0755 root a")}));
    QVERIFY2(writeFileUnder(fixture.at(QStringLiteral("a/y")), "new", 0644, root, &error),
             qPrintable(error));
    QVERIFY(QFileInfo::exists(fixture.dir.filePath(QStringLiteral("a/y"))));
    // Both places are checked, since a write through a descriptor kept on the moved folder would
    // succeed and yet land in old.
    QVERIFY(!QFileInfo::exists(fixture.dir.filePath(QStringLiteral("old/y"))));
}

// What is done at a checked folder lands in the folder that was checked,
// though its name leads elsewhere by then, and only by a single name.
void TestPathWalk::checkedFolderIsActedAtItsDescriptor()
{
    Fixture fixture;
    QVERIFY(makeTree(fixture.dir.path(), {QStringLiteral("d 0755 root a")}));
    QString error;
    MadeFolders made;
    // The folder b does not exist yet. Reaching it makes it, and the list says so.
    const CheckedFolder folder =
        reachFolder(fixture.at(QStringLiteral("a/b")), PathPolicy::rootAlone(), &error, &made);
    QVERIFY2(folder.valid(), qPrintable(error));
    QCOMPARE(folder.path, fixture.at(QStringLiteral("a/b")));
    QCOMPARE(made, MadeFolders{fixture.at(QStringLiteral("a/b"))});
    // The folder held is now called moved, and an empty stranger to it stands at a/b. From here on
    // the path stored in the checked folder no longer leads to it.
    QVERIFY(changeTree(fixture.dir.path(),
                       {QStringLiteral("m 0 root a/b moved"), QStringLiteral("d 0755 root a/b")}));

    QVERIFY2(writeFileAt(folder, "x", "new", 0644, &error), qPrintable(error));
    QVERIFY2(makeLinkAt(folder, "l", "x", &error), qPrintable(error));
    QCOMPARE(readLinkAt(folder, "l", &error), std::optional<QByteArray>("x"));
    // The file is in the folder that was checked and the new a/b stays empty, which shows that the
    // stored path was not used again.
    QVERIFY(QFileInfo::exists(fixture.dir.filePath(QStringLiteral("moved/x"))));
    QVERIFY(QDir(fixture.dir.filePath(QStringLiteral("a/b"))).isEmpty());
    // The link leads to x, so asking for one to y leaves it alone. The next call finds it still
    // there and removes it.
    QCOMPARE(int(removeLinkAt(folder, "l", "y", &error)), int(LinkRemoval::Kept));
    QCOMPARE(int(removeLinkAt(folder, "l", "x", &error)), int(LinkRemoval::Removed));
    // An empty name, "." and ".." stand for no entry in the folder, and a slash would lead on to
    // another one. Each would let a call act outside the folder that was checked, or on the folder
    // itself.
    for (const char *name : {"", ".", "..", "c/x", "../x"}) {
        QVERIFY2(!writeFileAt(folder, name, "no", 0644, &error), name);
        // The flag asks for a folder to be removed, so "." and ".." are not turned away merely for
        // being folders.
        QVERIFY2(!removeAt(folder, name, AT_REMOVEDIR, &error), name);
    }
    QVERIFY2(removeAt(folder, "x", 0, &error), qPrintable(error));
    QVERIFY(QDir(fixture.dir.filePath(QStringLiteral("moved"))).isEmpty());
    QVERIFY(QDir(fixture.dir.filePath(QStringLiteral("a"))).exists(QStringLiteral("b")));
}

// Where /proc is not mounted, an ACL is still read, through a folder
// opened again, or the place counts as one that cannot be examined: never
// as one without an ACL.
void TestPathWalk::aclIsReadWithoutProc()
{
    Fixture fixture;
    QVERIFY(makeTree(fixture.dir.path(),
                     {QStringLiteral("d 0775 root a acl:stranger"), QStringLiteral("d 0755 root b"),
                      QStringLiteral("f 0775 root b/x acl:stranger")}));
    // The entry a/c does not exist, so the verdict has to come from the ACL on a. For the file,
    // the ACL is on the entry asked for.
    const QByteArray folder = fixture.at(QStringLiteral("a/c"));
    const QByteArray file = fixture.at(QStringLiteral("b/x"));
    // Leaving the mount namespace cannot be undone for the caller's sake, so a child does it and
    // reports by its exit status. A failed check of Qt Test would not reach the parent's result.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        struct stat info;
        // The order matters. First the child gets its own mounts, then these are cut off from the
        // parent's, and only then does /proc go; without the middle step the unmount could spread
        // to the whole system. The last test catches a second /proc that lay beneath the first. If
        // any step fails, the child gives 77.
        if (::unshare(CLONE_NEWNS) != 0
            || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::umount2("/proc", MNT_DETACH) != 0 || ::stat("/proc/self", &info) == 0) {
            ::_exit(77);
        }
        const PathPolicy root = PathPolicy::rootAlone();
        // Exit 1 means the folder's ACL was not found, 2 that the file was not told to be beyond
        // examining. The group bits of 0775 are the mask here too, so taking the ACL as absent
        // would pass an entry that uid 65533 can write.
        if (!changeableUnder(folder, root).contains(QLatin1String("can be changed by uid 65533"))) {
            ::_exit(1);
        }
        ::_exit(changeableUnder(file, root).contains(QLatin1String("cannot be examined")) ? 0 : 2);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    // Making a mount namespace needs rights that a container often withholds even from root. That
    // says nothing about the code tested, so it skips instead of failing.
    if (WEXITSTATUS(status) == 77) {
        QSKIP("/proc cannot be unmounted here");
    }
    QCOMPARE(WEXITSTATUS(status), 0);
}

// A name that ends in "/" is a folder's, as the system takes it: only a
// folder is removed by it, and no file, link or folder named with "." is.
void TestPathWalk::entriesNamedAsFolders_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QString>("operation"); // remove, removeFolder or removeLink
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("done");
    QTest::addColumn<QString>("left"); // what must still be there; empty: nothing

    const QStringList folder{QStringLiteral("d 0755 root d")};
    const QStringList fileAndLink{QStringLiteral("f 0644 root f"), QStringLiteral("l 0 root l f")};
    // The one row in which the removal goes through: the slash asks for a folder, and d is one and
    // is empty.
    QTest::newRow("a folder") << folder << QStringLiteral("removeFolder") << QStringLiteral("d/")
                              << true << QString();
    // The system refuses to remove a folder by a name ending in ".", and so must the walk. Taking
    // "d/." for "d" would remove more than the name allows.
    QTest::newRow("a folder, named with .")
        << folder << QStringLiteral("removeFolder") << QStringLiteral("d/.") << false
        << QStringLiteral("d");
    QTest::newRow("a file") << fileAndLink << QStringLiteral("remove") << QStringLiteral("f/")
                            << false << QStringLiteral("f");
    QTest::newRow("a file, as a folder") << fileAndLink << QStringLiteral("removeFolder")
                                         << QStringLiteral("f/") << false << QStringLiteral("f");
    // The link leads to f, which is also the target the test asks for, so without the slash it
    // would be removed.
    QTest::newRow("a link to a file") << fileAndLink << QStringLiteral("removeLink")
                                      << QStringLiteral("l/") << false << QStringLiteral("l");
}

void TestPathWalk::entriesNamedAsFolders()
{
    QFETCH(QStringList, tree);
    QFETCH(QString, operation);
    QFETCH(QString, path);
    QFETCH(bool, done);
    QFETCH(QString, left);
    Fixture fixture;
    QVERIFY(makeTree(fixture.dir.path(), tree));
    const PathPolicy root = PathPolicy::rootAlone();
    QString error;
    bool did = false;
    if (operation == QLatin1String("remove")) {
        did = removeUnder(fixture.at(path), root, &error);
    } else if (operation == QLatin1String("removeFolder")) {
        did = removeEmptyFolderUnder(fixture.at(path), root, &error);
    } else {
        did = removeLinkUnder(fixture.at(path), "f", root, &error) == LinkRemoval::Removed;
    }
    QVERIFY2(did == done, qPrintable(error));
    // A reason is set exactly when nothing was removed, for all three operations.
    QCOMPARE(error.isEmpty(), done);
    if (!left.isEmpty()) {
        // lstat finds the link itself. Following it would tell of the file f and say nothing of
        // whether the link is still there.
        struct stat info;
        QCOMPARE(::lstat(fixture.at(left).constData(), &info), 0);
    } else {
        QVERIFY(!QFileInfo::exists(fixture.dir.filePath(path)));
    }
}

// A path longer than the system takes by name is walked all the same: 25
// folders of 200-letter names, and in the
// deepest a file and a link back to it through its folder's name.
void TestPathWalk::walksLongerThanPathMax_data()
{
    // The rows give just the end of the path; the test builds the deep part and puts it before.
    QTest::addColumn<QString>("tail"); // after the deepest folder
    // Has to match the name DeepTree uses, or the row that goes back up would look for a folder
    // that is not there.
    const QString name(200, u'n');
    QTest::newRow("straight") << QStringLiteral("f");
    QTest::newRow("back up and down again") << QStringLiteral("../") + name + QStringLiteral("/f");
    QTest::newRow("through a link") << QStringLiteral("l");
}

void TestPathWalk::walksLongerThanPathMax()
{
    QFETCH(QString, tail);
    // Declared before the deep tree, so it is destroyed after it. The tree is thus taken down
    // through its descriptors first, and the fixture then finds nothing in it too deep to remove
    // by name.
    Fixture fixture;
    // Made and removed through descriptors: by name, the system reaches no
    // deeper than PATH_MAX.
    struct DeepTree
    {
        QByteArray name = QByteArray(200, 'n');
        std::vector<UniqueFd> folders; // the fixture's own first
        // Being a destructor, this also runs when a check fails halfway and returns, with as many
        // folders as were made by then. Removing something that was not made yet fails and is
        // ignored.
        ~DeepTree()
        {
            if (folders.size() > 1) {
                ::unlinkat(folders.back().get(), "f", 0);
                ::unlinkat(folders.back().get(), "l", 0);
            }
            // Goes from the deepest folder up, since each must be empty to be removed. With all 26
            // descriptors i runs from 25 to 1, and each step removes one level through the
            // descriptor of the folder above it; the fixture's own, at 0, is left.
            for (size_t i = folders.size(); i-- > 1;) {
                ::unlinkat(folders[i - 1].get(), name.constData(), AT_REMOVEDIR);
            }
        }
    } tree;
    // O_PATH gives a descriptor that cannot read the folder but can serve as the starting point
    // for calls such as mkdirat and openat, which is all that is needed.
    tree.folders.emplace_back(::open(fixture.at(QString()).constData(), O_PATH | O_DIRECTORY));
    QByteArray deep = fixture.dir.path().toUtf8();
    for (int level = 0; level < 25; ++level) {
        QCOMPARE(::mkdirat(tree.folders.back().get(), tree.name.constData(), 0755), 0);
        tree.folders.emplace_back(
            ::openat(tree.folders.back().get(), tree.name.constData(), O_PATH | O_DIRECTORY));
        QVERIFY(tree.folders.back().valid());
        deep += '/' + tree.name;
    }
    // A borrowed descriptor: the tree still owns it, and it stays open because no more folders are
    // added.
    const int bottom = tree.folders.back().get();
    const UniqueFd file(::openat(bottom, "f", O_WRONLY | O_CREAT | O_EXCL, 0644));
    QVERIFY(file.valid() && ::write(file.get(), "text", 4) == 4);
    // The target is looked up from the deepest folder: up to its parent, down again by its name,
    // and to f. It is short itself, so what is tested is a link met far below where names can
    // reach.
    QCOMPARE(::symlinkat(QByteArray("../" + tree.name + "/f").constData(), bottom, "l"), 0);
    // Guards the test itself. Each level adds 201 bytes, so 25 of them make 5025, over Linux's
    // 4096; with fewer levels the rows would pass without testing anything.
    QVERIFY(deep.size() > PATH_MAX);

    const QByteArray path = deep + '/' + QFile::encodeName(tail);
    QByteArray content;
    QString error;
    QCOMPARE(int(readFileUnder(path, 16, PathPolicy::rootAlone(), &content, &error)),
             int(WalkRead::Read));
    QCOMPARE(content, QByteArray("text"));
}

// What was reached with some rights is not reached again with fewer: g/
// is open to the group of Stranger's id alone, so that, once the process
// has become nobody or has left that group, reaching from "/" gets no
// further.
void TestPathWalk::walksReachOnlyWithTheRightsTheProgramHasNow_data()
{
    QTest::addColumn<bool>("groupsOnly");
    QTest::newRow("root, then another account") << false;
    QTest::newRow("the same account, then without a group") << true;
}

void TestPathWalk::walksReachOnlyWithTheRightsTheProgramHasNow()
{
    QFETCH(bool, groupsOnly);
    Fixture fixture;
    // Qt makes the fixture with mode 0700, which would stop nobody at the top. Opened up, it
    // leaves g as the one folder that can keep an account out.
    QCOMPARE(::chmod(fixture.at(QString()).constData(), 0755), 0);
    QVERIFY(makeTree(fixture.dir.path(),
                     {QStringLiteral("d 0750 root g"), QStringLiteral("d 0755 root g/open"),
                      QStringLiteral("f 0644 root g/open/x")}));
    // With 0750 the group of this id may enter and others may not. Both g/open and x are readable
    // by everyone, so anyone who gets past g can read the file.
    QCOMPARE(::chown(fixture.at(QStringLiteral("g")).constData(), 0, Stranger), 0);
    const QByteArray file = fixture.at(QStringLiteral("g/open/x"));

    // Accounts and groups are changed in a child, so the rest of the tests keep root's rights.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        const gid_t group = Stranger;
        // The account changes last, since only root may set the groups. The child is then nobody
        // with the one extra group that opens g. Only the effective id changes, so it can become
        // root again below.
        if (groupsOnly
            && (::setgroups(1, &group) != 0 || ::setegid(Nobody) != 0 || ::seteuid(Nobody) != 0)) {
            ::_exit(2);
        }
        QByteArray read;
        // The first read has to succeed, or the second would prove nothing: it would fail whether
        // or not something was remembered. Exit 3 tells that case apart.
        if (readFileUnder(file, 16, PathPolicy::anyone(), &read) != WalkRead::Read) {
            ::_exit(3);
        }
        // In the group row the child returns to root just long enough to drop the group and
        // becomes nobody again, so the account is the same for both reads and only the groups
        // differ. In the other row it goes from root straight to nobody without extra groups. The
        // policy is anyone's throughout, so no owner is refused; it is the system that stops the
        // second read at g.
        if (groupsOnly ? ::seteuid(0) != 0 || ::setgroups(0, nullptr) != 0 || ::seteuid(Nobody) != 0
                       : ::setgroups(0, nullptr) != 0 || ::setegid(Nobody) != 0
                             || ::seteuid(Nobody) != 0) {
            ::_exit(2);
        }
        ::_exit(readFileUnder(file, 16, PathPolicy::anyone(), &read) == WalkRead::Unreadable ? 0
                                                                                             : 1);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    // 1 means the second read did not end as unreadable, 2 that the rights could not be set, and 3
    // that the first read failed.
    QCOMPARE(WEXITSTATUS(status), 0);
}

// A user's own group, writable folders and all, adds no writer; a group
// that another account shares, as its primary group or as a member, does.
void TestPathWalk::privateGroups_data()
{
    // The text of a group file, with the name, password, id and members of a group on each line.
    // It is judged together with the accounts listed in the test below.
    QTest::addColumn<QByteArray>("group");
    QTest::addColumn<uint>("gid");
    QTest::addColumn<uint>("uid");
    QTest::addColumn<bool>("isPrivate");

    QTest::newRow("the account's own group")
        << QByteArray("ann:x:1000:\n") << 1000u << 1000u << true;
    // Being listed as a member of one's own group adds nobody, so the account asked about must be
    // left out when members are counted.
    QTest::newRow("listing the account itself")
        << QByteArray("ann:x:1000:ann\n") << 1000u << 1000u << true;
    // Without a line there are no listed members, and ann is the only account whose primary group
    // is 1000, so the accounts alone settle it.
    QTest::newRow("with no line of its own") << QByteArray() << 1000u << 1000u << true;
    QTest::newRow("another member")
        << QByteArray("ann:x:1000:ann,bob\n") << 1000u << 1000u << false;
    // No member is listed, but cat (1002) and dan (1003) both have 50 as their primary group.
    // Looking only at the group's line would miss dan.
    QTest::newRow("another account's primary group too")
        << QByteArray("staff:x:50:\n") << 50u << 1002u << false;
    // Root's own group adds no writer only where no other account is in it.
    QTest::newRow("root's group, root's alone") << QByteArray("root:x:0:\n") << 0u << 0u << true;
    QTest::newRow("root's group, with another member")
        << QByteArray("root:x:0:ann\n") << 0u << 0u << false;
    // Group 1001 has no listed member, but it is bob's, while ann's primary group is 1000. A group
    // is private only to an account that has it as its primary one.
    QTest::newRow("not the account's primary group")
        << QByteArray("bob:x:1001:\n") << 1001u << 1000u << false;
}

void TestPathWalk::privateGroups()
{
    QFETCH(QByteArray, group);
    QFETCH(uint, gid);
    QFETCH(uint, uid);
    QFETCH(bool, isPrivate);
    // The accounts are given as text, so the outcome does not hang on those of the machine. The
    // fourth field is the primary group: cat and dan share 50, the others each have their own.
    const QByteArray passwd = "root:x:0:0:root:/root:/bin/sh\n"
                              "ann:x:1000:1000::/home/ann:/bin/sh\n"
                              "bob:x:1001:1001::/home/bob:/bin/sh\n"
                              "cat:x:1002:50::/home/cat:/bin/sh\n"
                              "dan:x:1003:50::/home/dan:/bin/sh\n";
    QCOMPARE(findGroupPrivateTo(passwd, group, gid_t(gid), uid_t(uid)), isPrivate);
}

// Runs the tests with a core application, so no display is needed. The moc file is included below
// because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestPathWalk)
#include "tst_path_walk.moc"
