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

    ShadowLabel *RxLabel1 = nullptr;
    QFrame *Shape1 = nullptr;
    QLabel *Image2 = nullptr;
    QPushButton *BitBtn2 = nullptr;
    QLabel *lblMesaj = nullptr;
    QFrame *BevelFormAlt = nullptr;
    QWidget *PanelAlt = nullptr;
    QPushButton *btnKapat = nullptr;
    QTimer *TimerForMesaj = nullptr;
    QAction *acSiparis = nullptr;

    static constexpr int ClientWidth = 641;
    static constexpr int ClientHeight = 477;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    friend class TestMainWindow;

    void ShowMesaj(const QString &text, bool alert);
    void TimerForMesajTimer();
    void acSiparisExecute();
    void btnKapatClick();

    FormPlacement m_placement;
    bool m_placementRestored = false;
};

extern TfrmMainORBEK *frmMainORBEK;

} // namespace orbek
