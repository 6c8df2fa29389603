/*
 * Holds the SQL Server versions the dev server can present itself as, and the version from which
 * each optional feature exists. A caller gets a profile by name or takes the default, then asks it
 * whether a feature is available and how the server describes itself. Both tables are constants
 * built at start-up, and the functions hand out references and pointers into them, which stay
 * valid while the program runs. Supporting another version means adding a row to the profile
 * table; the functions work from its fields.
 */
#include "profile.h"

#include <cctype>

namespace devserver {

namespace {

// TDS versions as LOGINACK answers them.
constexpr uint32_t Tds71 = 0x71000001;
constexpr uint32_t Tds72 = 0x72090002;
// 2008 and 2008 R2 answer with different values, so each needs its own constant.
constexpr uint32_t Tds73A = 0x730A0003;
constexpr uint32_t Tds73B = 0x730B0003;
// Shared by each profile from 2012 on.
constexpr uint32_t Tds74 = 0x74000004;

// From the "What's new" pages and the "Applies to" lines of Microsoft's documentation.
const std::vector<FeatureInfo> featureTable = {
    {Feature::TopExpression, Version::Sql2005, "TOP (expression) in SELECT"},
    {Feature::TopInChanges, Version::Sql2005, "TOP in INSERT, UPDATE and DELETE"},
    {Feature::MaxTypes, Version::Sql2005, "varchar(max), nvarchar(max), varbinary(max)"},
    {Feature::CatalogViews, Version::Sql2005, "sys. catalog views"},
    {Feature::DateTimeTypes, Version::Sql2008, "date, time, datetime2, datetimeoffset"},
    {Feature::RowConstructors, Version::Sql2008, "row constructors in VALUES"},
    {Feature::VariableInitializers, Version::Sql2008, "DECLARE with an initial value"},
    {Feature::CompoundAssignment, Version::Sql2008, "compound assignment operators (+= ...)"},
    {Feature::Merge, Version::Sql2008, "MERGE"},
    {Feature::OffsetFetch, Version::Sql2012, "OFFSET ... FETCH in ORDER BY"},
    {Feature::SessionDatabaseColumns, Version::Sql2012,
     "database_id, authenticating_database_id, open_transaction_count in sys.dm_exec_sessions"},
    {Feature::DropIfExists, Version::Sql2016, "DROP ... IF EXISTS"},
    {Feature::PageResource, Version::Sql2019, "page_resource in sys.sysprocesses"},
};

// The edition goes into the version text word for word. The 2000 and 2005 profiles use the one
// without a 64-bit suffix.
constexpr std::string_view Standard32 = "Standard Edition";
constexpr std::string_view Standard64 = "Standard Edition (64-bit)";
constexpr std::string_view Developer64 = "Developer Edition (64-bit)";

// One real build of each version, as it reports itself.
const std::vector<ServerProfile> profiles = {
    {"2000", Version::Sql2000, Tds71, 8, 0, 2039, 0, "SP4", " 2000", "Intel X86", "May  3 2005 23:18:38",
     "Copyright (c) 1988-2003 Microsoft Corporation", Standard32, 2,
     "Windows NT 5.2 (Build 3790: Service Pack 2)"},
    {"2005", Version::Sql2005, Tds72, 9, 0, 5000, 0, "SP4", "2005", "Intel X86", "Dec 10 2010 10:56:29",
     "Copyright (c) 1988-2005 Microsoft Corporation", Standard32, 2,
     "Windows NT 5.2 (Build 3790: Service Pack 2)"},
    {"2008", Version::Sql2008, Tds73A, 10, 0, 6000, 29, "SP4", "2008 (SP4)", "X64", "Sep  3 2014 04:11:34",
     "Copyright (c) 1988-2008 Microsoft Corporation", Standard64, 2,
     "Windows NT 6.1 <X64> (Build 7601: Service Pack 1)"},
    {"2008R2", Version::Sql2008R2, Tds73B, 10, 50, 6000, 34, "SP3", "2008 R2 (SP3)", "X64",
     "Aug 19 2014 12:21:34", "Copyright (c) Microsoft Corporation", Standard64, 2,
     "Windows NT 6.1 <X64> (Build 7601: Service Pack 1)"},
    {"2012", Version::Sql2012, Tds74, 11, 0, 7001, 0, "SP4", "2012 (SP4) (KB4018073)", "X64",
     "Aug 15 2017 10:23:29", "Copyright (c) Microsoft Corporation", Standard64, 2,
     "Windows NT 6.3 <X64> (Build 9600: ) (Hypervisor)"},
    {"2014", Version::Sql2014, Tds74, 12, 0, 6024, 0, "SP3", "2014 (SP3) (KB4022619)", "X64",
     "Sep  7 2018 01:37:51", "Copyright (c) Microsoft Corporation", Standard64, 2,
     "Windows NT 6.3 <X64> (Build 9600: ) (Hypervisor)"},
    {"2016", Version::Sql2016, Tds74, 13, 0, 5026, 0, "SP2", "2016 (SP2) (KB4052908)", "X64",
     "Mar 18 2018 09:11:49", "Copyright (c) Microsoft Corporation", Standard64, 2,
     "Windows Server 2016 Standard 10.0 <X64> (Build 14393: ) (Hypervisor)"},
    {"2017", Version::Sql2017, Tds74, 14, 0, 1000, 169, "RTM", "2017 (RTM)", "X64", "Aug 22 2017 17:04:49",
     "Copyright (C) 2017 Microsoft Corporation", Standard64, 2,
     "Windows Server 2016 Standard 10.0 <X64> (Build 14393: ) (Hypervisor)"},
    {"2019", Version::Sql2019, Tds74, 15, 0, 2000, 5, "RTM", "2019 (RTM)", "X64", "Sep 24 2019 13:48:23",
     "Copyright (C) 2019 Microsoft Corporation", Developer64, 3, "Linux (Ubuntu 18.04.3 LTS) <X64>"},
    {"2022", Version::Sql2022, Tds74, 16, 0, 1000, 6, "RTM", "2022 (RTM)", "X64", "Oct  8 2022 05:58:25",
     "Copyright (C) 2022 Microsoft Corporation", Developer64, 3, "Linux (Ubuntu 20.04.5 LTS) <X64>"},
};

// Compares without regard to case, so 2008r2 finds 2008R2. The length check comes first and keeps
// b[i] within bounds. The casts are needed because std::tolower is undefined for negative char
// values.
bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

const std::vector<FeatureInfo> &features()
{
    return featureTable;
}

// Relies on the Version enumerators being declared from oldest to newest. The 2008 R2 profile has
// MERGE, which came with 2008, but not OFFSET ... FETCH, which came with 2012.
bool ServerProfile::has(Feature feature) const
{
    for (const FeatureInfo &f : featureTable)
        if (f.feature == feature)
            return version >= f.since;
    // A feature without a row in the table counts as present in every version, so one that older
    // versions lack must be listed there.
    return true;
}

std::string ServerProfile::productVersion() const
{
    // Pads to at least two digits: 0 becomes 00, and 50 stays 50.
    auto twoDigits = [](int n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    // Up to 2005 the minor version was written with two digits (8.00.2039, 9.00.5000.00), and
    // 2000 gave no revision.
    if (major < 9)
        return std::to_string(major) + "." + twoDigits(minor) + "." + std::to_string(build);
    if (major == 9)
        return std::to_string(major) + "." + twoDigits(minor) + "." + std::to_string(build) + "." +
               twoDigits(revision);
    // Later versions are written without padding, such as 10.50.6000.34 for 2008 R2 and
    // 15.0.2000.5 for 2019.
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build) + "." +
           std::to_string(revision);
}

// Puts the profile's fields together into the multi-line text by which the server describes
// itself, with the number from productVersion in the first line.
std::string ServerProfile::versionText() const
{
    // Windows builds end the text with a line end, Linux builds do not.
    const bool windows = platform.substr(0, 7) == "Windows";
    // The fields are inserted as they stand, spaces included. The release of the 2000 profile
    // starts with a space, so its text has two spaces before 2000.
    return "Microsoft SQL Server " + std::string(release) + " - " + productVersion() + " (" +
           std::string(architecture) + ") \n\t" + std::string(built) + " \n\t" + std::string(copyright) +
           "\n\t" + std::string(edition) + " on " + std::string(platform) + (windows ? "\n" : "");
}

const std::vector<ServerProfile> &serverProfiles()
{
    return profiles;
}

// Returns a pointer into the profile table, which the caller must not free, or nullptr when no
// profile has that name.
const ServerProfile *findServerProfile(std::string_view name)
{
    for (const ServerProfile &p : profiles)
        if (sameName(p.name, name))
            return &p;
    return nullptr;
}

const ServerProfile &defaultServerProfile()
{
    // The result is dereferenced without a check, so the table must keep an entry named 2019.
    // Change this name together with that entry.
    return *findServerProfile("2019");
}

} // namespace devserver
