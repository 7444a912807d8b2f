/*
 * Checks how CreateFormIfNeeded makes a window on first use: the caller's pointer already holds
 * the window while its constructor runs, an existing window is kept, and a throwing constructor
 * leaves the pointer null. A probe window notes in its constructor what it can see, and the tests
 * read the notes afterwards. Most of them share one global pointer, which is freed and emptied
 * after each test together with the cursors.
 */
#include "CreateFormIfNeeded.h"

#include <QApplication>
#include <QtTest>

#include <stdexcept>

using namespace orbek;

namespace {
struct ProbeForm;
ProbeForm *probeReference = nullptr;

// Records what its construction could see: the reference and the cursor.
struct ProbeForm : QWidget
{
    explicit ProbeForm(bool fail = false)
    {
        // Can be found out only here, while the constructor runs. The members' default values are
        // set before this body, so they do not overwrite the notes.
        sawItselfInReference = (probeReference == this);
        cursorDuringConstruction =
            QGuiApplication::overrideCursor() ? QGuiApplication::overrideCursor()->shape() : Qt::ArrowCursor;
        if (fail)
            throw std::runtime_error("construction failed");
    }
    bool sawItselfInReference = false;
    Qt::CursorShape cursorDuringConstruction = Qt::ArrowCursor;
};
} // namespace

class TestCreateFormIfNeeded : public QObject
{
    Q_OBJECT
private slots:
    void cleanup()
    {
        delete probeReference;
        probeReference = nullptr;
        // Override cursors form a stack, so one restore might not be enough after a failed test.
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
    }

    void createsHiddenWindowReachableDuringConstruction()
    {
        CreateFormIfNeeded(probeReference);
        QVERIFY(probeReference);
        QVERIFY(probeReference->sawItselfInReference);
        QCOMPARE(probeReference->cursorDuringConstruction, Qt::WaitCursor);
        QVERIFY(!probeReference->isVisible());
        QVERIFY(!QGuiApplication::overrideCursor()); // default cursor afterwards
    }

    void existingWindowIsLeftAloneAndCursorEndsDefault()
    {
        CreateFormIfNeeded(probeReference);
        ProbeForm *first = probeReference;
        QGuiApplication::setOverrideCursor(Qt::CrossCursor); // not the default before the call
        CreateFormIfNeeded(probeReference);
        QCOMPARE(probeReference, first);
        QVERIFY(!first->isVisible());
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    void throwingConstructionEmptiesTheReference()
    {
        QGuiApplication::setOverrideCursor(Qt::CrossCursor);
        bool thrown = false;
        try {
            // The second argument is passed on to the probe's constructor and makes it throw.
            CreateFormIfNeeded(probeReference, true);
        } catch (const std::runtime_error &e) {
            thrown = QByteArray(e.what()) == "construction failed";
        }
        QVERIFY(thrown);
        QVERIFY(!probeReference);
        QVERIFY(!QGuiApplication::overrideCursor());
        // The next call creates a window normally.
        CreateFormIfNeeded(probeReference);
        QVERIFY(probeReference);
    }

    void ownerDestroysWindowsStillAlive()
    {
        // A QPointer turns null when its object is destroyed, so it can be asked after destroyAll,
        // when other itself dangles.
        QPointer<QWidget> kept;
        ProbeForm *other = nullptr;
        CreateFormIfNeeded(other);
        kept = other;
        ProbeForm *freed = nullptr;
        CreateFormIfNeeded(freed);
        // destroyAll must then pass this window over, or it would be destroyed twice.
        delete freed; // freed early by its user, as the order window is
        FormOwner::destroyAll();
        QVERIFY(kept.isNull());
    }
};

QTEST_MAIN(TestCreateFormIfNeeded)
#include "tst_createformifneeded.moc"
