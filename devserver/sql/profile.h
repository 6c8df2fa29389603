#pragma once
// The SQL Server versions the stand-in can play, and what differs between them: the TDS version it
// answers in LOGINACK, the edition, build and platform it reports, and the statement forms, types
// and catalog views each version has (features() below; the built-in functions carry their
// versions in their own table, builtins.h). Everything that depends on the version asks the
// profile, never the version number.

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

// What a version has that the ones before it lack.
enum class Feature
{
    TopExpression,          // SELECT TOP (expression), TOP (@n)
    TopInChanges,           // INSERT, UPDATE, DELETE TOP (n)
    MaxTypes,               // varchar(max), nvarchar(max), varbinary(max)
    CatalogViews,           // the sys schema: sys.databases, sys.objects, sys.tables, sys.columns,
                            // sys.dm_exec_sessions; sysprocesses in every database
    DateTimeTypes,          // date, time, datetime2, datetimeoffset
    RowConstructors,        // INSERT ... VALUES (...), (...)
    VariableInitializers,   // DECLARE @v int = 1
    CompoundAssignment,     // SET @v += 1, UPDATE ... SET c += 1
    Merge,                  // MERGE
    OffsetFetch,            // ORDER BY ... OFFSET n ROWS FETCH NEXT m ROWS ONLY
    SessionDatabaseColumns, // sys.dm_exec_sessions' database_id, open_transaction_count, ...
    DropIfExists,           // DROP TABLE IF EXISTS, DROP DATABASE IF EXISTS
    PageResource,           // sysprocesses.page_resource
};

struct FeatureInfo
{
    Feature feature;
    Version since;
    std::string_view name; // as the documentation names it
};

// Every feature with the version that brought it, in the order of the enum.
const std::vector<FeatureInfo> &features();

struct ServerProfile
{
    std::string_view name; // as --profile takes it: "2000", "2008R2", ...
    Version version;
    uint32_t tdsVersion;  // the newest TDS version it answers (LOGINACK, big-endian on the wire)
    uint8_t major, minor; // product version major.minor.build.revision
    uint16_t build, revision;
    std::string_view productLevel; // SERVERPROPERTY('ProductLevel')

    // The parts of @@VERSION, of one real build: "Microsoft SQL Server " release " - " version
    // " (" architecture ") ", the build's date, the copyright line, then edition " on " platform.
    std::string_view release;      // "2008 R2 (SP3)"
    std::string_view architecture; // "Intel X86", "X64"
    std::string_view built;        // "Aug 19 2014 12:21:34"
    std::string_view copyright;
    std::string_view edition; // also SERVERPROPERTY('Edition'): "Standard Edition (64-bit)"
    int engineEdition;        // SERVERPROPERTY('EngineEdition'): 2 Standard, 3 Enterprise or Developer
    std::string_view platform;

    bool has(Feature feature) const;
    bool certificate() const { return version >= Version::Sql2005; } // a self-signed one by default

    // SERVERPROPERTY('ProductVersion') as that version gives it: "8.00.2039", "15.0.2000.5".
    std::string productVersion() const;
    // @@VERSION.
    std::string versionText() const;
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
