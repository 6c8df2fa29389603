#pragma once
// The tests' helpers for the window's boxes: the records MessageBox::takeShown() gives for each
// kind, and a way to act on a real box once its own event loop runs. For tests that link the
// window library.

#include "messagebox.h"

#include <QApplication>
#include <QCoreApplication>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace testsupport {

// The record of a plain message, of a question and of an error box.
inline MessageBox::Shown messageShown(const QString &text)
{
    return {MessageBox::Kind::Message, QCoreApplication::applicationName(), text};
}

inline QList<MessageBox::Shown> messagesShown(const QStringList &texts)
{
    QList<MessageBox::Shown> shown;
    for (const QString &text : texts)
        shown.append(messageShown(text));
    return shown;
}

inline MessageBox::Shown questionShown(const QString &text)
{
    return {MessageBox::Kind::Question, QStringLiteral("提示"), text};
}

inline MessageBox::Shown errorShown(const QString &message)
{
    return {MessageBox::Kind::Error, QCoreApplication::applicationName(), MessageBox::errorText(message)};
}

// The texts of the error boxes among the boxes recorded.
inline QStringList errorTexts(const QList<MessageBox::Shown> &boxes)
{
    QStringList texts;
    for (const MessageBox::Shown &box : boxes)
        if (box.kind == MessageBox::Kind::Error)
            texts << box.text;
    return texts;
}

// Runs action on the modal box once it is open and shown; the box runs the event loop meanwhile.
inline void whenBoxOpens(std::function<void(QWidget *)> action)
{
    auto *poll = new QTimer;
    poll->setInterval(0);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, action] {
        QWidget *box = QApplication::activeModalWidget();
        if (!box || !box->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        action(box);
    });
    poll->start();
}

} // namespace testsupport
