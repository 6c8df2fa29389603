#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include "db/serveraddress.h"

namespace db {

using Attribute = QPair<QString, QString>;

// The application name every login of the tool gives the server (APP=), by which the server's
// session list tells the tool's own sessions from those of the workstations.
QString applicationName();

// The tool's connection string: six attributes in a fixed order,
//   Provider=SQLOLEDB.1;Password=<pw>;Persist Security Info=True;User ID=sa;
//   Initial Catalog=<catalog>;Data Source=<server>
// written plainly for ordinary values. A value holding ';', '=', a quote, a brace or an outer blank
// is written in the quoted form ({...}, or "..." with its double quotes doubled when it contains
// "}"), so typed text can never become an attribute of its own.
QString connectionString(const QString &password, const QString &catalog, const QString &server);

// Reads a connection string back into its attributes, in order. Understands the plain, the
// {braced} and the "quoted" forms that connectionString() writes. Throws db::Error on a malformed
// string.
QList<Attribute> parseConnectionString(const QString &text);

// The parts of the tool's connection string that a login uses.
struct Login
{
    QString password;
    QString user;
    QString catalog;
    QString server; // the Data Source text as typed
};
Login loginFromConnectionString(const QString &connectionString); // throws db::Error when malformed

// The FreeTDS string for one login to one address (the connect code may hand each resolved
// address of a host over in turn). It always names the port, so FreeTDS never asks the browser
// itself: an instance's port must have been found first. Throws db::Error (Chinese text) for a
// value FreeTDS cannot carry.
QString freeTdsConnectionString(const Login &login, const ServerAddress &address, const QString &driver);

// Translates the tool's connection string into a DSN-less string for FreeTDS's ODBC driver:
// DRIVER, SERVER, PORT, TDS_Version=7.4, Encryption=request, ClientCharset=GB18030,
// PacketSize=16383, DATABASE, UID, PWD, APP, with every value braced where needed. Throws db::Error
// (Chinese text) for a value FreeTDS cannot carry at all, and for a named instance without a port
// (only the connect asks the browser).
QString freeTdsConnectionString(const QString &connectionString, const QString &driver);

} // namespace db
