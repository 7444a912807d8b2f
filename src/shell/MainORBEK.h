#pragma once

#include "FormPlacement.h"

#include <QWidget>

#include <functional>

class QAction;
class QFrame;
class QLabel;
class QPushButton;
class QTimer;

namespace orbek {

class ShadowLabel;

// The main window: title band, picture, the order command, a message line
// and the close button. Fixed size; remembers where it stood.
class TfrmMainORBEK : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmMainORBEK(QWidget *parent = nullptr);
    ~TfrmMainORBEK() override;

    // What the order command runs (the annual update order entry).
    static void setOrderCommand(std::function<void()> command);

    ShadowLabel *RxLabel1 = nullptr; // title band across the top
    QFrame *Shape1 = nullptr;        // dark line under the title band
    QLabel *Image2 = nullptr;        // the program's picture, left
    QPushButton *BitBtn2 = nullptr;  // order command button, shows acSiparis
    QLabel *lblMesaj = nullptr;      // message line under the button
    QFrame *BevelFormAlt = nullptr;  // sunken line above the bottom band
    QWidget *PanelAlt = nullptr;     // bottom band holding btnKapat
    QPushButton *btnKapat = nullptr; // close button, bottom right
    QTimer *TimerForMesaj = nullptr; // one-shot that clears lblMesaj
    QAction *acSiparis = nullptr;    // the order command itself

    static constexpr int ClientWidth = 641;
    static constexpr int ClientHeight = 477;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    friend class TestMainWindow;
    friend class TestAccessibility;

    // The constructor's steps, top to bottom as the window reads.
    void setUpWindow();
    void buildHeader();
    void buildPicture();
    void buildOrderCommand();
    void buildMessageLine();
    void buildBottomBand();
    void setInitialFocus();
    void startMessageTimer();

    void ShowMesaj(const QString &text, bool alert);
    void announceMessage();
    void TimerForMesajTimer();
    void acSiparisExecute();
    void btnKapatClick();

    FormPlacement m_placement;
    bool m_placementRestored = false;
};

extern TfrmMainORBEK *frmMainORBEK;

} // namespace orbek
