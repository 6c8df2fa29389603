#pragma once
// The SQL Server versions the stand-in can play, and what differs between them: the TDS version it
// answers in LOGINACK, the version texts it reports, and the language and type features a version
// has. Everything that depends on the version asks the profile, never the version number.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace devserver {

// The versions, in order, numbered as their compatibility levels (2008 R2, which shares 2008's,
// between 2008 and 2012).
enum class Version
{
    Sql2000 = 80,
    Sql2005 = 90,
    Sql2008 = 100,
    Sql2008R2 = 105,
    Sql2012 = 110,
    Sql2014 = 120,
    Sql2016 = 130,
    Sql2017 = 140,
    Sql2019 = 150,
    Sql2022 = 160,
};

struct ServerProfile
{
    std::string_view name; // as --profile takes it: "2000", "2008R2", ...
    Version version;
    uint32_t tdsVersion;  // the newest TDS version it answers (LOGINACK, big-endian on the wire)
    uint8_t major, minor; // product version major.minor.build.revision
    uint16_t build, revision;
    std::string_view productLevel; // SERVERPROPERTY('ProductLevel')
    std::string_view versionText;  // @@VERSION without the trailing line on the stand-in

    bool topInDml() const { return major >= 9; }       // DELETE/UPDATE/INSERT TOP (n)
    bool catalogViews() const { return major >= 9; }   // sys.databases, sys.tables, ...
    bool maxTypes() const { return major >= 9; }       // varchar(max), nvarchar(max), varbinary(max)
    bool dateTimeTypes() const { return major >= 10; } // date, time, datetime2, datetimeoffset
    bool certificate() const { return major >= 9; }    // has a self-signed certificate by default

    // SERVERPROPERTY('ProductVersion') as that version gives it: "8.00.2039", "15.0.2000.5".
    std::string productVersion() const;
    // @@MICROSOFTVERSION: major << 24 | minor << 16 | build.
    int32_t microsoftVersion() const
    {
        return int32_t((uint32_t(major) << 24) | (uint32_t(minor) << 16) | build);
    }
};

// The profiles from the oldest to the newest.
const std::vector<ServerProfile> &serverProfiles();
// The profile of that name (case-insensitive), or nullptr.
const ServerProfile *findServerProfile(std::string_view name);
// SQL Server 2019, the default.
const ServerProfile &defaultServerProfile();

} // namespace devserver
