#pragma once

#include "db/connection.h"
#include "db/query.h"
#include "db/statement.h"
#include "tasks/intervaltimer.h"

#include <QList>
#include <QWidget>

#include <initializer_list>

class BitBtn;
class ClickLabel;
class DBGrid;
class KeyDispatch;
class LookupBox;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProxyStyle;
class QPushButton;

// The tool's one window. It owns every control, connection, query and the timer, and maps each
// control's event to its handler; the steps and SQL of the task and lock actions live in the
// tasks and locks libraries.
class TMainFm : public QWidget
{
    Q_OBJECT
public:
    static constexpr int ClientWidth = 688;
    static constexpr int ClientHeight = 394;
    static constexpr int ScreenLeft = 71;
    static constexpr int ScreenTop = 98;

    explicit TMainFm(QWidget *parent = nullptr);
    ~TMainFm() override;

    static QString titleText();
    static QString creditText();

    // Non-visual members.
    db::Connection ADOC1;        // master: the account-set list
    db::Connection ADOC2;        // the selected account set: its locks
    db::Connection ADOC3;        // zdsystem: the task list
    db::Query Test;              // account-set names, on ADOC1
    db::Query ADOQ1;             // the task list, on ADOC3
    db::Query ADOQ3;             // the lock list, on ADOC2
    db::Statement Clear1;        // clear abnormal tasks, on ADOC3
    db::Statement Clear2;        // clear all tasks, on ADOC3
    db::Statement clear3;        // clear one task, on ADOC3
    db::Statement unlock;        // clear every document lock, on ADOC2
    tasks::IntervalTimer Timer1; // automatic clearing; off at start

    // Controls, in the window's order.
    ClickLabel *Label1;
    QLabel *Label3;
    QLineEdit *Edit1;
    BitBtn *BitBtn1;
    BitBtn *BitBtn2;
    QLineEdit *Psw;
    QGroupBox *GroupBox1;
    QGroupBox *GroupBox3;
    QLabel *Label4;
    BitBtn *BitBtn3;
    BitBtn *BitBtn4;
    BitBtn *BitBtn7;
    LookupBox *DBBox2;
    QLineEdit *Edit4;
    QGroupBox *GroupBox5;
    QLabel *Label5;
    DBGrid *DBGrid1;
    BitBtn *BitBtn99;
    QCheckBox *CheckBox1;
    QLineEdit *Edit3;
    QGroupBox *GroupBox6;
    QGroupBox *GroupBox2;
    QLabel *Label2;
    LookupBox *DBBox1;
    QLineEdit *Edit2;
    BitBtn *BitBtn5;
    QGroupBox *GroupBox4;
    DBGrid *DBGrid2;
    BitBtn *BitBtn98;
    BitBtn *BitBtn6;

    // Enter goes to the first enabled of these, in window order; Esc to the cancel button.
    QList<QPushButton *> defaultButtons() const;
    QPushButton *cancelButton() const;

    // The factor applied to every designed position and size (1 at a 13-pixel text height).
    qreal layoutScale() const { return m_scale; }

    // Handlers.
    void BitBtn1Click();   // connect
    void BitBtn2Click();   // disconnect
    void Label1Click();    // credit message
    void BitBtn99Click();  // refresh the task list
    void BitBtn3Click();   // clear abnormal tasks
    void BitBtn4Click();   // clear all tasks
    void BitBtn7Click();   // clear the task chosen in DBBox2
    void CheckBox1Click(); // switch automatic clearing on or off
    void Timer1Timer();    // automatic clearing
    void DBBox1Click();    // account set chosen
    void BitBtn5Click();   // select the chosen account set
    void BitBtn98Click();  // refresh the lock list
    void BitBtn6Click();   // clear the document locks of the selected account set

private:
    QRect scaled(int left, int top, int width, int height) const;
    void createControls();
    void setTabOrders();
    void connectHandlers();
    void handle(void (TMainFm::*handler)());
    static void setControlsEnabled(std::initializer_list<QWidget *> controls, bool enabled);

    qreal m_scale = 1.0;
    void reconnectSystem();
    void tick();

    QProxyStyle *m_passwordStyle = nullptr;
    QProxyStyle *m_groupBoxStyle = nullptr;
    bool m_ticking = false;
    KeyDispatch *m_keys = nullptr;
};
