#include "store/ConnectionText.h"

#include "FakeClock.h"
#include "ScriptedPump.h"

#include <gtest/gtest.h>

namespace vesk::store {
namespace {

TEST(ConnectionText, PasswordsAreMaskedAsLibpqReadsThem)
{
    const std::pair<std::string_view, std::string_view> kCases[] = {
        {"postgresql://vesk:s3cret@db1/outbox", "postgresql://vesk:********@db1/outbox"},
        {"postgres://vesk:p%40ss@db1:5432/outbox?sslmode=require",
            "postgres://vesk:********@db1:5432/outbox?sslmode=require"},
        {"postgresql://db1,db2/outbox?user=vesk&password=x%26y&target_session_attrs=read-write",
            "postgresql://db1,db2/outbox?user=vesk&password=********&target_session_attrs=read-write"},
        {"postgresql://vesk@db1/outbox", "postgresql://vesk@db1/outbox"},
        {"host=db1 password=secret dbname=outbox", "host=db1 password=******** dbname=outbox"},
        {"host=db1 password = 'se cret \\' x' dbname=outbox", "host=db1 password = ******** dbname=outbox"},
        {"password=a\\ b host=db1", "password=******** host=db1"},
        {"password= host=db1", "password= ********"}, // libpq reads "host=db1" as the password
        {"host=db1 password='never closed", "host=db1 password=********"},
        {"host=db1 passfile=/etc/vesk/pgpass dbname=outbox",
            "host=db1 passfile=/etc/vesk/pgpass dbname=outbox"},
        {"service=outbox", "service=outbox"}, {" service = vesk", " service = vesk"},
        {"POSTGRES://h/d", "POSTGRES://h/d"}};
    for (const auto& [given, shown] : kCases) {
        SCOPED_TRACE(given);
        EXPECT_TRUE(IsConnectionString(given));
        EXPECT_EQ(MaskPassword(given), shown);
        EXPECT_EQ(KeepPassword(shown, given), given); // shown masked, saved as it was
    }
    for (const std::string_view folder :
        {"", "  ", "/srv/vesk/data", "./data", "C:\\vesk", "SMSMessages.mdb", "/data/a=b/SMSMessages.mdb"}) {
        SCOPED_TRACE(folder);
        EXPECT_FALSE(IsConnectionString(folder));
    }
}

TEST(ConnectionText, EditedOrTypedApartPasswordIsWrittenAsLibpqReadsIt)
{
    // An edited string keeps only an untouched password.
    EXPECT_EQ(KeepPassword("postgresql://vesk:********@db2/outbox", "postgresql://vesk:s3cret@db1/outbox"),
        "postgresql://vesk:s3cret@db2/outbox");
    EXPECT_EQ(KeepPassword("host=db1 password=new", "host=db1 password=old"), "host=db1 password=new");
    EXPECT_EQ(KeepPassword("host=db1", "host=db1 password=old"), "host=db1");
    const std::pair<std::string_view, std::string_view> kCases[]
        = {{"postgresql://vesk:old@db1/outbox", "postgresql://vesk:it%27s%20me%40%5C@db1/outbox"},
            {"postgresql://vesk@db1/outbox?sslmode=require",
                "postgresql://vesk@db1/outbox?sslmode=require&password=it%27s%20me%40%5C"},
            {"host=db1 password=old dbname=outbox", "host=db1 password='it\\'s me@\\\\' dbname=outbox"},
            {"host=db1", "host=db1 password='it\\'s me@\\\\'"}};
    for (const auto& [conninfo, written] : kCases) {
        SCOPED_TRACE(conninfo);
        EXPECT_EQ(WithPassword(conninfo, "it's me@\\"), written);
    }
}

TEST(ConnectionText, FailedTestSaysWhyWithoutThePassword)
{
    testing::FakeClock clock;
    testing::ScriptedPump pump;
    const std::string conninfo = "host=/nonexistent/vesk-socket dbname=outbox user=vesk password='hunter 2'";
    const std::string answer = TestConnection(clock, pump, conninfo);
    EXPECT_FALSE(answer.empty());
    EXPECT_EQ(answer.find("hunter"), std::string::npos) << answer;
    EXPECT_NE(TestConnection(clock, pump, "  "), "");
}

} // namespace
} // namespace vesk::store
