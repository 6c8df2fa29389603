#include "profile.h"

#include <cctype>

namespace devserver {

namespace {

// TDS versions as LOGINACK answers them.
constexpr uint32_t Tds71 = 0x71000001;
constexpr uint32_t Tds72 = 0x72090002;
constexpr uint32_t Tds73A = 0x730A0003;
constexpr uint32_t Tds73B = 0x730B0003;
constexpr uint32_t Tds74 = 0x74000004;

const std::vector<ServerProfile> profiles = {
    {"2000", Version::Sql2000, Tds71, 8, 0, 2039, 0, "SP4",
     "Microsoft SQL Server  2000 - 8.00.2039 (Intel X86) \n\tMay  3 2005 23:18:38 \n\tCopyright (c) "
     "1988-2003 "
     "Microsoft Corporation\n\tStandard Edition on Windows NT 5.2 (Build 3790: Service Pack 2)\n"},
    {"2005", Version::Sql2005, Tds72, 9, 0, 5000, 0, "SP4",
     "Microsoft SQL Server 2005 - 9.00.5000.00 (Intel X86) \n\tDec 10 2010 10:56:29 \n\tCopyright (c) "
     "1988-2005 "
     "Microsoft Corporation\n\tStandard Edition on Windows NT 5.2 (Build 3790: Service Pack 2)\n"},
    {"2008", Version::Sql2008, Tds73A, 10, 0, 6000, 29, "SP4",
     "Microsoft SQL Server 2008 (SP4) - 10.0.6000.29 (X64) \n\tSep  3 2014 04:11:34 \n\tCopyright (c) "
     "1988-2008 "
     "Microsoft Corporation\n\tStandard Edition (64-bit) on Windows NT 6.1 <X64> (Build 7601: Service Pack "
     "1)\n"},
    {"2008R2", Version::Sql2008R2, Tds73B, 10, 50, 6000, 34, "SP3",
     "Microsoft SQL Server 2008 R2 (SP3) - 10.50.6000.34 (X64) \n\tAug 19 2014 12:21:34 \n\tCopyright (c) "
     "Microsoft Corporation\n\tStandard Edition (64-bit) on Windows NT 6.1 <X64> (Build 7601: Service Pack "
     "1)\n"},
    {"2012", Version::Sql2012, Tds74, 11, 0, 7001, 0, "SP4",
     "Microsoft SQL Server 2012 (SP4) (KB4018073) - 11.0.7001.0 (X64) \n\tAug 15 2017 10:23:29 \n\tCopyright "
     "(c) "
     "Microsoft Corporation\n\tStandard Edition (64-bit) on Windows NT 6.3 <X64> (Build 9600: ) "
     "(Hypervisor)\n"},
    {"2014", Version::Sql2014, Tds74, 12, 0, 6024, 0, "SP3",
     "Microsoft SQL Server 2014 (SP3) (KB4022619) - 12.0.6024.0 (X64) \n\tSep  7 2018 01:37:51 \n\tCopyright "
     "(c) "
     "Microsoft Corporation\n\tStandard Edition (64-bit) on Windows NT 6.3 <X64> (Build 9600: ) "
     "(Hypervisor)\n"},
    {"2016", Version::Sql2016, Tds74, 13, 0, 5026, 0, "SP2",
     "Microsoft SQL Server 2016 (SP2) (KB4052908) - 13.0.5026.0 (X64) \n\tMar 18 2018 09:11:49 \n\tCopyright "
     "(c) "
     "Microsoft Corporation\n\tStandard Edition (64-bit) on Windows Server 2016 Standard 10.0 <X64> (Build "
     "14393: ) "
     "(Hypervisor)\n"},
    {"2017", Version::Sql2017, Tds74, 14, 0, 1000, 169, "RTM",
     "Microsoft SQL Server 2017 (RTM) - 14.0.1000.169 (X64) \n\tAug 22 2017 17:04:49 \n\tCopyright (C) 2017 "
     "Microsoft Corporation\n\tStandard Edition (64-bit) on Windows Server 2016 Standard 10.0 <X64> (Build "
     "14393: ) "
     "(Hypervisor)\n"},
    {"2019", Version::Sql2019, Tds74, 15, 0, 2000, 5, "RTM",
     "Microsoft SQL Server 2019 (RTM) - 15.0.2000.5 (X64) \n\tSep 24 2019 13:48:23 \n\tCopyright (C) 2019 "
     "Microsoft Corporation\n\tDeveloper Edition (64-bit) on Linux"},
    {"2022", Version::Sql2022, Tds74, 16, 0, 1000, 6, "RTM",
     "Microsoft SQL Server 2022 (RTM) - 16.0.1000.6 (X64) \n\tOct  8 2022 05:58:25 \n\tCopyright (C) 2022 "
     "Microsoft Corporation\n\tDeveloper Edition (64-bit) on Linux"},
};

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

std::string ServerProfile::productVersion() const
{
    auto twoDigits = [](int n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    // Up to 2005 the minor version was written with two digits (8.00.2039, 9.00.5000.00), and
    // 2000 gave no revision.
    if (major < 9)
        return std::to_string(major) + "." + twoDigits(minor) + "." + std::to_string(build);
    if (major == 9)
        return std::to_string(major) + "." + twoDigits(minor) + "." + std::to_string(build) + "." +
               twoDigits(revision);
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build) + "." +
           std::to_string(revision);
}

const std::vector<ServerProfile> &serverProfiles()
{
    return profiles;
}

const ServerProfile *findServerProfile(std::string_view name)
{
    for (const ServerProfile &p : profiles)
        if (sameName(p.name, name))
            return &p;
    return nullptr;
}

const ServerProfile &defaultServerProfile()
{
    return *findServerProfile("2019");
}

} // namespace devserver
