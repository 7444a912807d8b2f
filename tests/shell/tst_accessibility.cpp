// What a screen reader hears in the two windows, read through Qt's
// accessibility interface as an assistive technology reads it: every
// control that takes the focus is named by the text a sighted user reads
// beside it, the decorations say what they are, and a new text on the main
// window's message line is its accessible name.
#include "ApplicationTitle.h"
#include "ConfigFolder.h"
#include "CreateFormIfNeeded.h"
#include "MainORBEK.h"
#include "ShadowLabel.h"
#include "UpgSiparis.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace orbek {

using NameTable = QMap<QString, QString>; // object name -> what is heard

namespace {

QString accessibleText(QWidget *widget, QAccessible::Text which)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? iface->text(which) : QStringLiteral("<no interface>");
}

// Every control a keyboard user can reach, by its name, with what a screen
// reader calls it (blanks around the text are not heard).
NameTable namesOfFocusableControls(QWidget *window)
{
    NameTable names;
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisibleTo(window) && widget->isEnabled())
            names.insert(widget->objectName(), accessibleText(widget, QAccessible::Name).trimmed());
    }
    return names;
}

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        orbek::test::UsePrivateConfigFolder(m_config.path());
        SetApplicationTitle(QStringLiteral("Sınama Başlığı"));
    }

    void focusableControlsAreNamedAsTheyRead_data();
    void focusableControlsAreNamedAsTheyRead();
    void decorationsSayWhatTheyAre();
    void messageLineAnnouncesANewText();

private:
    QTemporaryDir m_config;
};

void TestAccessibility::focusableControlsAreNamedAsTheyRead_data()
{
    QTest::addColumn<bool>("orderWindow");
    QTest::addColumn<NameTable>("expected");
    QTest::newRow("main window") << false
                                 << NameTable{{"BitBtn2", QStringLiteral("Yıllık Güncelleme Sipariş Et")},
                                              {"btnKapat", QStringLiteral("Kapat")}};
    QTest::newRow("order window") << true
                                  << NameTable{{"MemoUrun", QStringLiteral("Güncellenecek Programlar")},
                                               {"edAdi", QStringLiteral("Adı Soyadı")},
                                               {"edTel", QStringLiteral("Sabit Telefon")},
                                               {"edCep", QStringLiteral("Cep Telefonu")},
                                               {"edFaks", QStringLiteral("Faks")},
                                               {"edEmail", QStringLiteral("E-Posta")},
                                               {"btnGonder", QStringLiteral("Gönder")},
                                               {"btnKapat", QStringLiteral("İptal")}};
}

// The whole table at once: a control added without a label shows up as a
// name that is missing or empty.
void TestAccessibility::focusableControlsAreNamedAsTheyRead()
{
    QFETCH(bool, orderWindow);
    QFETCH(NameTable, expected);
    std::unique_ptr<QWidget> window;
    if (orderWindow)
        window = std::make_unique<TfrmUpgSiparis>();
    else
        window = std::make_unique<TfrmMainORBEK>();
    QCOMPARE(namesOfFocusableControls(window.get()), expected);
}

void TestAccessibility::decorationsSayWhatTheyAre()
{
    TfrmMainORBEK main;
    TfrmUpgSiparis order;
    QCOMPARE(accessibleText(main.Image2, QAccessible::Name), QStringLiteral("Program simgesi"));
    QCOMPARE(accessibleText(main.RxLabel1, QAccessible::Name), QStringLiteral("Sınama Başlığı"));
    QCOMPARE(accessibleText(order.lblBaslik, QAccessible::Name), QStringLiteral("Yıllık Güncelleme Sipariş Etme"));
    QCOMPARE(accessibleText(main.lblMesaj, QAccessible::Description), QStringLiteral("Durum iletisi"));
    // The red star beside the address, and the one that explains it.
    QCOMPARE(accessibleText(order.Label2, QAccessible::Name), QStringLiteral("Zorunlu alan"));
    QCOMPARE(accessibleText(order.edEmail, QAccessible::Description), QStringLiteral("Zorunlu alan"));
    QCOMPARE(accessibleText(order.Label3, QAccessible::Name), QStringLiteral("Yıldız işareti"));
}

// What the line reads is what is heard, and its description stays.
// (The alert sent with a new text reaches only a platform bridge: Qt drops
// accessibility events while no assistive technology is active, as on the
// offscreen platform.)
void TestAccessibility::messageLineAnnouncesANewText()
{
    TfrmMainORBEK w;
    w.ShowMesaj(QStringLiteral("Sipariş hazırlanıyor"), false);
    QCOMPARE(accessibleText(w.lblMesaj, QAccessible::Name), QStringLiteral("Sipariş hazırlanıyor"));
    QCOMPARE(accessibleText(w.lblMesaj, QAccessible::Description), QStringLiteral("Durum iletisi"));
    w.ShowMesaj(QString(), false);
    QCOMPARE(accessibleText(w.lblMesaj, QAccessible::Name), QString());
}

} // namespace orbek

QTEST_MAIN(orbek::TestAccessibility)
#include "tst_accessibility.moc"
