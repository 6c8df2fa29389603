#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace db {

using Attribute = QPair<QString, QString>;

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

// Where a SQL Server server text points: SQL Server client conventions read the way SQL Server's
// own clients read them ("(local)", ".", "localhost" = this machine; "host,port"; "host\instance";
// an optional "tcp:" prefix).
struct ServerAddress
{
    QString host;
    int port = 1433;       // 0 when an instance name must be resolved by the browser service
    QString instance;
};
// Throws db::Error for the named-pipe and shared-memory prefixes ("np:", "lpc:") and a bad port.
ServerAddress parseServerText(const QString &server);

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
// address of a host over in turn). Throws db::Error (Chinese text) for a value FreeTDS cannot carry.
QString freeTdsConnectionString(const Login &login, const ServerAddress &address, const QString &driver);

// Translates the tool's connection string into a DSN-less string for FreeTDS's ODBC driver:
// DRIVER, SERVER, PORT, TDS_Version=7.4, Encryption=request, DATABASE, UID, PWD, with every value
// braced where needed. Throws db::Error (Chinese text) for a value FreeTDS cannot carry at all.
QString freeTdsConnectionString(const QString &connectionString, const QString &driver);

} // namespace db
